#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tests/support/bit_writer.h"

namespace quendix_test {

// How a skip run is written: the shortest form that holds it, or one form
// forced (a run of 0 can be written in all three).
enum class RunForm { Shortest, Zero, Short, Long };

// Writes one skip-run code of the given stream version.
void PutSkipRun(BitWriter& out, uint32_t version, uint32_t run, RunForm form = RunForm::Shortest);
// Writes the long code whose value ends the update.
void PutEndOfUpdate(BitWriter& out, uint32_t version);
// Writes a version-2 length field, in the short form when mcuBytes < 128
// unless longForm is asked for.
void PutLengthField(BitWriter& out, uint32_t mcuBytes, bool longForm = false);
// Appends every bit of more to out.
void AppendBits(BitWriter& out, const BitWriter& more);

// The result a decoder gives for an update at (x, y) whose macroblocks
// coded[i] != 0 (raster order, columns per row) are coded: the packed box of
// those macroblocks (x + minX, y + minY, x + box width, y + box height, 16
// bits each from the top), 0 when none is.
int64_t ExpectedDirtyRect(const std::vector<uint8_t>& coded, uint32_t columns, uint16_t x,
                          uint16_t y);

// Options of one coded macroblock's record.
struct RecordOptions {
    RunForm runForm = RunForm::Shortest;
    // Version 2: the length field's value; by default the record's true
    // length in bytes (0 when that does not fit the field).
    std::optional<uint32_t> mcuBytes;
    bool longLengthForm = false;
    // Version 2: the value of the padding bits.
    unsigned paddingBit = 0;
};

// Builds the framing of one update: runs of unchanged macroblocks, coded
// macroblocks with their payload (in version 2 with length field and
// padding), and the end of the update.
class UpdateStreamWriter {
public:
    explicit UpdateStreamWriter(uint32_t version) : version(version) {}

    // The next count macroblocks of the walk are unchanged.
    void Skip(uint32_t count) { pendingRun += count; }
    // The next macroblock is coded with this payload. Returns the record's
    // length in bytes in version 2, 0 in the other versions.
    uint32_t Coded(const BitWriter& payload, const RecordOptions& options = {});
    // Ends the update with the end code (the pending run is dropped).
    void End();
    // Writes the pending run as a plain code (a run past the macroblocks
    // left ends the walk without the end code).
    void Run(RunForm form = RunForm::Shortest);

    const std::vector<uint8_t>& Bytes() const { return out.Bytes(); }
    BitWriter& Writer() { return out; }

private:
    uint32_t version;
    uint32_t pendingRun = 0;
    BitWriter out;
};

}  // namespace quendix_test
