#include "quendix2/image_decoder_lbe.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "quendix2/chunk_bit_window.h"
#include "quendix2/image_decoder_renderer.h"

namespace Velmora {
namespace quendix {

namespace {

struct IndexWidths {
    uint8_t yBits;  // 0: mode not defined
    uint8_t cBits;
};

// Index widths by mode; modes 0, 1 and 12 to 15 are not defined.
const IndexWidths kModes[16] = {
    {0, 0}, {0, 0}, {2, 3}, {2, 4}, {3, 3}, {3, 4}, {4, 3}, {4, 4},
    {5, 4}, {5, 5}, {6, 4}, {6, 5}, {0, 0}, {0, 0}, {0, 0}, {0, 0},
};

// One pass of count samples in raster order of its block: literals and copy
// runs from the left (distance 1) or from above (one block row). A copy with
// nothing at its distance inside the block gives 0.
inline void DecodePass(BitStreamReader& reader, uint16_t* samples, uint32_t count,
                       uint32_t literalBits, uint32_t above, uint32_t longRunBits) {
    uint32_t i = 0;
    while (i < count) {
        if (reader.Receive(1) == 0) {
            samples[i++] = static_cast<uint16_t>(reader.Receive(literalBits));
            continue;
        }
        const uint32_t m = reader.Receive(2);
        const uint32_t left = count - i;
        uint32_t run;
        if ((m & 1) == 0) {
            run = reader.Receive(1) + 1;
        } else {
            const uint32_t n = reader.Receive(4);
            if (n <= 13) {
                run = n + 3;
            } else if (n == 14) {
                run = reader.Receive(longRunBits) + 3;
            } else {
                run = left;
            }
        }
        if (run > left) {
            throw ImageDecoderException("StreamError");
        }
        const uint32_t end = i + run;
        if ((m & 2) != 0) {
            const uint16_t value = i > 0 ? samples[i - 1] : 0;
            std::fill(samples + i, samples + end, value);
            i = end;
        } else {
            // A run longer than one block row repeats what it has just
            // written, so it copies one sample at a time.
            for (; i < end && i < above; ++i) {
                samples[i] = 0;
            }
            for (; i < end; ++i) {
                samples[i] = samples[i - above];
            }
        }
    }
}

// DecodePass through a window over the chunk, for a pass whose block rows
// hold Above samples (16 or 8) and whose literals have LiteralBits bits.
// False for a copy run past the pass's end. Copy runs write whole groups of
// samples (16 from the left; 4, or Above for long runs, from above), up to
// 15 samples past the run: the codes that follow overwrite them, and past
// the pass they land in the buffer's spare room. A group copied from above
// reads only samples that are already final.
template <uint32_t Above, uint32_t LiteralBits>
bool DecodePassInChunk(ChunkBitWindow& window, uint16_t* samples, uint32_t count,
                       uint32_t longRunBits) {
    constexpr uint32_t kGroup = Above < 16 ? Above : 16;
    // A local copy stays in registers: the sample stores could otherwise
    // alias the window's fields.
    ChunkBitWindow bits = window;
    uint32_t i = 0;
    // One code at bits: false for a run past the pass's end.
    const auto decodeCode = [&]() {
        // 1, d, 0, b or 1, d, 1, nnnn: the first 7 bits of any code.
        const uint32_t head = bits.Peek(7);
        if ((head & 0x40) == 0) {
            // The literal follows the 0 bit, so the two read as its value.
            samples[i++] = static_cast<uint16_t>(bits.Take(1 + LiteralBits));
            return true;
        }
        const uint32_t left = count - i;
        uint32_t run;
        if ((head & 0x10) == 0) {
            run = ((head >> 3) & 1) + 1;
            bits.Skip(4);
        } else {
            const uint32_t n = head & 15;
            bits.Skip(7);
            if (n <= 13) {
                run = n + 3;
            } else if (n == 14) {
                run = bits.Take(longRunBits) + 3;
            } else {
                run = left;
            }
        }
        if (run > left) {
            return false;
        }
        const uint32_t end = i + run;
        if ((head & 0x20) != 0) {
            const uint16_t value = i > 0 ? samples[i - 1] : 0;
            uint16_t group[16];
            for (uint16_t& sample : group) {
                sample = value;
            }
            for (uint32_t j = i; j < end; j += 16) {
                std::memcpy(samples + j, group, sizeof(group));
            }
        } else if (i >= Above) {
            if (run <= 16) {
                // Sample by sample, four at a time: a wide load from the
                // row above would span the small stores just made there,
                // which the processor cannot forward, and wait for them.
                for (uint32_t j = i; j < end; j += 4) {
                    samples[j] = samples[j - Above];
                    samples[j + 1] = samples[j + 1 - Above];
                    samples[j + 2] = samples[j + 2 - Above];
                    samples[j + 3] = samples[j + 3 - Above];
                }
            } else {
                for (uint32_t j = i; j < end; j += kGroup) {
                    std::memcpy(samples + j, samples + j - Above, kGroup * sizeof(uint16_t));
                }
            }
        } else {
            for (uint32_t j = i; j < end; ++j) {
                samples[j] = j >= Above ? samples[j - Above] : 0;
            }
        }
        i = end;
        return true;
    };
    // Literals come in series (pictures): after a refill the window holds
    // 56 bits, enough for this many of them.
    constexpr uint32_t kCodeBits = LiteralBits + 1;
    constexpr uint32_t kLiteralsPerRefill = 56 / kCodeBits;
    while (i < count) {
        bits.Refill();
        if (bits.Peek(1) == 0) {
            // The literal follows the 0 bit, so the two read as its value.
            uint32_t k = kLiteralsPerRefill;
            do {
                samples[i++] = static_cast<uint16_t>(bits.Take(kCodeBits));
            } while (--k != 0 && i < count && bits.Peek(1) == 0);
            continue;
        }
        // A code takes at most 16 bits, so three take at most 48 of the 56.
        for (int k = 0; k < 3 && i < count; ++k) {
            if (!decodeCode()) {
                window = bits;
                return false;
            }
        }
    }
    window = bits;
    return true;
}

// The luma pass of each literal width; false for a width no mode has.
bool DecodeLumaPassInChunk(ChunkBitWindow& bits, uint16_t* samples, uint32_t literalBits,
                           uint32_t longRunBits) {
    switch (literalBits) {
        case 2:
            return DecodePassInChunk<16, 2>(bits, samples, 256, longRunBits);
        case 3:
            return DecodePassInChunk<16, 3>(bits, samples, 256, longRunBits);
        case 4:
            return DecodePassInChunk<16, 4>(bits, samples, 256, longRunBits);
        case 5:
            return DecodePassInChunk<16, 5>(bits, samples, 256, longRunBits);
        case 6:
            return DecodePassInChunk<16, 6>(bits, samples, 256, longRunBits);
        default:
            return false;
    }
}

// The chroma pass of each literal width; false for a width no mode has.
template <uint32_t Above>
bool DecodeChromaPassInChunk(ChunkBitWindow& bits, uint16_t* samples, uint32_t count,
                             uint32_t literalBits, uint32_t longRunBits) {
    switch (literalBits) {
        case 6:
            return DecodePassInChunk<Above, 6>(bits, samples, count, longRunBits);
        case 8:
            return DecodePassInChunk<Above, 8>(bits, samples, count, longRunBits);
        case 10:
            return DecodePassInChunk<Above, 10>(bits, samples, count, longRunBits);
        default:
            return false;
    }
}

}  // namespace

ImageDecoderLbe::ImageDecoderLbe(ImageDecoderRenderer* renderer, IStreambuffer* stream,
                                 ILogger* logger, size_t threadCount, uint32_t version,
                                 uint32_t chromaFormat)
    : IImageDecoder(renderer, stream, logger, version, chromaFormat),
      lumaLongRunBits(8),
      chromaLongRunBits(version != 0 ? 8 : 6),
      modeMask(version != 0 ? 15 : 7),
      yIndexPlane(nullptr, AlignedFree{alignof(uint8_t)}),
      cPlane(nullptr, AlignedFree{alignof(uint16_t)}) {
    // An LBE macroblock decodes in a fraction of a microsecond, so a job of
    // the default size would cost the calling thread about as much in
    // hand-over as it saves it.
    macroblocksPerJob = 256;
    SetUpThreading(threadCount, "Using multithreaded parallel LBE decoder with %u threads.",
                   "Using singlethreaded LBE decoder.");
}

ImageDecoderLbe::~ImageDecoderLbe() {
    // No job may still write into the planes released below.
    StopPool();
}

void ImageDecoderLbe::ReleasePlanes() {
    yIndexPlane.reset();
    cPlane.reset();
}

void ImageDecoderLbe::AllocatePlanes(size_t pixelCount, size_t alignment) {
    // Both are allocated before either is kept.
    AlignedArray<uint8_t> newYIndexPlane = AllocateAligned<uint8_t>(pixelCount, alignment);
    AlignedArray<uint16_t> newCPlane =
        AllocateAligned<uint16_t>((pixelCount / chroma.divX) / chroma.divY, alignment);
    yIndexPlane = std::move(newYIndexPlane);
    cPlane = std::move(newCPlane);
}

int64_t ImageDecoderLbe::DecodeRectangle(uint32_t flags, uint32_t, uint16_t x, uint16_t y,
                                         uint16_t width, uint16_t height) {
    stagingUsed = 0;
    const IndexWidths widths = kModes[flags & modeMask];
    if (widths.yBits == 0) {
        return -1;
    }
    // A chroma format that no codec decodes: nothing is read or drawn, as
    // in the ICT decoder.
    if (chroma.layout == ChromaFormat::Layout::None) {
        return 0;
    }
    uiYValueSizeBits = widths.yBits;
    uiCValueSizeBits = widths.cBits;
    updateParams.format.lumaLiteralBits = uiYValueSizeBits;
    updateParams.format.chromaLiteralBits = 2u * uiCValueSizeBits;
    updateParams.format.lumaLongRunBits = lumaLongRunBits;
    updateParams.format.chromaLongRunBits = chromaLongRunBits;
    updateParams.format.chromaSamples = chroma.samplesPerMacroblock;
    updateParams.format.chromaAbove = chroma.macroblockWidth;
    updateParams.chroma = chroma;
    updateParams.yIndexPlane = yIndexPlane.get();
    updateParams.cPlane = cPlane.get();
    return WalkUpdate(x, y, width, height);
}

void ImageDecoderLbe::DecodeSamples(BitStreamReader& reader, const PayloadFormat& format,
                                    uint64_t slack, uint16_t* luma, uint16_t* chroma) {
    if (!DecodeSamplesInChunk(reader, format, slack, luma, chroma)) {
        DecodeSamplesStepwise(reader, format, luma, chroma);
    }
}

void ImageDecoderLbe::DecodeSamplesStepwise(BitStreamReader& reader, const PayloadFormat& format,
                                            uint16_t* luma, uint16_t* chroma) {
    DecodePass(reader, luma, 256, format.lumaLiteralBits, 16, format.lumaLongRunBits);
    DecodePass(reader, chroma, format.chromaSamples, format.chromaLiteralBits, format.chromaAbove,
               format.chromaLongRunBits);
}

bool ImageDecoderLbe::DecodeSamplesInChunk(BitStreamReader& reader, const PayloadFormat& format,
                                           uint64_t slack, uint16_t* luma, uint16_t* chroma) {
    ChunkBitWindow bits(reader, slack);
    if (!DecodeLumaPassInChunk(bits, luma, format.lumaLiteralBits, format.lumaLongRunBits)) {
        return false;
    }
    const bool decoded =
        format.chromaAbove == 16
            ? DecodeChromaPassInChunk<16>(bits, chroma, format.chromaSamples,
                                          format.chromaLiteralBits, format.chromaLongRunBits)
            : DecodeChromaPassInChunk<8>(bits, chroma, format.chromaSamples,
                                         format.chromaLiteralBits, format.chromaLongRunBits);
    return decoded && bits.CommitAsReceived(reader);
}

void ImageDecoderLbe::DecodePayload(BitStreamReader& reader, const MacroblockSite& site,
                                    uint32_t slot) {
    const UpdateParams& params = updateParams;
    uint16_t luma[kSampleBufferSize];
    uint16_t chromaValues[kSampleBufferSize];
    const uint32_t blockWidth = params.chroma.macroblockWidth;
    DecodeSamples(reader, params.format, LoadSlack(slot), luma, chromaValues);

    // Strides: the rectangle's width, and its chroma width in values.
    const size_t yStride = site.rectWidth;
    const size_t cStride = site.rectWidth / params.chroma.divX;
    uint8_t* yRow = params.yIndexPlane + site.py * yStride + site.px;
    for (uint32_t r = 0; r < 16; ++r, yRow += yStride) {
        const uint16_t* source = luma + 16 * r;
        for (uint32_t k = 0; k < 16; ++k) {
            yRow[k] = static_cast<uint8_t>(source[k]);
        }
    }
    uint16_t* cRow =
        params.cPlane + (site.py / params.chroma.divY) * cStride + site.px / params.chroma.divX;
    // Rows of 16 or 8 values, each moved with a copy of fixed size.
    const uint16_t* cSource = chromaValues;
    if (blockWidth == 16) {
        for (uint32_t r = 0; r < params.chroma.macroblockRows; ++r, cRow += cStride) {
            std::memcpy(cRow, cSource + 16 * r, 16 * sizeof(uint16_t));
        }
    } else {
        for (uint32_t r = 0; r < params.chroma.macroblockRows; ++r, cRow += cStride) {
            std::memcpy(cRow, cSource + 8 * r, 8 * sizeof(uint16_t));
        }
    }
}

void ImageDecoderLbe::DrawUpdate(uint16_t x, uint16_t y, uint16_t width, uint16_t height,
                                 const uint8_t* skipMask) {
    const size_t yStride = width;
    const size_t cStride = width / chroma.divX;
    switch (chroma.layout) {
        case ChromaFormat::Layout::Yuv444:
            renderer->DrawDataYCbCr444Quantized(uiYValueSizeBits, uiCValueSizeBits, x, y, width,
                                                height, yStride, cStride, yIndexPlane.get(),
                                                cPlane.get(), skipMask);
            break;
        case ChromaFormat::Layout::Yuv422:
            renderer->DrawDataYCbCr422Quantized(uiYValueSizeBits, uiCValueSizeBits, x, y, width,
                                                height, yStride, cStride, yIndexPlane.get(),
                                                cPlane.get(), skipMask);
            break;
        default:
            renderer->DrawDataYCbCr420Quantized(uiYValueSizeBits, uiCValueSizeBits, x, y, width,
                                                height, yStride, cStride, yIndexPlane.get(),
                                                cPlane.get(), skipMask);
            break;
    }
}

}  // namespace quendix
}  // namespace Velmora
