#include "quendix2/image_decoder_ict.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>

#include "quendix2/chunk_bit_window.h"
#include "quendix2/image_decoder_renderer.h"
#include "quendix2/inverse_transform/inverse_ict_factory.h"

namespace Velmora {
namespace quendix {

namespace {

constexpr size_t kLutSize = 65536;

// Each thread's scratch block starts a cache line and fills whole ones: a
// line shared by two slots would move between their cores at every
// coefficient written.
constexpr size_t kCacheLineBytes = 64;
static_assert(64 * sizeof(int16_t) % kCacheLineBytes == 0, "a slot fills whole cache lines");

// The value of magnitude category s (1..15) from its s bits: a leading 0
// bit marks a negative value.
inline int32_t Extend(uint32_t bits, uint32_t s) {
    const int32_t v = static_cast<int32_t>(bits);
    return v < (1 << (s - 1)) ? v - ((1 << s) - 1) : v;
}

// 2^(s-1) and 1 - 2^s by category s (1..16).
constexpr int32_t kCategoryHalf[17] = {0,   1,   2,    4,    8,    16,   32,    64,   128,
                                       256, 512, 1024, 2048, 4096, 8192, 16384, 32768};
constexpr int32_t kCategoryOffset[17] = {0,     -1,    -3,     -7,     -15,   -31,
                                         -63,   -127,  -255,   -511,   -1023, -2047,
                                         -4095, -8191, -16383, -32767, -65535};

// The same without a branch (the sign of a value is as good as random):
// below 2^(s-1) the difference to it is negative, and its sign mask selects
// the offset 1 - 2^s.
inline int32_t ExtendBranchless(uint32_t bits, uint32_t s) {
    const int32_t v = static_cast<int32_t>(bits);
    const int32_t below = (v - kCategoryHalf[s]) >> 31;
    return v + (below & kCategoryOffset[s]);
}

// Completes a symbol looked up from a 16-bit window: gives the window bits
// after the code back to the reader and reads the value of the symbol's
// category (0 for category 0). When the value bits lie inside the window
// they are taken from it and only the rest goes back, which leaves the
// reader as giving back all and receiving the value would. The look-ahead
// is empty after the 16-bit Receive, so the give-back always fits.
inline int32_t FinishSymbol(BitStreamReader& reader, const HuffLutEntry& entry, uint32_t window) {
    const uint32_t size = entry.size();
    const uint32_t spareBits = entry.spareBits();
    const uint32_t spareValue = entry.spareValue(window);
    if (size <= spareBits) {
        const uint32_t rest = spareBits - size;
        if (rest != 0) {
            reader.StallStreamBits(spareValue, rest);
        }
        return size != 0 ? Extend(spareValue >> rest, size) : 0;
    }
    if (spareBits != 0) {
        reader.StallStreamBits(spareValue, spareBits);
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

const int16_t kZeroBlock[64] = {};

}  // namespace

ImageDecoderIct::ImageDecoderIct(ImageDecoderRenderer* renderer, IStreambuffer* stream,
                                 ILogger* logger, size_t threadCount, uint32_t version,
                                 uint32_t chromaFormat)
    : ImageDecoderIct(renderer, stream, logger, threadCount, version, chromaFormat,
                      InverseTransform::InverseIct::CreateInverseIct(logger, true)) {}

ImageDecoderIct::ImageDecoderIct(
    ImageDecoderRenderer* renderer, IStreambuffer* stream, ILogger* logger, size_t threadCount,
    uint32_t version, uint32_t chromaFormat,
    std::shared_ptr<InverseTransform::InverseIct::IInverseIct> transform)
    : IImageDecoder(renderer, stream, logger, version, chromaFormat),
      transform(std::move(transform)),
      lutDcY(SharedHuffmanTables().lutDcY),
      lutAcY(SharedHuffmanTables().lutAcY),
      lutDcC(SharedHuffmanTables().lutDcC),
      lutAcC(SharedHuffmanTables().lutAcC),
      decodeMcuJob(chroma.layout == ChromaFormat::Layout::Yuv422 ? &ImageDecoderIct::DecodeMcu422Job
                   : chroma.layout == ChromaFormat::Layout::Yuv444
                       ? &ImageDecoderIct::DecodeMcu444Job
                       : &ImageDecoderIct::DecodeMcu420Job),
      coefScratch(nullptr, AlignedFree{alignof(int16_t)}),
      yPlane(nullptr, AlignedFree{alignof(uint8_t)}),
      cbPlane(nullptr, AlignedFree{alignof(uint8_t)}),
      crPlane(nullptr, AlignedFree{alignof(uint8_t)}),
      versionNonZero(version != 0),
      carryDcPredictors(!versionNonZero && chroma.layout == ChromaFormat::Layout::Yuv420) {
    // The planes, the staging buffer and the offsets of the walk are sized
    // for fewer than 2^31 pixels.
    maxFramePixels = (uint64_t{1} << 31) - 1;
    payloadDecoder = [](IImageDecoder& decoder, BitStreamReader& reader, const MacroblockSite& site,
                        uint32_t slot) {
        static_cast<ImageDecoderIct&>(decoder).ImageDecoderIct::DecodePayload(reader, site, slot);
    };
    SetUpThreading(threadCount, "Using multithreaded parallel ICT decoder with %u threads.",
                   "Using singlethreaded ICT decoder.");
    // One scratch block per worker and, for the calling thread, one for its
    // own macroblocks and one for handed-off ones it decodes, so that no two
    // threads ever share one (the transform works in place on it).
    scratchSlots = ThreadSlots();
    // Without a transform no block is ever transformed; the scratch then
    // takes the strictest alignment any transform asks for, and never less
    // than a cache line.
    const size_t alignment = this->transform ? this->transform->GetRequiredAlignment() : 32;
    coefScratch =
        AllocateAligned<int16_t>(scratchSlots * 64, std::max<size_t>(alignment, kCacheLineBytes));
    InitScanPositions();
}

ImageDecoderIct::~ImageDecoderIct() {
    // No job may still run while the planes, the scratch and the tables are
    // released.
    StopPool();
}

int64_t ImageDecoderIct::DecodeRectangle(uint32_t flags, uint32_t, uint16_t x, uint16_t y,
                                         uint16_t width, uint16_t height) {
    stagingUsed = 0;
    switch (chroma.layout) {
        case ChromaFormat::Layout::Yuv420:
            return Decode420(flags, 0, x, y, width, height);
        case ChromaFormat::Layout::Yuv422:
            return Decode422(flags, 0, x, y, width, height);
        case ChromaFormat::Layout::Yuv444:
            return Decode444(flags, 0, x, y, width, height);
        default:
            return 0;
    }
}

int64_t ImageDecoderIct::Decode420(uint32_t flags, uint32_t, uint16_t x, uint16_t y, uint16_t width,
                                   uint16_t height) {
    // Version 0 carries the predictors through the update, from 0.
    carriedDc = DcPredictors{};
    return DecodeFormat(flags, x, y, width, height);
}

int64_t ImageDecoderIct::Decode422(uint32_t flags, uint32_t, uint16_t x, uint16_t y, uint16_t width,
                                   uint16_t height) {
    return DecodeFormat(flags, x, y, width, height);
}

int64_t ImageDecoderIct::Decode444(uint32_t flags, uint32_t, uint16_t x, uint16_t y, uint16_t width,
                                   uint16_t height) {
    return DecodeFormat(flags, x, y, width, height);
}

int64_t ImageDecoderIct::DecodeFormat(uint32_t flags, uint16_t x, uint16_t y, uint16_t width,
                                      uint16_t height) {
    if (!transform) {
        throw ImageDecoderException("StreamError");
    }
    // No job of an earlier update runs now and none of this one is queued
    // yet, so the tables may change.
    SetQualityIndex(static_cast<uint8_t>(flags & 15));
    return WalkUpdate(x, y, width, height);
}

void ImageDecoderIct::DecodePayload(BitStreamReader& reader, const MacroblockSite& site,
                                    uint32_t slot) {
    if (carryDcPredictors) {
        DecodeMacroblock<ChromaFormat::Layout::Yuv420>(reader, site, slot, carriedDc);
    } else {
        (this->*decodeMcuJob)(reader, site, slot);
    }
}

void ImageDecoderIct::DecodeMcu420Job(BitStreamReader& reader, const MacroblockSite& site,
                                      uint32_t workerIndex) {
    DcPredictors dc;
    DecodeMacroblock<ChromaFormat::Layout::Yuv420>(reader, site, workerIndex, dc);
}

void ImageDecoderIct::DecodeMcu422Job(BitStreamReader& reader, const MacroblockSite& site,
                                      uint32_t workerIndex) {
    DcPredictors dc;
    DecodeMacroblock<ChromaFormat::Layout::Yuv422>(reader, site, workerIndex, dc);
}

void ImageDecoderIct::DecodeMcu444Job(BitStreamReader& reader, const MacroblockSite& site,
                                      uint32_t workerIndex) {
    DcPredictors dc;
    DecodeMacroblock<ChromaFormat::Layout::Yuv444>(reader, site, workerIndex, dc);
}

template <ChromaFormat::Layout Layout>
void ImageDecoderIct::DecodeMacroblock(BitStreamReader& reader, const MacroblockSite& site,
                                       uint32_t slot, DcPredictors& dc) {
    constexpr ChromaFormat format = FormatOfLayout(Layout);
    int16_t* scratch = coefScratch.get() + static_cast<size_t>(slot) * 64;
    InverseTransform::InverseIct::IInverseIct& inverse = *transform;
    const size_t w = site.rectWidth;
    uint8_t* luma = yPlane.get() + static_cast<size_t>(site.py) * w + site.px;
    const size_t cStride = w / format.divX;
    const size_t chromaOffset =
        static_cast<size_t>(site.py / format.divY) * cStride + site.px / format.divX;
    uint8_t* cb = cbPlane.get() + chromaOffset;
    uint8_t* cr = crPlane.get() + chromaOffset;
    const HuffLutEntry* lutDcLuma = lutDcY.data();
    const HuffLutEntry* lutAcLuma = lutAcY.data();
    const HuffLutEntry* lutDcChroma = lutDcC.data();
    const HuffLutEntry* lutAcChroma = lutAcC.data();

    // The blocks in the payload's order, each decoded into the scratch slot
    // and transformed into its place; false at the first that decode fails.
    const size_t lumaBlocks[4] = {0, 8, 8 * w, 8 * w + 8};
    const auto blocks = [&](auto& decode, DcPredictors& p) {
        // Luma: the four blocks of the macroblock in raster order.
        for (const size_t offset : lumaBlocks) {
            if (!decode(p.y, dequantY, lutDcLuma, lutAcLuma)) {
                return false;
            }
            inverse.TransformBlock(scratch, luma + offset, w);
        }
        // Chroma: all blocks of Cb, then all of Cr, each component's in
        // raster order of its part of the macroblock.
        constexpr unsigned kBlocksAcross = format.macroblockWidth / 8;
        for (int component = 0; component < 2; ++component) {
            int32_t& predictor = component == 0 ? p.cb : p.cr;
            uint8_t* origin = component == 0 ? cb : cr;
            for (unsigned b = 0; b < format.blocksPerMacroblock; ++b) {
                if (!decode(predictor, dequantC, lutDcChroma, lutAcChroma)) {
                    return false;
                }
                inverse.TransformBlock(
                    scratch, origin + 8 * (b / kBlocksAcross) * cStride + 8 * (b % kBlocksAcross),
                    cStride);
            }
        }
        return true;
    };
    if (!DecodeBlocks(reader, LoadSlack(slot), scratch, dc, blocks)) {
        throw ImageDecoderException("StreamError");
    }
}

template <typename Predictors, typename Blocks>
inline bool ImageDecoderIct::DecodeBlocks(BitStreamReader& reader, uint64_t slack,
                                          int16_t* coefficients, Predictors& predictors,
                                          const Blocks& blocks) {
    const Predictors untouched = predictors;
    ChunkBitWindow window(reader, slack);
    uint32_t eobLength = 16;
    auto inWindow = [&](int32_t& predictor, const int32_t* dequant, const HuffLutEntry* lutDc,
                        const HuffLutEntry* lutAc) {
        return DecodeBlockInWindow(window, coefficients, predictor, dequant, lutDc, lutAc,
                                   eobLength);
    };
    if (blocks(inWindow, predictors) && window.CommitAsStalledWindow(reader, eobLength)) {
        return true;
    }
    // From the untouched state: the blocks decoded in the window (all of
    // them held by the chunk) come out the same, and the fault, the reader
    // and the byte source end as the stepwise path leaves them.
    predictors = untouched;
    auto stepwise = [&](int32_t& predictor, const int32_t* dequant, const HuffLutEntry* lutDc,
                        const HuffLutEntry* lutAc) {
        return DecodeBlockStepwise(reader, coefficients, predictor, dequant, lutDc, lutAc);
    };
    return blocks(stepwise, predictors);
}

void ImageDecoderIct::DrawUpdate(uint16_t x, uint16_t y, uint16_t width, uint16_t height,
                                 const uint8_t* skipMask) {
    const size_t yStride = width;
    const size_t cStride = width / chroma.divX;
    switch (chroma.layout) {
        case ChromaFormat::Layout::Yuv444:
            renderer->DrawDataYCbCr444(x, y, width, height, yStride, cStride, yPlane.get(),
                                       cbPlane.get(), crPlane.get(), skipMask);
            break;
        case ChromaFormat::Layout::Yuv422:
            renderer->DrawDataYCbCr422(x, y, width, height, yStride, cStride, yPlane.get(),
                                       cbPlane.get(), crPlane.get(), skipMask);
            break;
        default:
            renderer->DrawDataYCbCr420(x, y, width, height, yStride, cStride, yPlane.get(),
                                       cbPlane.get(), crPlane.get(), skipMask);
            break;
    }
}

bool ImageDecoderIct::PrepareDrawInStripes() {
    return renderer->CanDraw8BitRowsAtOnce();
}

void ImageDecoderIct::DrawUpdateRows(uint16_t x, uint16_t y, uint16_t width, uint16_t height,
                                     const uint8_t* skipMask, uint32_t rowBegin,
                                     uint32_t rowEnd) noexcept {
    renderer->DrawData8BitRows(chroma, x, y, width, height, width, width / chroma.divX,
                               yPlane.get(), cbPlane.get(), crPlane.get(), skipMask, rowBegin,
                               rowEnd);
}

void ImageDecoderIct::ReleasePlanes() {
    yPlane.reset();
    cbPlane.reset();
    crPlane.reset();
}

void ImageDecoderIct::AllocatePlanes(size_t pixelCount, size_t alignment) {
    // All three are allocated before any is kept.
    const size_t chromaCount = (pixelCount / chroma.divX) / chroma.divY;
    AlignedArray<uint8_t> newY = AllocateAligned<uint8_t>(pixelCount, alignment);
    AlignedArray<uint8_t> newCb = AllocateAligned<uint8_t>(chromaCount, alignment);
    AlignedArray<uint8_t> newCr = AllocateAligned<uint8_t>(chromaCount, alignment);
    yPlane = std::move(newY);
    cbPlane = std::move(newCb);
    crPlane = std::move(newCr);
}

void ImageDecoderIct::SetQualityIndex(uint8_t index) {
    const uint8_t q = index & 15;
    if (q != qualityIndex) {
        qualityIndex = q;
        UpdateDequantTables();
    }
}

void ImageDecoderIct::BuildHuffmanTables(HuffmanTables& tables) {
    const HuffLutEntry unwritten{0xFF, 0xFF};
    tables.lutDcY.assign(kLutSize, unwritten);
    tables.lutAcY.assign(kLutSize, unwritten);
    tables.lutDcC.assign(kLutSize, unwritten);
    tables.lutAcC.assign(kLutSize, unwritten);
    BuildHuffmanLut(tables.lutDcY, codesDcY.data(), codesDcY.size());
    BuildHuffmanLut(tables.lutAcY, codesAcY.data(), codesAcY.size());
    BuildHuffmanLut(tables.lutDcC, codesDcC.data(), codesDcC.size());
    BuildHuffmanLut(tables.lutAcC, codesAcC.data(), codesAcC.size());
}

namespace {

// The lookup tables of every decoder: empty until the first decoder of the
// process is made, then never changed, so decoders read them without the
// lock. Set, under the mutex, only once all four are complete.
ImageDecoderIct::HuffmanTables sharedHuffmanTables;
std::mutex huffmanTablesMutex;
bool huffmanTablesBuilt = false;

}  // namespace

const ImageDecoderIct::HuffmanTables& ImageDecoderIct::SharedHuffmanTables() {
    std::lock_guard<std::mutex> lock(huffmanTablesMutex);
    if (!huffmanTablesBuilt) {
        BuildHuffmanTables(sharedHuffmanTables);
        huffmanTablesBuilt = true;
    }
    return sharedHuffmanTables;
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
        lut[w] = HuffLutEntry{static_cast<uint8_t>(s), static_cast<uint8_t>(length)};
    }
    // The windows after a marked one, up to the next, share its symbol. For a
    // canonical prefix code those are exactly the windows it begins; a window
    // no code begins takes the symbol of the highest code below it.
    HuffLutEntry carried{0, 16};
    for (uint32_t w = 0; w < kLutSize; ++w) {
        HuffLutEntry& entry = lut[w];
        if (entry.codeLength == 0xFF) {
            entry = carried;
        } else {
            carried = entry;
        }
    }
}

void ImageDecoderIct::InitScanPositions() {
    const uint8_t* order = transform ? transform->GetCoefficientOrder() : nullptr;
    for (int k = 0; k < 64; ++k) {
        scanPos[k] = order != nullptr ? order[zigzagOrder[k]] : zigzagOrder[k];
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
    // A payload of one block, without a transform.
    const auto block = [&](auto& decode, int32_t& predictor) {
        return decode(predictor, dequant, lutDc, lutAc);
    };
    return DecodeBlocks(reader, 0, coefficients, dcPredictor, block);
}

inline bool ImageDecoderIct::DecodeBlockInWindow(ChunkBitWindow& bits, int16_t* coefficients,
                                                 int32_t& dcPredictor, const int32_t* dequant,
                                                 const HuffLutEntry* lutDc,
                                                 const HuffLutEntry* lutAc,
                                                 uint32_t& eobLength) const {
    std::memcpy(coefficients, kZeroBlock, sizeof(kZeroBlock));
    // Each code with its value takes at most 32 bits, so one refill before
    // each code serves both.
    bits.Refill();
    const HuffLutEntry dc = lutDc[bits.Peek(16)];
    uint32_t codeLength = dc.codeLength;
    uint32_t size = dc.size();
    if (size == 12) {
        return false;
    }
    const int32_t difference =
        size != 0 ? ExtendBranchless(bits.PeekAfter(codeLength, size), size) : 0;
    bits.Skip(codeLength + size);
    const int32_t predictor = static_cast<int32_t>(static_cast<uint32_t>(dcPredictor) +
                                                   static_cast<uint32_t>(difference));
    const uint32_t dcPos = scanPos[0];
    coefficients[dcPos] = Dequantize(dequant[dcPos], predictor);

    uint32_t k = 0;
    for (;;) {
        bits.Refill();
        const HuffLutEntry ac = lutAc[bits.Peek(16)];
        codeLength = ac.codeLength;
        size = ac.size();
        if (ac.symbol == 0) {
            break;  // EOB
        }
        k += ac.run() + 1u;
        if (k > 63) {
            return false;
        }
        // ZRL (size 0) ends on a zero, which the cleared block already holds.
        if (size != 0) {
            const uint32_t p = scanPos[k];
            coefficients[p] =
                Dequantize(dequant[p], ExtendBranchless(bits.PeekAfter(codeLength, size), size));
        }
        bits.Skip(codeLength + size);
    }
    bits.Skip(codeLength);
    // The stepwise path's last window, from the EOB on, is the furthest it
    // reads: the block counts as decoded only if the chunk holds it.
    if (!bits.ChunkHolds(16 - codeLength)) {
        return false;
    }
    eobLength = codeLength;
    dcPredictor = predictor;
    return true;
}

bool ImageDecoderIct::DecodeBlockStepwise(BitStreamReader& reader, int16_t* coefficients,
                                          int32_t& dcPredictor, const int32_t* dequant,
                                          const HuffLutEntry* lutDc, const HuffLutEntry* lutAc) {
    std::memset(coefficients, 0, 64 * sizeof(int16_t));

    const uint32_t dcWindow = reader.Receive(16);
    const HuffLutEntry& dc = lutDc[dcWindow];
    if (dc.size() == 12) {
        // An invalid block: the reader stands after the code, the predictor
        // is unchanged.
        reader.StallStreamBits(dc.spareValue(dcWindow), dc.spareBits());
        return false;
    }
    // The predictor wraps in 32 bits, so no stream can overflow it.
    dcPredictor = static_cast<int32_t>(static_cast<uint32_t>(dcPredictor) +
                                       static_cast<uint32_t>(FinishSymbol(reader, dc, dcWindow)));
    const uint32_t dcPos = scanPos[0];
    coefficients[dcPos] = Dequantize(dequant[dcPos], dcPredictor);

    uint32_t k = 0;
    for (;;) {
        const uint32_t window = reader.Receive(16);
        const HuffLutEntry& ac = lutAc[window];
        const int32_t value = FinishSymbol(reader, ac, window);
        if (ac.symbol == 0) {
            return true;  // EOB
        }
        k += ac.run() + 1u;
        if (k > 63) {
            return false;
        }
        // ZRL (size 0) ends on a zero, which the cleared buffer already holds.
        if (ac.size() != 0) {
            const uint32_t p = scanPos[k];
            coefficients[p] = Dequantize(dequant[p], value);
        }
    }
}

}  // namespace quendix
}  // namespace Velmora
