/*
 * Writes the framing of an update bit by bit: skip-run codes, length fields and the end code, with
 * finished macroblock payloads spliced in between. Coded, Run and End share pendingRun, the count
 * of unchanged macroblocks not yet written, and each leaves it at 0. ExpectedDirtyRect stands
 * apart and computes a packed rectangle from the same kind of coded flags.
 */
#include "tests/support/update_stream_writer.h"

#include <algorithm>
#include <stdexcept>

namespace quendix_test {

namespace {

uint32_t RunFieldBits(uint32_t version) {
    return version == 0 ? 14 : 16;
}

// The all-ones field value marks the end of the update, so the longest run one code can hold is
// one less: 0x3FFE in version 0, 0xFFFE otherwise.
uint32_t RunEndValue(uint32_t version) {
    return version == 0 ? 0x3FFF : 0xFFFF;
}

// Must pick the same form as PutSkipRun, because Coded counts these bits into the record length. A
// run of 70 takes 16 bits in version 0 and 18 in the others.
uint32_t RunCodeBits(uint32_t version, uint32_t run, RunForm form) {
    if (form == RunForm::Shortest) {
        form = run == 0 ? RunForm::Zero : run < 64 ? RunForm::Short : RunForm::Long;
    }
    switch (form) {
        case RunForm::Zero:
            return 1;
        case RunForm::Short:
            return 8;
        default:
            return RunFieldBits(version) + 2;
    }
}

}  // namespace

void PutSkipRun(BitWriter& out, uint32_t version, uint32_t run, RunForm form) {
    if (form == RunForm::Shortest) {
        form = run == 0 ? RunForm::Zero : run < 64 ? RunForm::Short : RunForm::Long;
    }
    switch (form) {
        case RunForm::Zero:
            if (run != 0) {
                throw std::invalid_argument("the one-bit code holds only a run of 0");
            }
            out.Put(0, 1);
            break;
        case RunForm::Short:
            if (run > 63) {
                throw std::invalid_argument("the short code holds runs up to 63");
            }
            // Prefix 10, then six bits: a run of 5 becomes 10 000101.
            out.Put(2, 2);
            out.Put(run, 6);
            break;
        default:
            if (run >= RunEndValue(version)) {
                throw std::invalid_argument("run too long for one code");
            }
            out.Put(3, 2);
            out.Put(run, RunFieldBits(version));
            break;
    }
}

void PutEndOfUpdate(BitWriter& out, uint32_t version) {
    out.Put(3, 2);
    out.Put(RunEndValue(version), RunFieldBits(version));
}

void PutLengthField(BitWriter& out, uint32_t mcuBytes, bool longForm) {
    if (mcuBytes > 1023) {
        throw std::invalid_argument("length field holds at most 1023");
    }
    if (longForm || mcuBytes > 127) {
        out.Put(1, 1);
        out.Put(mcuBytes, 10);
    } else {
        out.Put(0, 1);
        out.Put(mcuBytes, 7);
    }
}

void AppendBits(BitWriter& out, const BitWriter& more) {
    // Whole bytes, then the bits of the last one.
    const std::vector<uint8_t>& bytes = more.Bytes();
    const uint64_t wholeBytes = more.BitCount() / 8;
    for (uint64_t i = 0; i < wholeBytes; ++i) {
        out.Put(bytes[i], 8);
    }
    const unsigned rest = static_cast<unsigned>(more.BitCount() % 8);
    if (rest != 0) {
        // The last bits sit at the top of their byte, so they are moved down first: with 3 left,
        // 10100000 becomes 101.
        out.Put(bytes[wholeBytes] >> (8 - rest), rest);
    }
}

uint32_t UpdateStreamWriter::Coded(const BitWriter& payload, const RecordOptions& options) {
    const uint32_t run = pendingRun;
    pendingRun = 0;
    PutSkipRun(out, version, run, options.runForm);
    if (version != 2) {
        AppendBits(out, payload);
        return 0;
    }
    const uint64_t codeBits = RunCodeBits(version, run, options.runForm);
    uint64_t lengthBits = options.longLengthForm ? 11 : 8;
    // The length covers the skip code, the length field itself, the payload and the padding, hence
    // the rounding up.
    uint64_t recordBytes = (codeBits + lengthBits + payload.BitCount() + 7) / 8;
    // The wider field can lengthen the record, so the size is computed again. With a 1-bit run
    // code, 1007 payload bits give 127 bytes and stay short; 1008 give 128 and switch.
    if (!options.longLengthForm && recordBytes > 127) {
        lengthBits = 11;
        recordBytes = (codeBits + lengthBits + payload.BitCount() + 7) / 8;
    }
    // A record too long for the 10-bit field is written with length 0.
    uint32_t mcuBytes = recordBytes <= 1023 ? static_cast<uint32_t>(recordBytes) : 0;
    if (options.mcuBytes) {
        mcuBytes = *options.mcuBytes;
    }
    PutLengthField(out, mcuBytes, lengthBits == 11);
    AppendBits(out, payload);
    out.AlignToByte(options.paddingBit);
    return static_cast<uint32_t>(recordBytes);
}

void UpdateStreamWriter::End() {
    // The end code stands in for the trailing run, whose length is dropped.
    pendingRun = 0;
    PutEndOfUpdate(out, version);
}

void UpdateStreamWriter::Run(RunForm form) {
    PutSkipRun(out, version, pendingRun, form);
    pendingRun = 0;
}

int64_t ExpectedDirtyRect(const std::vector<uint8_t>& coded, uint32_t columns, uint16_t x,
                          uint16_t y) {
    uint32_t minX = 0xFFFF, minY = 0xFFFF, maxX = 0, maxY = 0;
    for (size_t i = 0; i < coded.size(); ++i) {
        if (coded[i]) {
            const uint32_t px = 16 * static_cast<uint32_t>(i % columns);
            const uint32_t py = 16 * static_cast<uint32_t>(i / columns);
            minX = std::min(minX, px);
            minY = std::min(minY, py);
            maxX = std::max(maxX, px);
            maxY = std::max(maxY, py);
        }
    }
    // Macroblock origins are multiples of 16, so 0xFFFF can only mean that nothing was coded.
    if (minX == 0xFFFF) {
        return 0;
    }
    // Masking to 16 bits keeps a carry out of the neighbouring field.
    const auto field = [](uint32_t value) { return static_cast<uint64_t>(value & 0xFFFF); };
    return static_cast<int64_t>((field(x + minX) << 48) | (field(y + minY) << 32) |
                                (field(x + maxX - minX + 16) << 16) | field(y + maxY - minY + 16));
}

}  // namespace quendix_test
