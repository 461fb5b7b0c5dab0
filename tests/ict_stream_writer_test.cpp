/*
 * Checks a test-side encoder of ICT picture updates against the decoder that reads them. The
 * encoder turns sample planes into bytes and reports the quantized levels it coded; the tests run
 * those bytes through the decoder's own block decoding and compare coefficients, DC predictors and
 * bits consumed with that report. Coverage widens from tables and block order, through single
 * macroblock payloads and update framing, to complete decodes whose planes must equal the
 * encoder's prediction. Both sides must use the same quality index and format, and the prediction
 * is built from what was coded, so EncodeUpdate has to run before Reconstruct.
 */
#include "tests/support/ict_stream_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "quendix2/bit_stream_reader.h"
#include "quendix2/image_decoder_exception.h"
#include "quendix2/image_decoder_ict.h"
#include "quendix2/image_decoder_renderer.h"
#include "quendix2/inverse_transform/inverse_ict_native.h"
#include "quendix2/istreambuffer.h"
#include "tests/support/chunked_streambuffer.h"
#include "tests/support/fixed_order_inverse_ict.h"
#include "tests/support/ict_table_decoder.h"
#include "tests/support/recording_logger.h"

using namespace Velmora::quendix;
using InverseTransform::InverseIct::IInverseIct;
using InverseTransform::InverseIct::InverseIctNative;
using quendix_test::BitWriter;
using quendix_test::FixedOrderInverseIct;
using quendix_test::IctBlockPlace;
using quendix_test::IctComponent;
using quendix_test::IctDcPredictors;
using quendix_test::IctLevels;
using quendix_test::IctPlanes;
using quendix_test::IctStreamWriter;

