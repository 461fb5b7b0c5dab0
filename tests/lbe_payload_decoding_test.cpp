#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "quendix2/bit_stream_reader.h"
#include "quendix2/iimage_decoder.h"
#include "quendix2/image_decoder_exception.h"
#include "quendix2/image_decoder_lbe.h"
#include "quendix2/istreambuffer.h"
#include "tests/support/bit_writer.h"
#include "tests/support/chunked_streambuffer.h"
#include "tests/support/job_copy.h"
#include "tests/support/lbe_stream_writer.h"

namespace {

using quendix_test::BitWriter;
using quendix_test::ChunkedStreambuffer;
using quendix_test::LbeRunCode;
using Velmora::quendix::BitStreamReader;
using Velmora::quendix::IImageDecoder;
using Velmora::quendix::ImageDecoderException;
using Velmora::quendix::ImageDecoderLbe;
using Velmora::quendix::IStreambuffer;

using PayloadFormat = ImageDecoderLbe::PayloadFormat;

// The payload formats of the three chroma formats at the widest and the
// narrowest index widths, with 8- and 6-bit chroma long runs.
std::vector<PayloadFormat> Formats() {
    std::vector<PayloadFormat> formats;
    const uint32_t samples[] = {64, 128, 256};
    const uint32_t above[] = {8, 8, 16};
    for (int c = 0; c < 3; ++c) {
        formats.push_back({2, 6, 8, 8, samples[c], above[c]});
        formats.push_back({6, 10, 8, 6, samples[c], above[c]});
        formats.push_back({5, 8, 8, 8, samples[c], above[c]});
    }
    return formats;
}

// One pass of random codes: literals and runs of every code from both
// directions, now and then (badRuns) a run longer than the samples left.
void PutPass(BitWriter& out, std::mt19937& random, uint32_t count, uint32_t literalBits,
             uint32_t longRunBits, bool badRuns) {
    uint32_t i = 0;
    while (i < count) {
        const uint32_t left = count - i;
        const uint32_t choice = random() % 16;
        const bool fromLeft = random() % 2 == 0;
        if (choice < 7) {
            quendix_test::PutLbeLiteral(out, random() % (1u << literalBits), literalBits);
            ++i;
        } else if (choice < 10) {
            const uint32_t length = 1 + random() % 2;
            if (length > left) {
                continue;
            }
            quendix_test::PutLbeRun(out, fromLeft, LbeRunCode::Short, length, longRunBits);
            i += length;
        } else if (choice < 13) {
            const uint32_t length = 3 + random() % 14;
            if (length > left && !(badRuns && random() % 8 == 0)) {
                continue;
            }
            quendix_test::PutLbeRun(out, fromLeft, LbeRunCode::Nibble, length, longRunBits);
            i += length;
        } else if (choice < 15) {
            const uint32_t length = 3 + random() % (1u << longRunBits);
            if (length > left && !(badRuns && random() % 4 == 0)) {
                continue;
            }
            quendix_test::PutLbeRun(out, fromLeft, LbeRunCode::Long, length, longRunBits);
            i += length;
        } else if (random() % 4 == 0) {
            quendix_test::PutLbeRun(out, fromLeft, LbeRunCode::RestOfPass, 0, longRunBits);
            i = count;
        }
    }
}

struct Outcome {
    std::string error;
    std::vector<uint16_t> luma;
    std::vector<uint16_t> chroma;
    uint32_t bitBuffer, bitCount, reserve, reserveBits;
    uint64_t position, filled, pastEndCount;

    bool operator==(const Outcome& o) const {
        return error == o.error && luma == o.luma && chroma == o.chroma &&
               bitBuffer == o.bitBuffer && bitCount == o.bitCount && reserve == o.reserve &&
               reserveBits == o.reserveBits && position == o.position && filled == o.filled &&
               pastEndCount == o.pastEndCount;
    }
};

// Decodes one payload, fast where it can or one Receive per field, and
// records what can be seen afterwards: the samples of a payload that
// decoded, the fault of one that did not, the reader words and the byte
// source.
Outcome DecodeOne(bool fast, BitStreamReader& reader, const IStreambuffer& source,
                  const PayloadFormat& format, uint64_t slack = 0) {
    Outcome o;
    uint16_t luma[ImageDecoderLbe::kSampleBufferSize];
    uint16_t chroma[ImageDecoderLbe::kSampleBufferSize];
    try {
        if (fast) {
            ImageDecoderLbe::DecodeSamples(reader, format, slack, luma, chroma);
        } else {
            ImageDecoderLbe::DecodeSamplesStepwise(reader, format, luma, chroma);
        }
        o.luma.assign(luma, luma + 256);
        o.chroma.assign(chroma, chroma + format.chromaSamples);
    } catch (const ImageDecoderException& e) {
        o.error = e.what();
    }
    o.bitBuffer = reader.bitBuffer;
    o.bitCount = reader.bitCount;
    o.reserve = reader.reserve;
    o.reserveBits = reader.reserveBits;
    o.position = source.position;
    o.filled = source.filled;
    o.pastEndCount = source.pastEndCount;
    return o;
}

}  // namespace

