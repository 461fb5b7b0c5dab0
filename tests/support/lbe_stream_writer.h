#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "tests/support/bit_writer.h"
#include "tests/support/update_stream_writer.h"

namespace quendix_test {

// Index widths of an LBE mode; yBits 0 for a mode that is not defined.
struct LbeWidths {
    uint32_t yBits;
    uint32_t cBits;
};
LbeWidths LbeModeWidths(uint32_t mode);
// The modes that are defined: 2 to 11.
std::vector<uint32_t> LbeModes();

// Rectangle-local index planes of one update: luma indices with stride width,
// packed chroma values (Cb high, Cr low) with stride width / chroma divisor.
struct LbePlanes {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t chromaFormat = 0;
    std::vector<uint8_t> y;
    std::vector<uint16_t> c;

    uint32_t ChromaDivX() const { return chromaFormat == 2 ? 1 : 2; }
    uint32_t ChromaDivY() const { return chromaFormat == 0 ? 2 : 1; }
    uint32_t CStride() const { return width / ChromaDivX(); }
};

LbePlanes MakeLbePlanes(uint32_t width, uint32_t height, uint32_t chromaFormat);
// Random indices of the mode's widths, with runs of repeats so that every
// code appears; seed selects the sequence.
void FillRandom(LbePlanes& planes, LbeWidths widths, uint32_t seed);
// What screens typically show: flat areas, text-like edges on a light
// background and a small smooth picture.
void FillSynthetic(LbePlanes& planes, LbeWidths widths);

// The run codes of a pass.
enum class LbeRunCode {
    Short,       // bit length: runs of 1 or 2
    Nibble,      // 4-bit n <= 13: runs of 3 to 16
    Long,        // n = 14 and a long-run value: 3 to 3 + the value's range
    RestOfPass,  // n = 15: to the end of the pass
};

// Low-level emitters of the payload codes.
void PutLbeLiteral(BitWriter& out, uint32_t value, uint32_t literalBits);
// A copy run of length from the left (fromLeft) or from above, in the given
// code; length is what the code says (RestOfPass writes no length).
void PutLbeRun(BitWriter& out, bool fromLeft, LbeRunCode code, uint32_t length,
               uint32_t longRunBits);

// Encodes LBE updates from index planes.
class LbeStreamWriter {
public:
    LbeStreamWriter(uint32_t version, uint32_t chromaFormat, uint32_t mode);

    // The payload of the macroblock at (px, py) of the planes: both passes,
    // each chosen greedily among literals and the longest copy run.
    BitWriter EncodeMacroblock(const LbePlanes& planes, uint32_t px, uint32_t py) const;

    // The whole update: coded[i] != 0 codes macroblock i (raster order),
    // the others are unchanged. Trailing unchanged macroblocks end with the
    // end code, or with a plain run past the end when endCode is false.
    // recordOptions, when set, chooses each coded record's framing options
    // (version 2: lengths, forms) from its macroblock index.
    std::vector<uint8_t> EncodeUpdate(
        const LbePlanes& planes, const std::vector<uint8_t>& coded, bool endCode = true,
        const std::function<RecordOptions(size_t)>& recordOptions = nullptr) const;
    // Every macroblock coded.
    std::vector<uint8_t> EncodeUpdate(const LbePlanes& planes) const;

    // Whether runs that reach the end of a pass use the rest-of-pass code.
    bool useRestOfPass = true;

    uint32_t LumaLongRunBits() const { return 8; }
    uint32_t ChromaLongRunBits() const { return version == 0 ? 6 : 8; }

private:
    void EncodePass(BitWriter& out, const uint16_t* samples, uint32_t count, uint32_t literalBits,
                    uint32_t above, uint32_t longRunBits) const;

    uint32_t version;
    uint32_t chromaFormat;
    LbeWidths widths;
};

}  // namespace quendix_test