namespace {

// The decoder's block decoder and tables for a transform and quality index.
std::unique_ptr<ImageDecoderIct> MakeBlockDecoder(std::shared_ptr<IInverseIct> transform,
                                                  uint8_t qualityIndex) {
    // The transform is chosen by the caller because it dictates where the decoder stores each
    // coefficient; passing different orders exercises that mapping. The quality index then selects
    // the dequantization tables, and it must equal the writer's for coefficients to match.
    auto decoder = quendix_test::MakeIctTableDecoder(std::move(transform));
    decoder->SetQualityIndex(qualityIndex);
    return decoder;
}

// Gives the exact bit position of a reader that fetches ahead. Bytes taken, including those
// counted past the end of the data, are turned into bits, and the bits still held unread are
// subtracted. With 2 real bytes, 2 past the end and 22 bits still held, the result is 8 * 4 - 22 =
// 10.
uint64_t ConsumedBits(const StreambufferArray& stream, const BitStreamReader& reader) {
    return 8 * (stream.position + stream.pastEndCount) - (reader.bitCount + reader.reserveBits);
}

// Decodes one block with the component's tables; the coefficients must be
// exactly the levels times the writer's multipliers, at the transform's
// positions.
void ExpectBlockDecodes(ImageDecoderIct& decoder, BitStreamReader& reader, bool chroma,
                        int32_t& predictor, const IctLevels& levels,
                        const std::array<int32_t, 64>& multipliers) {
    alignas(32) int16_t coefficients[64];
    // A failed ASSERT returns from this helper alone, so the calling test carries on with its next
    // block and may report follow-on failures; the first one is the one to look at. The luma or
    // chroma choice has to be the same for all three tables, since the dequantizer and both lookup
    // tables belong together.
    ASSERT_TRUE(decoder.DecodeBlock(reader, coefficients, predictor,
                                    chroma ? decoder.dequantC : decoder.dequantY,
                                    chroma ? decoder.lutDcC.data() : decoder.lutDcY.data(),
                                    chroma ? decoder.lutAcC.data() : decoder.lutAcY.data()));
    // DecodeBlock updates the predictor in place to the block's absolute DC level. So levels[0] is
    // the absolute level as well, not the difference from the previous block, and a wrong
    // predictor carried in from an earlier block shows up here.
    EXPECT_EQ(predictor, levels[0]);
    const uint8_t* order = decoder.transform->GetCoefficientOrder();
    for (int n = 0; n < 64; ++n) {
        // The levels and multipliers are indexed by natural position n, while the decoder writes
        // to order[n], the place where its transform expects that coefficient. Comparing without
        // the mapping would hold for the identity order alone.
        ASSERT_EQ(coefficients[order[n]], quendix_test::IctDequantize(multipliers[n], levels[n]))
            << "natural index " << n;
    }
}

// Peak signal-to-noise ratio of the luma samples in dB, so a higher result means a closer match.
// Both planes must have the same non-zero size, as the length is taken from the first one. A mean
// squared error of 1 gives 10 * log10(65025), about 48.13 dB.
double LumaPsnr(const IctPlanes& a, const IctPlanes& b) {
    double sum = 0;
    for (size_t i = 0; i < a.y.size(); ++i) {
        const double d = static_cast<double>(a.y[i]) - b.y[i];
        sum += d * d;
    }
    const double mse = sum / static_cast<double>(a.y.size());
    // Identical planes would divide by zero, so they get a fixed 99 dB, which lies above every
    // threshold the tests use.
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

bool IsChroma(const IctBlockPlace& block) {
    return block.component != IctComponent::Y;
}

// Returns a reference so that the decoder's update of the predictor lands in the caller's struct
// and carries on to the next block of the same component. Y, Cb and Cr each keep their own value;
// the four luma blocks of a macroblock share one.
int32_t& PredictorOf(IctDcPredictors& p, IctComponent c) {
    return c == IctComponent::Y ? p.y : c == IctComponent::Cb ? p.cb : p.cr;
}

}  // namespace

TEST(IctStreamWriterTest, MultipliersAreTheDecodersAtEveryQualityIndex) {
    for (const auto& order : {quendix_test::IdentityOrder(), quendix_test::InterleavedOrder()}) {
        // One decoder is moved through all the indexes instead of being rebuilt, so the loop also
        // shows that SetQualityIndex fully replaces the tables of the previous index.
        auto decoder = MakeBlockDecoder(std::make_shared<FixedOrderInverseIct>(order), 0);
        for (uint8_t q = 0; q < 16; ++q) {
            decoder->SetQualityIndex(q);
            const auto luma = quendix_test::IctMultipliers(q, false);
            const auto chroma = quendix_test::IctMultipliers(q, true);
            for (int n = 0; n < 64; ++n) {
                // The decoder's tables are laid out in transform order and the writer's in natural
                // order, hence order[n] on one side only. The int{q} in the message keeps the
                // uint8_t from being printed as a character.
                ASSERT_EQ(luma[n], decoder->dequantY[order[n]]) << "index " << int{q} << " n " << n;
                ASSERT_EQ(chroma[n], decoder->dequantC[order[n]])
                    << "index " << int{q} << " n " << n;
            }
        }
    }
}

TEST(IctStreamWriterTest, BlockOrderOfEachFormat) {
    using C = IctComponent;
    // Indexed by format. The coordinates are sample offsets inside the component's own part of the
    // macroblock: chroma covers 8x8 samples in format 0, 8 wide by 16 high in format 1 and 16x16
    // in format 2, which gives 6, 8 and 12 blocks. The sequence is the order of the blocks in the
    // bitstream, so swapping two entries would pair levels with the wrong tables.
    const std::vector<std::vector<IctBlockPlace>> expected = {
        {{C::Y, 0, 0}, {C::Y, 8, 0}, {C::Y, 0, 8}, {C::Y, 8, 8}, {C::Cb, 0, 0}, {C::Cr, 0, 0}},
        {{C::Y, 0, 0},
         {C::Y, 8, 0},
         {C::Y, 0, 8},
         {C::Y, 8, 8},
         {C::Cb, 0, 0},
         {C::Cb, 0, 8},
         {C::Cr, 0, 0},
         {C::Cr, 0, 8}},
        {{C::Y, 0, 0},
         {C::Y, 8, 0},
         {C::Y, 0, 8},
         {C::Y, 8, 8},
         {C::Cb, 0, 0},
         {C::Cb, 8, 0},
         {C::Cb, 0, 8},
         {C::Cb, 8, 8},
         {C::Cr, 0, 0},
         {C::Cr, 8, 0},
         {C::Cr, 0, 8},
         {C::Cr, 8, 8}},
    };
    for (uint32_t format = 0; format < 3; ++format) {
        const auto blocks = quendix_test::IctMacroblockBlocks(format);
        // This has to be an ASSERT: the loop below indexes the expected list by the returned size,
        // and a longer result would read past its end.
        ASSERT_EQ(blocks.size(), expected[format].size());
        for (size_t b = 0; b < blocks.size(); ++b) {
            EXPECT_EQ(blocks[b].component, expected[format][b].component) << format << " " << b;
            EXPECT_EQ(blocks[b].x, expected[format][b].x) << format << " " << b;
            EXPECT_EQ(blocks[b].y, expected[format][b].y) << format << " " << b;
        }
    }
}

// Every macroblock payload decodes, block by block with fresh predictors, to
// exactly the levels the writer reports times the decoder's multipliers, and
// ends exactly where the payload ends; with both coefficient orders, every
// format, coarse to fine steps, and content from smooth to noise (the
// largest levels, ZRL runs, values at index 63).
TEST(IctStreamWriterTest, EveryBlockDecodesToItsLevels) {
    struct Content {
        const char* name;
        void (*fill)(IctPlanes&, uint32_t);
    };
    const Content contents[] = {{"natural", quendix_test::FillNatural},
                                {"random", quendix_test::FillRandom},
                                {"smooth", quendix_test::FillSmooth}};
    for (const auto& order : {quendix_test::IdentityOrder(), quendix_test::InterleavedOrder()}) {
        for (uint32_t format = 0; format < 3; ++format) {
            for (uint8_t q : {0, 7, 15}) {
                for (const Content& content : contents) {
                    SCOPED_TRACE(testing::Message()
                                 << "format " << format << " q " << int{q} << " " << content.name);
                    auto decoder =
                        MakeBlockDecoder(std::make_shared<FixedOrderInverseIct>(order), q);
                    // 48x32 samples make 3 by 2 macroblocks, so each combination of order, format,
                    // index and content encodes six payloads.
                    IctPlanes planes = quendix_test::MakeIctPlanes(48, 32, format);
                    content.fill(planes, 3);
                    const IctStreamWriter writer(1, format, q);
                    const auto blocks = quendix_test::IctMacroblockBlocks(format);
                    for (uint32_t py = 0; py < planes.height; py += 16) {
                        for (uint32_t px = 0; px < planes.width; px += 16) {
                            // Fresh predictors for the writer here and for the decoder below make
                            // each payload decodable on its own, whatever the update-level
                            // predictor rule of the version would be.
                            IctDcPredictors predictors;
                            std::vector<IctLevels> levels;
                            const BitWriter payload =
                                writer.EncodeMacroblock(planes, px, py, predictors, &levels);
                            ASSERT_EQ(levels.size(), blocks.size());
                            StreambufferArray stream(nullptr, payload.Bytes().data(),
                                                     payload.Bytes().size());
                            BitStreamReader reader(&stream, 0, 0, 0, 0);
                            IctDcPredictors decoded;
                            for (size_t b = 0; b < blocks.size(); ++b) {
                                const bool chroma = IsChroma(blocks[b]);
                                ExpectBlockDecodes(
                                    *decoder, reader, chroma,
                                    PredictorOf(decoded, blocks[b].component), levels[b],
                                    chroma ? writer.MultipliersC() : writer.MultipliersY());
                            }
                            // Compared in bits, not bytes, because a payload may end inside a
                            // byte; the fill bits up to the byte boundary belong to Bytes() but
                            // not to BitCount().
                            EXPECT_EQ(ConsumedBits(stream, reader), payload.BitCount());
                            // The writer leaves its predictors at the last DC level of each
                            // component. If these agreed by block but not here, the next
                            // macroblock of a carried sequence would start from a wrong DC.
                            EXPECT_EQ(decoded.y, predictors.y);
                            EXPECT_EQ(decoded.cb, predictors.cb);
                            EXPECT_EQ(decoded.cr, predictors.cr);
                        }
                    }
                }
            }
        }
    }
}

// Reads the updates the writer builds the way the decoder's walk does (skip
// runs, version-2 length fields and padding, the DC predictor rule of each
// format and version) and checks what it finds against the coded mask and
// the levels the writer reports.
TEST(IctStreamWriterTest, UpdatesFrameTheCodedMacroblocks) {
    const uint32_t width = 160;
    const uint32_t height = 128;  // 80 macroblocks
    const size_t count = (width / 16) * (height / 16);
    // Runs of 0, 1, 2, 65 (the long code) and a trailing run of 2.
    std::vector<uint8_t> coded(count, 1);
    // With 80 macroblocks the mask skips index 1, then 4 and 5, then 10 to 74, then 78 and 79. The
    // run of 65 matters because the short code has 6 bits and stops at 63.
    coded[1] = 0;
    coded[4] = coded[5] = 0;
    std::fill(coded.begin() + 10, coded.begin() + 75, 0);
    coded[count - 1] = coded[count - 2] = 0;
    // The index must be one that is coded, since a skipped macroblock has no record and so no
    // length field to override.
    const size_t shortRecord = 7;  // given a length field of 1 in version 2

    for (uint32_t version : {0u, 1u, 2u, 3u}) {
        for (uint32_t format = 0; format < 3; ++format) {
            for (bool endCode : {true, false}) {
                SCOPED_TRACE(testing::Message() << "version " << version << " format " << format
                                                << " endCode " << endCode);
                IctPlanes planes = quendix_test::MakeIctPlanes(width, height, format);
                quendix_test::FillNatural(planes, 5);
                IctStreamWriter writer(version, format, 9);
                const std::vector<uint8_t> bytes = writer.EncodeUpdate(
                    planes, coded, endCode, quendix_test::LengthFieldFor(shortRecord, 1));
                ASSERT_EQ(writer.CodedLevels().size(), count);

                auto decoder = MakeBlockDecoder(
                    std::make_shared<FixedOrderInverseIct>(quendix_test::IdentityOrder()), 9);
                const auto blocks = quendix_test::IctMacroblockBlocks(format);
                StreambufferArray stream(nullptr, bytes.data(), bytes.size());
                BitStreamReader reader(&stream, 0, 0, 0, 0);
                const uint32_t runBits = version == 0 ? 14 : 16;
                const uint32_t endValue = version == 0 ? 0x3FFF : 0xFFFF;
                // Reads one skip run. A 0 bit means no skip, 10 is followed by a 6-bit run, and 11
                // by a run of 14 bits in version 0 or 16 bits otherwise, with all ones standing
                // for the end code. The signed 64-bit result leaves -1 free for the end code. A
                // run of 65 in version 1 takes 2 + 16 = 18 bits.
                const auto readRun = [&]() -> int64_t {
                    if (reader.Receive(1) == 0) {
                        return 0;
                    }
                    if (reader.Receive(1) == 0) {
                        return reader.Receive(6);
                    }
                    const uint32_t v = reader.Receive(runBits);
                    return v == endValue ? int64_t{-1} : int64_t{v};
                };
                // DC predictors run on from one coded macroblock to the next in this single
                // combination; elsewhere each macroblock starts anew. Skipped macroblocks leave
                // the carried values as they are.
                const bool carry = format == 0 && version == 0;
                IctDcPredictors predictors;
                uint64_t recordStart = 0;
                int64_t run = readRun();
                bool ended = false;
                for (size_t i = 0; i < count; ++i) {
                    if (run < 0) {
                        ended = true;
                        EXPECT_EQ(coded[i], 0) << "macroblock " << i << " not reached";
                        continue;
                    }
                    if (run > 0) {
                        EXPECT_EQ(coded[i], 0) << "macroblock " << i << " skipped";
                        EXPECT_TRUE(writer.CodedLevels()[i].empty());
                        // When the run reaches 0 the next macroblock is coded and no new run is
                        // read before it. For index 1 the run is 1: it is skipped, the run drops
                        // to 0, and index 2 goes straight to its record.
                        --run;
                        continue;
                    }
                    ASSERT_EQ(coded[i], 1) << "macroblock " << i << " coded";
                    const std::vector<IctLevels>& levels = writer.CodedLevels()[i];
                    ASSERT_EQ(levels.size(), blocks.size());
                    uint32_t mcuBytes = 0;
                    if (version == 2) {
                        // The flag bit picks the width of the length: 7 bits, up to 127 bytes, or
                        // 10 bits, up to 1023. The walk only records the value and never uses it
                        // to advance, so the false length of the short record does not disturb the
                        // macroblocks after it.
                        mcuBytes = reader.Receive(1) ? reader.Receive(10) : reader.Receive(7);
                    }
                    if (!carry) {
                        predictors = IctDcPredictors{};
                    }
                    for (size_t b = 0; b < blocks.size(); ++b) {
                        const bool chroma = IsChroma(blocks[b]);
                        ExpectBlockDecodes(*decoder, reader, chroma,
                                           PredictorOf(predictors, blocks[b].component), levels[b],
                                           chroma ? writer.MultipliersC() : writer.MultipliersY());
                    }
                    if (version == 2) {
                        // The stream hands out whole bytes, so the unread bits modulo 8 are the
                        // distance to the next byte boundary. After 13 bits out of 32 fetched, 19
                        // remain, 19 % 8 = 3, and 13 + 3 = 16 is aligned.
                        const uint32_t k = (reader.bitCount + reader.reserveBits) % 8;
                        if (k > 0) {
                            EXPECT_EQ(reader.Receive(k), 0u) << "padding of macroblock " << i;
                        }
                        const uint64_t end = ConsumedBits(stream, reader);
                        ASSERT_EQ(end % 8, 0u);
                        // A record starts at its run code, not at the length field: recordStart is
                        // the end of the previous padding, and the next run is read after that
                        // point. The length therefore counts the run code, the field itself, the
                        // blocks and the padding.
                        const uint64_t recordBytes = (end - recordStart) / 8;
                        EXPECT_EQ(mcuBytes, i == shortRecord ? 1u : recordBytes)
                            << "length field of macroblock " << i;
                        recordStart = end;
                    }
                    run = readRun();
                }
                EXPECT_EQ(ended, endCode);
                // The stream ends with the last code the walk reads: the end
                // code, or the run that reaches past the last macroblock.
                EXPECT_EQ((ConsumedBits(stream, reader) + 7) / 8, bytes.size());
            }
        }
    }
}

// The fault emitters make the block decoder refuse the block, and the
// plain block emitter places values where the runs say.
TEST(IctStreamWriterTest, BlockEmitters) {
    auto decoder =
        MakeBlockDecoder(std::make_shared<FixedOrderInverseIct>(quendix_test::IdentityOrder()), 11);
    struct Case {
        const char* name;
        bool chroma;
        void (*emit)(BitWriter&, bool);
        bool valid;
        int lastIndex;  // zig-zag index of the last value, -1 for none
    };
    // Each pair given to PutIctBlock is a zero run and a value, with the zig-zag index starting at
    // 1 after the DC. {62, -5} lands on 1 + 62 = 63. {0, 1} lands on 1, and {33, 700} then on 2 +
    // 33 = 35, a run too long for one code, so two runs of 16 zeros precede a run of 1. {62, 1},
    // {0, 1} would put the second value on 64, outside the block.
    const Case cases[] = {
        {"luma DC symbol 12", false,
         [](BitWriter& w, bool) { quendix_test::PutIctInvalidLumaDc(w); }, false, -1},
        {"luma run past 63", false, quendix_test::PutIctRunPast63, false, -1},
        {"chroma run past 63", true, quendix_test::PutIctRunPast63, false, -1},
        {"value at 63 and EOB", false,
         [](BitWriter& w, bool chroma) {
             quendix_test::PutIctBlock(w, chroma, 3, {{62, -5}});
         },
         true, 63},
        {"ZRL runs then a value", true,
         [](BitWriter& w, bool chroma) {
             quendix_test::PutIctBlock(w, chroma, -2, {{0, 1}, {33, 700}});
         },
         true, 35},
        {"run to 64", true,
         [](BitWriter& w, bool chroma) {
             quendix_test::PutIctBlock(w, chroma, 0, {{62, 1}, {0, 1}});
         },
         false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitWriter w;
        c.emit(w, c.chroma);
        StreambufferArray stream(nullptr, w.Bytes().data(), w.Bytes().size());
        BitStreamReader reader(&stream, 0, 0, 0, 0);
        alignas(32) int16_t coefficients[64];
        int32_t predictor = 0;
        const bool ok = decoder->DecodeBlock(
            reader, coefficients, predictor, c.chroma ? decoder->dequantC : decoder->dequantY,
            c.chroma ? decoder->lutDcC.data() : decoder->lutDcY.data(),
            c.chroma ? decoder->lutAcC.data() : decoder->lutAcY.data());
        EXPECT_EQ(ok, c.valid);
        if (c.valid) {
            // The position and contents are checked for accepted blocks only. A refused block may
            // stop at any bit, and its lastIndex of -1 must not be used as an index.
            EXPECT_EQ(ConsumedBits(stream, reader), w.BitCount());
            // zigzagOrder gives the natural position, which is also the storage position only
            // because this decoder was built with the identity order.
            EXPECT_NE(coefficients[zigzagOrder[c.lastIndex]], 0);
            for (int k = c.lastIndex + 1; k < 64; ++k) {
                EXPECT_EQ(coefficients[zigzagOrder[k]], 0) << "index " << k;
            }
        }
    }
    BitWriter symbol12;
    quendix_test::PutIctInvalidLumaDc(symbol12);
    EXPECT_EQ(symbol12.BitCount(), 10u);
    // The ten bits are nine ones and a zero; the six zero bits after them fill the second byte.
    EXPECT_EQ(symbol12.Bytes(), (std::vector<uint8_t>{0xFF, 0x80}));
    EXPECT_EQ(quendix_test::Truncated({1, 2, 3, 4}, 2), (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(quendix_test::Truncated({1, 2}, 5), (std::vector<uint8_t>{1, 2}));
}

// The forward transform approximately inverts the decoder's: decoding what
// was coded with the plain transform comes close to the source at fine
// steps, and closer the finer the step.
TEST(IctStreamWriterTest, ReconstructionIsCloseAtFineSteps) {
    quendix_test::RecordingLogger logger;
    InverseIctNative transform(&logger);
    struct Case {
        uint32_t quality;
        double minPsnr;
    };
    // In terms of mean squared error the limits are about 82, 41 and 10. The further demand of 2
    // dB over the previous index means the error must shrink by a factor of about 1.6 at each
    // entry, so the cases have to stay sorted by rising quality.
    const Case cases[] = {{7, 29.0}, {11, 32.0}, {15, 38.0}};
    for (uint32_t format = 0; format < 3; ++format) {
        double previous = 0;
        for (const Case& c : cases) {
            IctPlanes planes = quendix_test::MakeIctPlanes(256, 128, format);
            quendix_test::FillNatural(planes, 2);
            IctStreamWriter writer(1, format, c.quality);
            // The returned bytes are not needed, but the call is: it leaves behind the coded
            // levels that Reconstruct dequantizes and transforms.
            writer.EncodeUpdate(planes);
            IctPlanes decoded = quendix_test::MakeIctPlanes(256, 128, format);
            writer.Reconstruct(decoded, transform);
            const double psnr = LumaPsnr(planes, decoded);
            std::printf("format %u quality %u: luma PSNR %.2f dB\n", format, c.quality, psnr);
            EXPECT_GT(psnr, c.minPsnr) << "format " << format << " quality " << c.quality;
            EXPECT_GT(psnr, previous + 2.0);
            previous = psnr;
        }
    }
    // Smooth content comes back within a step or two at the finest step.
    for (uint32_t format = 0; format < 3; ++format) {
        IctPlanes planes = quendix_test::MakeIctPlanes(256, 128, format);
        quendix_test::FillSmooth(planes, 2);
        IctStreamWriter writer(1, format, 15);
        writer.EncodeUpdate(planes);
        IctPlanes decoded = quendix_test::MakeIctPlanes(256, 128, format);
        writer.Reconstruct(decoded, transform);
        // 48 dB corresponds to a mean squared error of about 1.03, so on average samples may be
        // off by roughly one.
        EXPECT_GT(LumaPsnr(planes, decoded), 48.0) << "format " << format;
    }
    // Flat samples of every value come back exactly at the finest step.
    for (uint32_t value : {0u, 1u, 127u, 128u, 200u, 255u}) {
        IctPlanes planes = quendix_test::MakeIctPlanes(16, 16, 2);
        std::fill(planes.y.begin(), planes.y.end(), static_cast<uint8_t>(value));
        // Cb gets the mirrored value, such as 255 against 0, so a mix-up of Cb with either other
        // plane breaks the exact comparison. Format 2 is used with a single 16x16 macroblock.
        std::fill(planes.cb.begin(), planes.cb.end(), static_cast<uint8_t>(255 - value));
        std::fill(planes.cr.begin(), planes.cr.end(), static_cast<uint8_t>(value));
        IctStreamWriter writer(2, 2, 15);
        writer.EncodeUpdate(planes);
        IctPlanes decoded = quendix_test::MakeIctPlanes(16, 16, 2);
        writer.Reconstruct(decoded, transform);
        EXPECT_EQ(decoded.y, planes.y) << value;
        EXPECT_EQ(decoded.cb, planes.cb) << value;
        EXPECT_EQ(decoded.cr, planes.cr) << value;
    }
}

// A full-HD 4:2:0 natural picture at quality index 7 codes to as many bits
// per pixel as photographs do.
TEST(IctStreamWriterTest, NaturalPictureCodesLikeAPhotograph) {
    IctPlanes planes = quendix_test::MakeIctPlanes(1920, 1088, 0);
    quendix_test::FillNatural(planes, 1);
    IctStreamWriter writer(2, 0, 7);
    const std::vector<uint8_t> bytes = writer.EncodeUpdate(planes);
    // All coded bytes, chroma and framing included, are divided by the number of luma pixels. For
    // these 2088960 pixels the accepted range is about 183 to 261 kilobytes. The height of 1088 is
    // 68 whole macroblocks.
    const double bitsPerPixel = 8.0 * static_cast<double>(bytes.size()) / (1920.0 * 1088.0);
    std::printf("1920x1088 4:2:0 natural, quality 7: %zu bytes, %.3f bits per pixel\n",
                bytes.size(), bitsPerPixel);
    EXPECT_GT(bitsPerPixel, 0.7);
    EXPECT_LT(bitsPerPixel, 1.0);
}

// The full decoder, fed the writer's updates, produces exactly the samples
// the writer predicts from what it coded, in every format and version, on
// the calling thread and with a pool; and the fault helpers make it refuse
// the update.
TEST(IctStreamWriterTest, DecoderReproducesTheWritersPrediction) {
    const uint16_t width = 64;
    const uint16_t height = 48;
    quendix_test::RecordingLogger logger;
    auto transform = std::make_shared<InverseIctNative>(&logger);
    ImageDecoderRenderer renderer(&logger);
    // One 32-bit pixel per sample position serves as the renderer's target and must outlive the
    // decodes. Its contents are not compared; the checks look at the decoder's planes, before any
    // color conversion.
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
    for (uint32_t version : {0u, 1u, 2u}) {
        for (uint32_t format = 0; format < 3; ++format) {
            for (uint64_t threads : {0u, 4u}) {
                SCOPED_TRACE(testing::Message() << "version " << version << " format " << format
                                                << " threads " << threads);
                // Declared before the decoder, which holds a pointer to it, so that it is
                // destroyed after the decoder.
                quendix_test::ChunkedStreambuffer source({}, 1, &logger);
                ImageDecoderIct decoder(&renderer, &source, &logger, threads, version, format,
                                        transform);
                decoder.SetFrameSize(width, height);
                renderer.SetFrameGeometry(width, height, true);
                renderer.SetFrameBuffer(pixels.data());
                // Turns a decode into a string that can be compared: empty on success, otherwise
                // the exception's text. The quality index 9 passed to Decode has to equal the one
                // given to the writer below.
                const auto decode = [&](const std::vector<uint8_t>& bytes) -> std::string {
                    source.Load(bytes);
                    try {
                        decoder.Decode(9, 0, 0, 0, width, height);
                    } catch (const ImageDecoderException& e) {
                        return e.what();
                    }
                    return "";
                };

                IctPlanes planes = quendix_test::MakeIctPlanes(width, height, format);
                quendix_test::FillNatural(planes, 4);
                IctStreamWriter writer(version, format, 9);
                ASSERT_EQ(decode(writer.EncodeUpdate(planes)), "");
                IctPlanes expected = quendix_test::MakeIctPlanes(width, height, format);
                writer.Reconstruct(expected, *transform);
                const size_t chromaSize = expected.cb.size();
                // The planes are copied as one contiguous run and compared before the faulty
                // updates further down are decoded, as those go through the same decoder. The
                // chroma length comes from the expected plane because it depends on the format.
                EXPECT_EQ(
                    std::vector<uint8_t>(decoder.YPlane(), decoder.YPlane() + planes.y.size()),
                    expected.y);
                EXPECT_EQ(std::vector<uint8_t>(decoder.CbPlane(), decoder.CbPlane() + chromaSize),
                          expected.cb);
                EXPECT_EQ(std::vector<uint8_t>(decoder.CrPlane(), decoder.CrPlane() + chromaSize),
                          expected.cr);

                const std::vector<uint8_t> whole = writer.EncodeUpdate(planes);
                EXPECT_EQ(decode(quendix_test::Truncated(whole, whole.size() / 2)),
                          "Stream has no more bytes!");
                if (version == 2 && threads != 0) {
                    // The twelve ones mark all 4 by 3 macroblocks as coded, and macroblock 5
                    // claims a length of 1 byte. The other versions carry no length field, and the
                    // refusal is asserted only for decoding with a pool.
                    EXPECT_EQ(decode(writer.EncodeUpdate(planes, std::vector<uint8_t>(12, 1), true,
                                                         quendix_test::LengthFieldFor(5, 1))),
                              "StreamError");
                }
                for (int fault = 0; fault < 2; ++fault) {
                    quendix_test::UpdateStreamWriter update(version);
                    // The payload holds just one bad block instead of a full macroblock. That is
                    // enough, as the first block is luma in every format and the decoder refuses
                    // it before it needs the rest.
                    BitWriter payload;
                    if (fault == 0) {
                        quendix_test::PutIctInvalidLumaDc(payload);
                    } else {
                        quendix_test::PutIctRunPast63(payload, false);
                    }
                    update.Coded(payload);
                    update.End();
                    EXPECT_EQ(decode(update.Bytes()), "StreamError") << "fault " << fault;
                }
            }
        }
    }
}