// DecodeSamples takes its bits straight from the chunk where it can; after
// every payload, valid or not, it leaves the samples, the fault, the four
// reader words and the byte source exactly as the stepwise path does,
// whatever the chunks (which make payloads start with bits of an earlier
// chunk, or end near or past a chunk's end), whatever bits the reader held
// before (reserve bits of every count, or look-ahead bits put back), and up
// to the end of the data and past it.
TEST(LbePayloadDecoding, InChunkDecodingLeavesTheReaderAsTheStepwisePath) {
    std::mt19937 random(2027);
    const std::vector<PayloadFormat> formats = Formats();
    int runs = 0;
    for (const PayloadFormat& format : formats) {
        for (int variant = 0; variant < 12; ++variant, ++runs) {
            BitWriter w;
            const bool garbage = variant % 6 == 5;
            if (garbage) {
                // Arbitrary bytes, mostly 1 bits: long runs and runs past
                // the pass are likely.
                for (int b = 0; b < 2000; ++b) {
                    w.Put((random() | random()) & 0xFF, 8);
                }
            } else {
                const bool badRuns = variant % 3 == 1;
                for (int payload = 0; payload < 60; ++payload) {
                    PutPass(w, random, 256, format.lumaLiteralBits, format.lumaLongRunBits,
                            badRuns);
                    PutPass(w, random, format.chromaSamples, format.chromaLiteralBits,
                            format.chromaLongRunBits, badRuns);
                }
            }
            w.AlignToByte();
            const std::vector<uint8_t> bytes = w.Bytes();
            const std::vector<uint64_t> chunks =
                variant % 4 == 0   ? std::vector<uint64_t>{bytes.size()}
                : variant % 4 == 1 ? std::vector<uint64_t>{1 + random() % 700, 1 + random() % 40}
                : variant % 4 == 2 ? std::vector<uint64_t>{577, 1, 9, 584}
                                   : std::vector<uint64_t>{1 + random() % 9};
            ChunkedStreambuffer fastSource(bytes, chunks);
            ChunkedStreambuffer stepSource(bytes, chunks);
            BitStreamReader fastReader(&fastSource, 0, 0, 0, 0);
            BitStreamReader stepReader(&stepSource, 0, 0, 0, 0);
            // A first field of 1 to 7 bits leaves that many reserve bits
            // short of a byte; a 16-bit field with bits put back leaves
            // look-ahead bits.
            const uint32_t lead = variant % 8;
            if (lead != 0) {
                fastReader.Receive(lead);
                stepReader.Receive(lead);
            }
            if (variant % 5 == 2) {
                const uint32_t window = fastReader.Receive(16);
                stepReader.Receive(16);
                fastReader.StallStreamBits(window, 5);
                stepReader.StallStreamBits(window, 5);
            }
            for (int payload = 0;; ++payload) {
                const Outcome step = DecodeOne(false, stepReader, stepSource, format);
                const Outcome fast = DecodeOne(true, fastReader, fastSource, format);
                ASSERT_TRUE(fast == step) << "run " << runs << " payload " << payload << ": "
                                          << fast.error << " / " << step.error;
                if (step.error == "Stream has no more bytes!") {
                    break;
                }
                ASSERT_LT(payload, 100000);
            }
        }
    }
}

// A handed-off macroblock's reader starts with words copied from the
// decoder's reader (look-ahead bits too), over a copy of the record's bytes
// followed by zeros that it serves and the slack that only wide loads may
// touch (here junk, which must never show, and the end of the allocation).
// DecodeSamples leaves everything there as the stepwise path does too, for
// payloads that run into the zeros and past them included.
TEST(LbePayloadDecoding, JobCopiesWithTheirSlack) {
    std::mt19937 random(2029);
    for (const PayloadFormat& format : Formats()) {
        for (int run = 0; run < 60; ++run) {
            BitWriter w;
            const bool badRuns = run % 3 == 1;
            // Payloads of two rest-of-pass codes, shorter than the look-ahead
            // bits the reader may hold, among the others.
            for (int payload = 0; payload < 3; ++payload) {
                if (run % 4 == 3) {
                    quendix_test::PutLbeRun(w, true, LbeRunCode::RestOfPass, 0, 8);
                    quendix_test::PutLbeRun(w, false, LbeRunCode::RestOfPass, 0, 8);
                    continue;
                }
                PutPass(w, random, 256, format.lumaLiteralBits, format.lumaLongRunBits, badRuns);
                PutPass(w, random, format.chromaSamples, format.chromaLiteralBits,
                        format.chromaLongRunBits, badRuns);
            }
            w.AlignToByte();
            std::vector<uint8_t> bytes = w.Bytes();
            // Now and then a record cut short: the payload runs into the zeros.
            if (run % 5 == 4) {
                bytes.resize(bytes.size() / 2);
            }
            // No look-ahead bits (as the framing's Receive calls leave the
            // reader) or up to 16, and fewer than 8 reserve bits.
            const uint32_t bitCount = run % 2 == 0 ? 0 : random() % 17;
            const quendix_test::JobCopy copy =
                quendix_test::MakeJobCopy(bytes, bitCount, random() % 8, 4 + random() % 4);
            quendix_test::JobCopyReader fastJob(copy);
            quendix_test::JobCopyReader stepJob(copy);
            for (int payload = 0; payload < 4; ++payload) {
                const Outcome step = DecodeOne(false, stepJob.reader, stepJob.source, format);
                const Outcome fast = DecodeOne(true, fastJob.reader, fastJob.source, format,
                                               IImageDecoder::kJobCopySlack);
                ASSERT_TRUE(fast == step) << "run " << run << " payload " << payload << ": "
                                          << fast.error << " / " << step.error;
                if (!step.error.empty()) {
                    break;
                }
            }
        }
    }
}
