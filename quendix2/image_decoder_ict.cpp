#include "quendix2/image_decoder_ict.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace Velmora {
namespace quendix {

namespace {

constexpr size_t kLutSize = 65536;

// The value of magnitude category s (1..15) from its s bits: a leading 0
// bit marks a negative value.
inline int32_t Extend(uint32_t bits, uint32_t s) {
    const int32_t v = static_cast<int32_t>(bits);
    return v < (1 << (s - 1)) ? v - ((1 << s) - 1) : v;
}

// Completes a symbol looked up from a 16-bit window: gives the window bits
// after the code back to the reader and reads the value of the symbol's
// category (0 for category 0). When the value bits lie inside the window
// they are taken from it and only the rest goes back, which leaves the
// reader as giving back all and receiving the value would. The look-ahead
// is empty after the 16-bit Receive, so the give-back always fits.
inline int32_t FinishSymbol(BitStreamReader& reader, const HuffLutEntry& entry) {
    const uint32_t size = entry.size;
    const uint32_t spareBits = entry.spareBits;
    if (size <= spareBits) {
        const uint32_t rest = spareBits - size;
        if (rest != 0) {
            reader.StallStreamBits(entry.spareValue, rest);
        }
        return size != 0 ? Extend(static_cast<uint32_t>(entry.spareValue) >> rest, size) : 0;
    }
    if (spareBits != 0) {
        reader.StallStreamBits(entry.spareValue, spareBits);
    }
    return Extend(reader.Receive(size), size);
}

// The coefficient of a quantised value: the product wraps in 32 bits, the
// shift is arithmetic and the result keeps its low 16 bits.
inline int16_t Dequantize(int32_t multiplier, int32_t value) {
    const int32_t product =
        static_cast<int32_t>(static_cast<uint32_t>(multiplier) * static_cast<uint32_t>(value));
    return static_cast<int16_t>(product >> 10);
}

}  // namespace

ImageDecoderIct::ImageDecoderIct(
    std::shared_ptr<InverseTransform::InverseIct::IInverseIct> transform)
    : transform(std::move(transform)) {
    InitScanPositions();
    BuildHuffmanTables();
}

void ImageDecoderIct::SetQualityIndex(uint8_t index) {
    const uint8_t q = index & 15;
    if (q != qualityIndex) {
        qualityIndex = q;
        UpdateDequantTables();
    }
}

void ImageDecoderIct::BuildHuffmanTables() {
    const HuffLutEntry unwritten{0xFF, 0xFF, 0xFF, 0xFFFF};
    lutDcY.assign(kLutSize, unwritten);
    lutAcY.assign(kLutSize, unwritten);
    lutDcC.assign(kLutSize, unwritten);
    lutAcC.assign(kLutSize, unwritten);
    BuildHuffmanLut(lutDcY, codesDcY.data(), codesDcY.size());
    BuildHuffmanLut(lutAcY, codesAcY.data(), codesAcY.size());
    BuildHuffmanLut(lutDcC, codesDcC.data(), codesDcC.size());
    BuildHuffmanLut(lutAcC, codesAcC.data(), codesAcC.size());
}

void ImageDecoderIct::BuildHuffmanLut(std::vector<HuffLutEntry>& lut, const HuffCode* codes,
                                      size_t count) {
    // Each code marks the first window it begins.
    for (size_t s = 0; s < count; ++s) {
        const uint32_t length = codes[s].length;
        if (length == 0) {
            continue;
        }
        const uint32_t w = (static_cast<uint32_t>(codes[s].code) << (16 - length)) & 0xFFFF;
        lut[w] = HuffLutEntry{static_cast<uint8_t>(s & 15), static_cast<uint8_t>((s >> 4) & 15),
                              static_cast<uint8_t>(16 - length), 0};
    }
    // The windows after a marked one, up to the next, share its symbol. For a
    // canonical prefix code those are exactly the windows it begins; a window
    // no code begins takes the symbol of the highest code below it.
    HuffLutEntry carried{0, 0, 0, 0};
    for (uint32_t w = 0; w < kLutSize; ++w) {
        HuffLutEntry& entry = lut[w];
        if (entry.size == 0xFF) {
            entry.size = carried.size;
            entry.run = carried.run;
            entry.spareBits = carried.spareBits;
            entry.spareValue = static_cast<uint16_t>(w & ((1u << carried.spareBits) - 1));
        } else {
            carried = entry;
        }
    }
}

void ImageDecoderIct::InitScanPositions() {
    const uint8_t* order = transform->GetCoefficientOrder();
    for (int k = 0; k < 64; ++k) {
        scanPos[k] = order[zigzagOrder[k]];
    }
}

int32_t ImageDecoderIct::DequantFactor(uint32_t q, double factor, uint8_t shift, uint8_t bits,
                                       double scale) {
    const double d = 8192.0 / (static_cast<double>(q) * factor);
    uint32_t r = static_cast<uint32_t>(std::llround(d));
    if (r == 8192) {
        r = 8191;
    }
    r >>= shift;
    return static_cast<int32_t>(std::llround(std::ldexp(8192.0 / r, bits) * scale));
}

void ImageDecoderIct::UpdateDequantTables() {
    const QualityStep& step = qualitySteps[qualityIndex & 15];
    const uint8_t* order = transform->GetCoefficientOrder();
    const double* s = transform->GetScaleFactors();
    const uint8_t bits = static_cast<uint8_t>(transform->GetDescaleShift() + 10);
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) {
            const int n = 8 * i + j;
            const double scale = s[j] * s[i];
            dequantY[order[n]] = DequantFactor(static_cast<uint32_t>(quantTableY[n]), step.factor,
                                               step.shift, bits, scale);
            dequantC[order[n]] = DequantFactor(static_cast<uint32_t>(quantTableC[n]), step.factor,
                                               step.shift, bits, scale);
        }
    }
}

bool ImageDecoderIct::DecodeBlock(BitStreamReader& reader, int16_t* coefficients,
                                  int32_t& dcPredictor, const int32_t* dequant,
                                  const HuffLutEntry* lutDc, const HuffLutEntry* lutAc) {
    std::memset(coefficients, 0, 64 * sizeof(int16_t));

    const HuffLutEntry& dc = lutDc[reader.Receive(16)];
    if (dc.size == 12) {
        // An invalid block: the reader stands after the code, the predictor
        // is unchanged.
        reader.StallStreamBits(dc.spareValue, dc.spareBits);
        return false;
    }
    // The predictor wraps in 32 bits, so no stream can overflow it.
    dcPredictor = static_cast<int32_t>(static_cast<uint32_t>(dcPredictor) +
                                       static_cast<uint32_t>(FinishSymbol(reader, dc)));
    const uint32_t dcPos = scanPos[0];
    coefficients[dcPos] = Dequantize(dequant[dcPos], dcPredictor);

    uint32_t k = 0;
    for (;;) {
        const HuffLutEntry& ac = lutAc[reader.Receive(16)];
        const int32_t value = FinishSymbol(reader, ac);
        if ((ac.run | ac.size) == 0) {
            return true;  // EOB
        }
        k += ac.run + 1u;
        if (k > 63) {
            return false;
        }
        // ZRL (size 0) ends on a zero, which the cleared buffer already holds.
        if (ac.size != 0) {
            const uint32_t p = scanPos[k];
            coefficients[p] = Dequantize(dequant[p], value);
        }
    }
}

}  // namespace quendix
}  // namespace Velmora
