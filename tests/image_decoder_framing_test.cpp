#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "quendix2/iimage_decoder.h"
#include "quendix2/image_decoder_exception.h"
#include "quendix2/istreambuffer.h"
#include "tests/support/bit_writer.h"
#include "tests/support/chunked_streambuffer.h"
#include "tests/support/recording_logger.h"
#include "tests/support/update_stream_writer.h"

namespace {

using quendix_test::BitWriter;
using quendix_test::ChunkedStreambuffer;
using quendix_test::RecordingLogger;
using quendix_test::RecordOptions;
using quendix_test::RunForm;
using quendix_test::UpdateStreamWriter;
using Velmora::corvath::ThreadPool;
using Velmora::quendix::BitStreamReader;
using Velmora::quendix::IImageDecoder;
using Velmora::quendix::ImageDecoderException;
using Velmora::quendix::MacroblockSite;
using Velmora::quendix::StreambufferArray;

const char kNoMoreBytes[] = "Stream has no more bytes!";

// A fault that is not the decoders' own, which counts the objects of it that
// still exist, so that a test can see whether a recorded fault was let go.
struct TrackedFault {
    TrackedFault() { ++alive; }
    TrackedFault(const TrackedFault&) { ++alive; }
    ~TrackedFault() { --alive; }
    static std::atomic<int> alive;
};
std::atomic<int> TrackedFault::alive{0};

// A codec whose payload is just enough to test the framing on its own: a
// 4-bit value (15 is a data fault, "TestFault"; trackedFaultValue, when set,
// raises a TrackedFault), an 8-bit count k and k filler bytes. It may then look ahead peekBits
// bits, as a table-driven codec does.
class FramingCodec : public IImageDecoder {
public:
    FramingCodec(Velmora::quendix::IStreambuffer* stream, Velmora::quendix::ILogger* logger,
                 uint32_t version, uint64_t threadCount = 0)
        : IImageDecoder(nullptr, stream, logger, version, 0) {
        if (threadCount != 0) {
            CreatePool(threadCount);
        }
    }
    ~FramingCodec() override { StopPool(); }

    int64_t DecodeRectangle(uint32_t, uint32_t, uint16_t x, uint16_t y, uint16_t width,
                            uint16_t height) override {
        return WalkUpdate(x, y, width, height);
    }

    // Jobs wait for the gate; the first macroblock decoded on the calling
    // thread opens it when openGateInline is set.
    void CloseGate() {
        std::lock_guard<std::mutex> lock(gateMutex);
        gateOpen = false;
        openGateInline = true;
    }

    size_t StagingSize() const { return staging.size(); }
    size_t StagingUsed() const { return stagingUsed; }

    std::vector<int> values;  // per macroblock of the rectangle
    std::vector<std::vector<uint8_t>> drawnMasks;
    uint32_t heldBitsAtDraw = 0;
    // The four reader words, and the bytes of the chunk not yet taken, when
    // the update was drawn.
    std::vector<uint32_t> wordsAtDraw;
    uint64_t chunkLeftAtDraw = 0;
    uint32_t peekBits = 0;
    int trackedFaultValue = -1;   // a job's payload of this value raises a TrackedFault
    std::atomic<int> jobsRun{0};  // handed-off macroblocks decoded by jobs

protected:
    static int ReadPayload(BitStreamReader& reader, uint32_t peek) {
        const int value = static_cast<int>(reader.Receive(4));
        for (uint32_t k = reader.Receive(8); k > 0; --k) {
            reader.Receive(8);
        }
        if (peek != 0) {
            reader.Fill(peek);
        }
        if (value == 15) {
            throw ImageDecoderException("TestFault");
        }
        return value;
    }

    void DecodePayload(BitStreamReader& reader, const MacroblockSite& site,
                       uint32_t slot) override {
        if (slot == CallingThreadSlot()) {
            EXPECT_EQ(&reader, static_cast<BitStreamReader*>(this));
            values[site.index] = ReadPayload(*this, peekBits);
            if (openGateInline) {
                std::lock_guard<std::mutex> lock(gateMutex);
                gateOpen = true;
                gateChanged.notify_all();
            }
            return;
        }
        // A worker's slot, or the calling thread's helper slot once its walk
        // is done.
        EXPECT_TRUE(slot < CallingThreadSlot() || slot == HelperSlot()) << slot;
        ++jobsRun;
        {
            std::unique_lock<std::mutex> lock(gateMutex);
            gateChanged.wait(lock, [this] { return gateOpen; });
        }
        values[site.index] = ReadPayload(reader, peekBits);
        if (values[site.index] == trackedFaultValue) {
            throw TrackedFault();
        }
    }

    void DrawUpdate(uint16_t, uint16_t, uint16_t width, uint16_t height,
                    const uint8_t* skipMask) override {
        drawnMasks.emplace_back(skipMask, skipMask + (static_cast<size_t>(width) * height >> 8));
        heldBitsAtDraw = bitCount + reserveBits;
        wordsAtDraw = {bitBuffer, bitCount, reserve, reserveBits};
        chunkLeftAtDraw = stream->filled - stream->position;
    }

    void ReleasePlanes() override { values.clear(); }
    void AllocatePlanes(size_t pixelCount, size_t) override { values.assign(pixelCount / 256, -1); }

private:
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool gateOpen = true;
    bool openGateInline = false;
};

BitWriter Payload(uint32_t value, uint32_t fillerBytes = 0) {
    BitWriter payload;
    payload.Put(value, 4);
    payload.Put(fillerBytes, 8);
    for (uint32_t i = 0; i < fillerBytes; ++i) {
        payload.Put(0xA5, 8);
    }
    return payload;
}

// A codec over its own copy of an update, with a frame allocated.
struct FramingSetup {
    FramingSetup(std::vector<uint8_t> data, uint32_t version, uint16_t frameWidth,
                 uint16_t frameHeight, uint64_t threads = 0)
        : bytes(std::move(data)),
          source(&logger, bytes.data(), bytes.size()),
          codec(&source, &logger, version, threads) {
        codec.SetFrameSize(frameWidth, frameHeight);
    }

    RecordingLogger logger;
    std::vector<uint8_t> bytes;
    StreambufferArray source;
    FramingCodec codec;
};

struct Outcome {
    int64_t result = 0;
    std::string error;  // the ImageDecoderException's message, empty on success
};

Outcome DecodeUpdate(FramingCodec& codec, uint16_t x, uint16_t y, uint16_t width, uint16_t height) {
    Outcome outcome;
    try {
        outcome.result = codec.Decode(0, 0, x, y, width, height);
    } catch (const ImageDecoderException& e) {
        outcome.error = e.what();
    }
    return outcome;
}

RecordOptions WithForm(RunForm form) {
    RecordOptions options;
    options.runForm = form;
    return options;
}

RecordOptions WithLength(uint32_t mcuBytes) {
    RecordOptions options;
    options.mcuBytes = mcuBytes;
    return options;
}

RecordOptions WithLongLengthField() {
    RecordOptions options;
    options.longLengthForm = true;
    return options;
}

std::vector<uint8_t> Mask(const std::string& pattern) {
    std::vector<uint8_t> mask;
    for (char c : pattern) {
        mask.push_back(c == '1' ? 1 : 0);
    }
    return mask;
}

int64_t Rect(uint16_t p1, uint16_t p2, uint16_t p3, uint16_t p4) {
    return static_cast<int64_t>((static_cast<uint64_t>(p1) << 48) |
                                (static_cast<uint64_t>(p2) << 32) |
                                (static_cast<uint64_t>(p3) << 16) | p4);
}

class FramingTest : public ::testing::TestWithParam<uint32_t> {
protected:
    RecordingLogger logger;
};

INSTANTIATE_TEST_SUITE_P(Versions, FramingTest, ::testing::Values(0u, 1u, 2u));

TEST_P(FramingTest, FirstCodeEndingTheUpdateCodesNothingAndReadsNoFurther) {
    const uint32_t version = GetParam();
    UpdateStreamWriter writer(version);
    writer.End();
    BitWriter& out = writer.Writer();
    out.Put(0, 1);  // would be a coded macroblock if it were read
    out.Put(0xFFFFFF, 24);
    FramingSetup setup(writer.Bytes(), version, 48, 32);
    FramingCodec& codec = setup.codec;

    const Outcome outcome = DecodeUpdate(codec, 16, 16, 48, 32);
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.result, 0);
    ASSERT_EQ(codec.drawnMasks.size(), 1u);
    EXPECT_EQ(codec.drawnMasks[0], Mask("111111"));
    const uint64_t codeBits = version == 0 ? 16 : 18;
    EXPECT_EQ(setup.source.position, (codeBits + 7) / 8);
    EXPECT_EQ(codec.values, std::vector<int>(6, -1));
}

TEST_P(FramingTest, EmptyRectangleStillReadsTheFirstCodeAndDraws) {
    const uint32_t version = GetParam();
    const std::pair<uint16_t, uint16_t> sizes[] = {{0, 16}, {16, 0}, {0, 0}};
    for (const auto& size : sizes) {
        std::vector<uint8_t> bytes = {0x00, 0x00, 0x00};
        StreambufferArray source(&logger, bytes.data(), bytes.size());
        FramingCodec codec(&source, &logger, version);
        codec.SetFrameSize(16, 16);
        const Outcome outcome = DecodeUpdate(codec, 0, 0, size.first, size.second);
        EXPECT_EQ(outcome.error, "");
        EXPECT_EQ(outcome.result, 0);
        ASSERT_EQ(codec.drawnMasks.size(), 1u);
        EXPECT_TRUE(codec.drawnMasks[0].empty());
        EXPECT_EQ(source.position, 1u) << "the one code was read";
    }
}

TEST_P(FramingTest, EveryMacroblockCodedWithTheDataEndingAfterTheLast) {
    const uint32_t version = GetParam();
    UpdateStreamWriter writer(version);
    for (uint32_t i = 0; i < 6; ++i) {
        writer.Coded(Payload(i + 1, i % 2));
    }
    FramingSetup setup(writer.Bytes(), version, 48, 32);
    FramingCodec& codec = setup.codec;

    const Outcome outcome = DecodeUpdate(codec, 100, 200, 48, 32);
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.result, Rect(100, 200, 148, 232));
    EXPECT_EQ(codec.values, (std::vector<int>{1, 2, 3, 4, 5, 6}));
    ASSERT_EQ(codec.drawnMasks.size(), 1u);
    EXPECT_EQ(codec.drawnMasks[0], Mask("000000"));
}

TEST_P(FramingTest, RunsCarryAcrossRowsAndMayOverrunTheRectangle) {
    const uint32_t version = GetParam();
    struct Case {
        const char* name;
        std::function<void(UpdateStreamWriter&)> write;
        std::string mask;  // 3 x 2 macroblocks
        int64_t result;
    };
    const Case cases[] = {
        {"run crossing a row",
         [](UpdateStreamWriter& w) {
             w.Skip(2);
             w.Coded(Payload(1));
             w.Skip(2);
             w.Coded(Payload(2));
         },
         "110110", Rect(32, 0, 16, 32)},
        {"run past the end after the last coded",
         [](UpdateStreamWriter& w) {
             w.Skip(1);
             w.Coded(Payload(1));
             w.Skip(40);
             w.Run();
         },
         "101111", Rect(16, 0, 16, 16)},
        {"end value after a coded macroblock",
         [](UpdateStreamWriter& w) {
             w.Coded(Payload(1));
             w.End();
         },
         "011111", Rect(0, 0, 16, 16)},
        {"run past the end at once",
         [](UpdateStreamWriter& w) {
             w.Skip(7);
             w.Run();
         },
         "111111", 0},
    };
    for (const Case& c : cases) {
        UpdateStreamWriter writer(version);
        c.write(writer);
        FramingSetup setup(writer.Bytes(), version, 48, 32);
        FramingCodec& codec = setup.codec;
        const Outcome outcome = DecodeUpdate(codec, 0, 0, 48, 32);
        EXPECT_EQ(outcome.error, "") << c.name;
        EXPECT_EQ(outcome.result, c.result) << c.name;
        ASSERT_EQ(codec.drawnMasks.size(), 1u) << c.name;
        EXPECT_EQ(codec.drawnMasks[0], Mask(c.mask)) << c.name;
    }
}

TEST_P(FramingTest, EveryFormOfTheSkipRunCode) {
    const uint32_t version = GetParam();
    // Runs of 0 in all three forms, then runs of 5 in the short and the long
    // form: 3 coded, 5 skipped, 1 coded, 5 skipped, 1 coded (15 macroblocks).
    UpdateStreamWriter writer(version);
    writer.Coded(Payload(1), WithForm(RunForm::Zero));
    writer.Coded(Payload(2), WithForm(RunForm::Short));
    writer.Coded(Payload(3), WithForm(RunForm::Long));
    writer.Skip(5);
    writer.Coded(Payload(4), WithForm(RunForm::Short));
    writer.Skip(5);
    writer.Coded(Payload(5), WithForm(RunForm::Long));
    FramingSetup setup(writer.Bytes(), version, 80, 48);
    FramingCodec& codec = setup.codec;
    const Outcome outcome = DecodeUpdate(codec, 0, 0, 80, 48);
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(codec.values,
              (std::vector<int>{1, 2, 3, -1, -1, -1, -1, -1, 4, -1, -1, -1, -1, -1, 5}));
    EXPECT_EQ(codec.drawnMasks.at(0), Mask("000111110111110"));
}

TEST(FramingRecordStarts, NoLengthFieldIsReadAfterTheRectanglesLastMacroblock) {
    // After the last macroblock the walk still reads the next skip-run
    // code, but no length field after it, even where that code is a run of
    // 0 and the bytes after it would read as one: one bit more is taken, and
    // the reader gives back no whole byte.
    RecordingLogger logger;
    for (uint64_t threads : {uint64_t{0}, uint64_t{2}}) {
        UpdateStreamWriter writer(2);
        writer.Coded(Payload(1, 3));
        writer.Coded(Payload(2));
        const size_t recordBytes = writer.Bytes().size();
        BitWriter& out = writer.Writer();
        out.Put(0, 1);       // a run of 0
        out.Put(0x5A5, 11);  // what a long length field would be
        out.AlignToByte();
        FramingSetup setup(writer.Bytes(), 2, 32, 16, threads);
        const Outcome outcome = DecodeUpdate(setup.codec, 0, 0, 32, 16);
        EXPECT_EQ(outcome.error, "") << threads;
        EXPECT_EQ(setup.codec.values, (std::vector<int>{1, 2})) << threads;
        EXPECT_EQ(setup.codec.heldBitsAtDraw, 7u) << threads;
        EXPECT_EQ(setup.source.position, recordBytes + 1) << threads;
    }
}

TEST(FramingRecordStarts, ReadAlikeWhereverTheChunksEnd) {
    // The skip run and length field at the start of a record are read in one
    // window where the chunk holds them and field by field where it ends
    // inside them. Random updates of every version (every run and length
    // form, runs across rows and past the rectangle, records decoded on the
    // calling thread and handed off, readers holding look-ahead bits at a
    // record's start), delivered whole and in chunks of 1 to 13 bytes, with
    // and without a pool: the same values, mask and result as written, and
    // at each worker count the same reader words and bytes taken when the
    // update is drawn (a hand-off empties the reader).
    RecordingLogger logger;
    std::mt19937 random(20261230);
    const uint16_t width = 96;
    const uint16_t height = 48;
    const uint32_t positions = (width / 16) * (height / 16);
    for (int round = 0; round < 150; ++round) {
        const uint32_t version = random() % 3;
        UpdateStreamWriter writer(version);
        std::vector<int> expected(positions, -1);
        std::vector<uint8_t> coded(positions, 0);
        uint32_t pending = 0;
        for (uint32_t at = 0; at < positions; ++at) {
            if (random() % 3 == 0) {
                writer.Skip(1);
                ++pending;
                continue;
            }
            RecordOptions options;
            const RunForm forms[] = {RunForm::Shortest, RunForm::Zero, RunForm::Short,
                                     RunForm::Long};
            options.runForm = forms[random() % 4];
            if ((options.runForm == RunForm::Zero && pending != 0) ||
                (options.runForm == RunForm::Short && pending > 63)) {
                options.runForm = RunForm::Shortest;
            }
            if (random() % 5 == 0) {
                options.mcuBytes = 0;  // decoded on the calling thread
            }
            options.longLengthForm = random() % 3 == 0;
            options.paddingBit = random() % 2;
            const int value = static_cast<int>(random() % 15);
            writer.Coded(Payload(static_cast<uint32_t>(value), random() % 6), options);
            expected[at] = value;
            coded[at] = 1;
            pending = 0;
        }
        switch (random() % 3) {
            case 0:
                writer.End();
                break;
            case 1:
                writer.Skip(5);  // a run past the rectangle ends the walk
                writer.Run();
                break;
            default:
                // A run to the rectangle's end, or the data ending after
                // the last record.
                if (pending != 0) {
                    writer.Run();
                }
                break;
        }
        std::vector<uint8_t> mask(positions);
        for (uint32_t i = 0; i < positions; ++i) {
            mask[i] = coded[i] != 0 ? 0 : 1;
        }
        const uint32_t peeks[] = {0, 3, 8, 16};
        const uint32_t peekBits = peeks[random() % 4];
        const std::vector<uint8_t> bytes = writer.Bytes();
        std::vector<uint32_t> words;
        uint64_t taken = 0;
        for (uint64_t threads : {uint64_t{0}, uint64_t{3}}) {
            for (uint64_t chunk = 0; chunk <= 13; ++chunk) {
                ChunkedStreambuffer source(bytes, chunk == 0 ? bytes.size() : chunk, &logger);
                FramingCodec codec(&source, &logger, version, threads);
                codec.peekBits = peekBits;
                codec.SetFrameSize(width, height);
                const Outcome outcome = DecodeUpdate(codec, 0, 0, width, height);
                const std::string where = "round " + std::to_string(round) + ", version " +
                                          std::to_string(version) + ", chunk " +
                                          std::to_string(chunk) + ", " + std::to_string(threads) +
                                          " workers";
                ASSERT_EQ(outcome.error, "") << where;
                EXPECT_EQ(outcome.result, quendix_test::ExpectedDirtyRect(coded, width / 16, 0, 0))
                    << where;
                EXPECT_EQ(codec.values, expected) << where;
                ASSERT_EQ(codec.drawnMasks.size(), 1u) << where;
                EXPECT_EQ(codec.drawnMasks[0], mask) << where;
                const uint64_t takenNow = source.delivered - codec.chunkLeftAtDraw;
                if (chunk == 0) {
                    words = codec.wordsAtDraw;
                    taken = takenNow;
                } else {
                    EXPECT_EQ(codec.wordsAtDraw, words) << where;
                    EXPECT_EQ(takenNow, taken) << where;
                }
            }
        }
    }
}

TEST(FramingLongRuns, LongFieldWidthAndEndValueFollowTheVersion) {
    // 4096 x 2048: 32,768 macroblocks. A run of 16,382 in the long form
    // (the longest in version 0), then the value 0x3FFF: it ends a version-0
    // update, and is a plain run of 16,383 in the 16-bit field of the others.
    RecordingLogger logger;
    for (uint32_t version : {0u, 1u, 2u}) {
        UpdateStreamWriter writer(version);
        writer.Skip(16382);
        writer.Coded(Payload(7), WithForm(RunForm::Long));
        BitWriter& out = writer.Writer();
        out.Put(3, 2);
        out.Put(0x3FFF, version == 0 ? 14 : 16);
        if (version != 0) {
            if (version == 2) {
                quendix_test::PutLengthField(out, 0);
            }
            quendix_test::AppendBits(out, Payload(9));
            if (version == 2) {
                out.AlignToByte();
            }
            writer.End();
        }
        FramingSetup setup(writer.Bytes(), version, 4096, 2048);
        FramingCodec& codec = setup.codec;
        const Outcome outcome = DecodeUpdate(codec, 0, 0, 4096, 2048);
        ASSERT_EQ(outcome.error, "") << version;
        std::vector<size_t> coded;
        const std::vector<uint8_t>& mask = codec.drawnMasks.at(0);
        for (size_t i = 0; i < mask.size(); ++i) {
            if (mask[i] == 0) {
                coded.push_back(i);
            }
        }
        if (version == 0) {
            EXPECT_EQ(coded, (std::vector<size_t>{16382})) << version;
        } else {
            EXPECT_EQ(coded, (std::vector<size_t>{16382, 32766})) << version;
            EXPECT_EQ(codec.values[32766], 9);
        }
        EXPECT_EQ(codec.values[16382], 7) << version;
    }
}

TEST(FramingLengthField, ReadAndIgnoredWithoutAPoolInEveryForm) {
    RecordingLogger logger;
    UpdateStreamWriter writer(2);
    writer.Coded(Payload(1));                         // true length, short form
    writer.Coded(Payload(2), WithLongLengthField());  // long form, 3 bytes
    writer.Coded(Payload(3, 150));                    // true length, long form
    RecordOptions wrong;
    wrong.mcuBytes = 1000;  // ignored without a pool
    wrong.paddingBit = 1;
    writer.Coded(Payload(4), wrong);
    writer.Coded(Payload(5), WithLength(0));  // 0: no length given
    writer.End();
    FramingSetup setup(writer.Bytes(), 2, 96, 16);
    FramingCodec& codec = setup.codec;
    const Outcome outcome = DecodeUpdate(codec, 0, 0, 96, 16);
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(codec.values, (std::vector<int>{1, 2, 3, 4, 5, -1}));
    EXPECT_EQ(codec.drawnMasks.at(0), Mask("000001"));
}

TEST(FramingLengthField, OnlyVersionTwoCarriesLengthFields) {
    // A version-3 stream reads like version 1: no length field, no padding,
    // every macroblock on the calling thread even with a pool.
    RecordingLogger logger;
    UpdateStreamWriter writer(1);
    for (uint32_t i = 1; i <= 4; ++i) {
        writer.Coded(Payload(i));
    }
    FramingSetup setup(writer.Bytes(), 3, 64, 16, 2);
    FramingCodec& codec = setup.codec;
    const Outcome outcome = DecodeUpdate(codec, 0, 0, 64, 16);
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(codec.values, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(codec.jobsRun.load(), 0);
}

TEST(FramingRectangle, RectanglesTheCodecCannotHoldAreRefusedBeforeAnyBitIsRead) {
    RecordingLogger logger;
    struct Case {
        uint16_t frameWidth, frameHeight;  // 0 x 0: no frame allocated
        uint16_t width, height;
        bool accepted;
    };
    const Case cases[] = {
        {64, 64, 8, 16, false},  {64, 64, 16, 24, false}, {64, 64, 17, 16, false},
        {32, 32, 48, 32, false}, {0, 0, 16, 16, false},   {48, 40, 48, 48, false},
        {32, 32, 64, 16, true},  {48, 40, 32, 48, true},  {0, 0, 0, 0, true},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes(8, 0xFF);
        StreambufferArray source(&logger, bytes.data(), bytes.size());
        FramingCodec codec(&source, &logger, 1);
        if (c.frameWidth != 0) {
            codec.SetFrameSize(c.frameWidth, c.frameHeight);
        }
        const Outcome outcome = DecodeUpdate(codec, 5, 7, c.width, c.height);
        if (c.accepted) {
            EXPECT_EQ(outcome.error, "") << c.width << "x" << c.height;
        } else {
            EXPECT_EQ(outcome.error, "StreamError") << c.width << "x" << c.height;
            EXPECT_EQ(source.position, 0u);
            EXPECT_TRUE(codec.drawnMasks.empty());
        }
    }
}

// A rectangle whose right or bottom edge passes 65,535 would wrap its
// DirtyRect fields: at (65519, 65519) a 32 x 32 update whose one coded
// macroblock lies at (16, 16) packs every field to 0xFFFF, which reads as -1.
// Such rectangles are refused before any bit is read; every edge up to 65,535
// stays accepted and can never pack to -1.
TEST(FramingRectangle, EdgesPastTheSixteenBitRangeAreRefusedBeforeAnyBitIsRead) {
    struct Case {
        uint16_t x, y, width, height;
        int64_t result;  // -1: refused with "StreamError"
    };
    const Case cases[] = {
        {65519, 65519, 32, 32, -1},
        {65504, 0, 32, 32, -1},
        {0, 65520, 32, 32, -1},
        {65535, 65535, 16, 16, -1},
        {65503, 65503, 32, 32, Rect(65519, 65519, 65519, 65519)},
        {65519, 0, 16, 32, Rect(65519, 16, 65535, 16)},
        {65535, 65535, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Three skipped macroblocks, then the fourth coded: at (16, 16) in a
        // 32 x 32 rectangle, at (0, 16) in a 16 x 32 one.
        UpdateStreamWriter writer(1);
        writer.Skip(c.width == 16 ? 1 : 3);
        writer.Coded(Payload(1));
        writer.End();
        FramingSetup setup(writer.Bytes(), 1, 32, 32);
        const Outcome outcome = DecodeUpdate(setup.codec, c.x, c.y, c.width, c.height);
        const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) + " at " +
                                 std::to_string(c.x) + "," + std::to_string(c.y);
        if (c.result == -1) {
            EXPECT_EQ(outcome.error, "StreamError") << what;
            EXPECT_EQ(setup.source.position, 0u) << what;
            EXPECT_TRUE(setup.codec.drawnMasks.empty()) << what;
        } else {
            EXPECT_EQ(outcome.error, "") << what;
            EXPECT_EQ(outcome.result, c.result) << what;
        }
    }
}

// The pool's limit: a decoder may have up to kMaxPoolThreads workers; a
// larger count is refused before any worker starts.
TEST(FramingPool, CountsAboveTheLimitAreRefused) {
    RecordingLogger logger;
    std::vector<uint8_t> bytes(4, 0);
    StreambufferArray source(&logger, bytes.data(), bytes.size());
    for (uint64_t threads :
         {IImageDecoder::kMaxPoolThreads + 1, uint64_t{UINT32_MAX} + 1, uint64_t{UINT64_MAX}}) {
        EXPECT_THROW(FramingCodec(&source, &logger, 2, threads), std::invalid_argument) << threads;
    }
    FramingCodec largest(&source, &logger, 2, IImageDecoder::kMaxPoolThreads);
    EXPECT_TRUE(largest.HasPool());
}

TEST(FramingDirtyRect, PacksTheBoxRelativeToTheRectangle) {
    EXPECT_EQ(IImageDecoder::PackDirtyRect(32, 48, 32, 16, 32, 16), Rect(64, 64, 48, 64));
    // Each field is taken modulo 65,536.
    EXPECT_EQ(IImageDecoder::PackDirtyRect(65530, 65535, 16, 16, 32, 16), Rect(10, 15, 26, 15));

    RecordingLogger logger;
    UpdateStreamWriter writer(1);
    writer.Skip(5);  // 3 x 2 macroblocks: the coded one is at (32, 16)
    writer.Coded(Payload(1));
    writer.End();
    FramingSetup setup(writer.Bytes(), 1, 96, 64);
    FramingCodec& codec = setup.codec;
    const Outcome outcome = DecodeUpdate(codec, 32, 48, 48, 32);
    EXPECT_EQ(outcome.result, Rect(64, 64, 48, 64));
}

TEST(FramingGiveBack, WholeBytesLeftInTheReaderGoBackToTheSource) {
    // Two coded macroblocks whose payloads look 8 bits ahead leave 13 bits
    // in the reader after the final code: one whole byte goes back, unless
    // it was one served past the end of the data.
    RecordingLogger logger;
    UpdateStreamWriter writer(1);
    writer.Coded(Payload(1));
    writer.Coded(Payload(2));
    writer.Run();
    const std::vector<uint8_t> four = writer.Bytes();
    ASSERT_EQ(four.size(), 4u);
    std::vector<uint8_t> five = four;
    five.push_back(0x77);
    struct Case {
        std::vector<uint8_t> bytes;
        uint64_t positionAfter;
    };
    const Case cases[] = {{five, 4}, {four, 4}};
    for (const Case& c : cases) {
        StreambufferArray source(&logger, c.bytes.data(), c.bytes.size());
        FramingCodec codec(&source, &logger, 1);
        codec.peekBits = 8;
        codec.SetFrameSize(32, 16);
        const Outcome outcome = DecodeUpdate(codec, 0, 0, 32, 16);
        ASSERT_EQ(outcome.error, "");
        ASSERT_EQ(codec.heldBitsAtDraw, 13u);
        EXPECT_EQ(source.position, c.positionAfter) << c.bytes.size();
    }
}

TEST(FramingFaults, TruncatedDataAndImpossibleLengths) {
    RecordingLogger logger;
    struct Case {
        const char* name;
        uint32_t version;
        uint64_t threads;
        std::vector<uint8_t> bytes;
        std::string error;
    };
    // A version-2 record handed to a job: code '0', length, payload.
    auto record = [](uint32_t mcuBytes, uint32_t filler) {
        UpdateStreamWriter writer(2);
        RecordOptions options;
        options.mcuBytes = mcuBytes;
        writer.Coded(Payload(3, filler), options);
        return writer.Bytes();
    };
    std::vector<uint8_t> longRecord = record(40, 30);
    longRecord.resize(20);  // the copy for the job runs out of data
    const Case cases[] = {
        {"end inside a length field", 2, 0, {0xC0}, kNoMoreBytes},
        {"end inside a payload", 1, 0, {0xC0}, kNoMoreBytes},
        {"end inside a job copy", 2, 2, longRecord, kNoMoreBytes},
        {"length below what was read", 2, 2, record(1, 0), "StreamError"},
        {"data fault in the payload", 1, 0, {0x78, 0x00}, "TestFault"},
    };
    for (const Case& c : cases) {
        StreambufferArray source(&logger, c.bytes.data(), c.bytes.size());
        FramingCodec codec(&source, &logger, c.version, c.threads);
        codec.SetFrameSize(32, 16);
        const uint64_t positionBefore = source.position;
        const Outcome outcome = DecodeUpdate(codec, 0, 0, 32, 16);
        EXPECT_EQ(outcome.error, c.error) << c.name;
        EXPECT_TRUE(codec.drawnMasks.empty()) << c.name;
        if (c.error == "StreamError") {
            EXPECT_EQ(source.position, positionBefore + 2) << "nothing copied";
        }
    }
    EXPECT_TRUE(logger.Messages().empty());
}

TEST(FramingJobFaults, FirstRecordedFaultWinsAndIsRaisedOnce) {
    RecordingLogger logger;
    std::vector<uint8_t> none;
    StreambufferArray source(&logger, none.data(), 0);
    FramingCodec codec(&source, &logger, 2);
    codec.RethrowJobFault();  // nothing recorded: nothing raised
    codec.RecordJobFault("first");
    codec.RecordJobFault("second");
    try {
        codec.RethrowJobFault();
        FAIL() << "no fault raised";
    } catch (const ImageDecoderException& e) {
        EXPECT_STREQ(e.what(), "first");
    }
    EXPECT_NO_THROW(codec.RethrowJobFault());
}

class PooledFramingTest : public ::testing::TestWithParam<uint64_t> {
protected:
    RecordingLogger logger;
};

INSTANTIATE_TEST_SUITE_P(Workers, PooledFramingTest, ::testing::Values(1u, 4u, 8u));

TEST_P(PooledFramingTest, JobsDecodeWhatTheCallingThreadWould) {
    // Mixed records: lengths given (jobs) and 0 (inline), skips in between;
    // the same update decoded without a pool must agree.
    UpdateStreamWriter writer(2);
    std::vector<int> expected(24, -1);
    for (uint32_t i = 0; i < 24; ++i) {
        if (i % 5 == 4) {
            writer.Skip(1);
            continue;
        }
        RecordOptions options;
        if (i % 7 == 3) {
            options.mcuBytes = 0;
        }
        writer.Coded(Payload(i % 15, i * 3 % 40), options);
        expected[i] = static_cast<int>(i % 15);
    }
    std::vector<uint8_t> bytes = writer.Bytes();
    // Also through a source that delivers 7 bytes a read, so that records
    // and job copies straddle chunks.
    for (uint64_t chunk : {uint64_t{0}, uint64_t{7}}) {
        for (uint64_t threads : {uint64_t{0}, GetParam()}) {
            ChunkedStreambuffer source(bytes, chunk == 0 ? bytes.size() : chunk, &logger);
            FramingCodec codec(&source, &logger, 2, threads);
            codec.SetFrameSize(96, 64);
            const Outcome outcome = DecodeUpdate(codec, 16, 32, 96, 64);
            EXPECT_EQ(outcome.error, "") << threads;
            EXPECT_EQ(outcome.result, Rect(16, 32, 16 + 96, 32 + 64)) << threads;
            EXPECT_EQ(codec.values, expected) << threads;
            EXPECT_EQ(codec.jobsRun.load(), threads == 0 ? 0 : 17);
        }
    }
}

TEST_P(PooledFramingTest, EverySkipRunFormBeforeAHandedOffMacroblock) {
    // Each handed-off record starts with a skip-run code of another form:
    // how many bits that code took decides how much of the record is still
    // to be copied for the job. Runs of 0 in all three forms, runs in the
    // short and the long form, one longer than the short form holds; payload
    // lengths vary so that the reader holds a different number of bits at
    // each hand-off. The walk then goes on after the copied bytes.
    struct Run {
        uint32_t length;
        RunForm form;
    };
    const Run runs[] = {
        {0, RunForm::Zero}, {0, RunForm::Short},  {0, RunForm::Long},  {5, RunForm::Short},
        {5, RunForm::Long}, {63, RunForm::Short}, {70, RunForm::Long}, {1, RunForm::Long},
        {0, RunForm::Long}, {0, RunForm::Zero},
    };
    UpdateStreamWriter writer(2);
    std::vector<int> expected(160, -1);
    size_t at = 0;
    uint32_t value = 1;
    for (const Run& run : runs) {
        writer.Skip(run.length);
        at += run.length;
        writer.Coded(Payload(value, value * 5 % 11), WithForm(run.form));
        expected[at++] = static_cast<int>(value++);
    }
    writer.End();
    const std::vector<uint8_t> bytes = writer.Bytes();
    for (uint64_t chunk : {uint64_t{0}, uint64_t{7}}) {
        for (uint64_t threads : {uint64_t{0}, GetParam()}) {
            ChunkedStreambuffer source(bytes, chunk == 0 ? bytes.size() : chunk, &logger);
            FramingCodec codec(&source, &logger, 2, threads);
            codec.SetFrameSize(256, 160);
            const Outcome outcome = DecodeUpdate(codec, 0, 0, 256, 160);
            EXPECT_EQ(outcome.error, "") << threads << " workers, chunk " << chunk;
            EXPECT_EQ(codec.values, expected) << threads << " workers, chunk " << chunk;
            EXPECT_EQ(codec.jobsRun.load(), threads == 0 ? 0 : 10);
            if (chunk == 0) {
                EXPECT_EQ(source.position, bytes.size()) << threads;
            }
        }
    }
    EXPECT_TRUE(logger.Messages().empty());
}

TEST_P(PooledFramingTest, FullStagingGivesAJobItsOwnBuffer) {
    // A 48 x 16 frame stages 384 bytes: a job of 207 bytes (and the room
    // after a copy that only wide loads touch) fits, the next one does not
    // and gets its own buffer, a small third one fits again.
    UpdateStreamWriter writer(2);
    EXPECT_EQ(writer.Coded(Payload(1, 200)), 203u);
    writer.Coded(Payload(2, 200));
    writer.Coded(Payload(3));
    FramingSetup setup(writer.Bytes(), 2, 48, 16, GetParam());
    FramingCodec& codec = setup.codec;
    ASSERT_EQ(codec.StagingSize(), 384u);
    const Outcome outcome = DecodeUpdate(codec, 0, 0, 48, 16);
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(codec.values, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(codec.StagingUsed(), 207u + 7u + 2 * IImageDecoder::kJobCopySlack);
}

TEST_P(PooledFramingTest, AJobFaultWaitsForEveryJobAndDrawsNothing) {
    // Enough handed-off macroblocks for several jobs. They wait until the walk
    // decodes the next one inline, so the faulting one runs while others are
    // still queued or running.
    UpdateStreamWriter writer(2);
    const uint32_t handedOff = 2 * IImageDecoder::kMacroblocksPerJob + 8;
    for (uint32_t i = 0; i < handedOff; ++i) {
        writer.Coded(Payload(i == 5 ? 15 : 1, i % 8));
    }
    RecordOptions inlineRecord;
    inlineRecord.mcuBytes = 0;
    writer.Coded(Payload(2), inlineRecord);
    writer.End();
    FramingSetup setup(writer.Bytes(), 2, 256, 160, GetParam());
    FramingCodec& codec = setup.codec;
    codec.CloseGate();
    const Outcome outcome = DecodeUpdate(codec, 0, 0, 256, 160);
    EXPECT_EQ(outcome.error, "TestFault");
    EXPECT_EQ(codec.jobsRun.load(), static_cast<int>(handedOff));
    for (uint32_t i = 0; i < handedOff; ++i) {
        EXPECT_EQ(codec.values[i], i == 5 ? -1 : 1) << i;
    }
    EXPECT_TRUE(codec.drawnMasks.empty());
    EXPECT_TRUE(setup.logger.Messages().empty()) << "jobs never log";

    // The next update of the same decoder starts with an empty fault slot.
    UpdateStreamWriter next(2);
    next.Coded(Payload(4));
    next.End();
    std::vector<uint8_t> nextBytes = next.Bytes();
    StreambufferArray nextSource(&setup.logger, nextBytes.data(), nextBytes.size());
    codec.stream = &nextSource;
    EXPECT_EQ(DecodeUpdate(codec, 0, 0, 256, 160).error, "");
    EXPECT_EQ(codec.values[0], 4);
}

TEST_P(PooledFramingTest, ACallingThreadFaultStillWaitsForQueuedJobs) {
    // The copy of the last record runs out of data after two jobs' worth of
    // handed-off macroblocks were queued; those not yet queued are dropped
    // unrun.
    const uint32_t queued = 2 * IImageDecoder::kMacroblocksPerJob;
    UpdateStreamWriter writer(2);
    for (uint32_t i = 0; i < queued + 8; ++i) {
        writer.Coded(Payload(i % 15, 20));
    }
    std::vector<uint8_t> bytes = writer.Bytes();
    bytes.resize(bytes.size() - 10);
    FramingSetup setup(bytes, 2, 256, 160, GetParam());
    FramingCodec& codec = setup.codec;
    const Outcome outcome = DecodeUpdate(codec, 0, 0, 256, 160);
    EXPECT_EQ(outcome.error, kNoMoreBytes);
    // Read with no lock: the decode waited, so the jobs' writes are ordered
    // before these reads.
    EXPECT_EQ(codec.jobsRun.load(), static_cast<int>(queued));
    for (uint32_t i = 0; i < queued; ++i) {
        EXPECT_EQ(codec.values[i], static_cast<int>(i % 15));
    }
    EXPECT_TRUE(codec.drawnMasks.empty());
}

TEST_P(PooledFramingTest, AFaultLeftInTheSlotByAFailedUpdateIsGoneWhenTheNextOneStarts) {
    // A job faults and then the calling thread faults too: the calling
    // thread's fault leaves the update, and the job's stays recorded, never
    // raised. The next update of the same decoder must start with the slot
    // empty: neither raise the old fault (or an empty one) nor keep it alive.
    // A whole job's worth of handed-off macroblocks comes first, so that
    // their job is queued before the calling thread's fault.
    UpdateStreamWriter writer(2);
    const uint32_t handedOff = IImageDecoder::kMacroblocksPerJob;
    for (uint32_t i = 0; i < handedOff; ++i) {
        writer.Coded(Payload(i == 0 ? 14 : 2, i % 4));  // the first raises a TrackedFault
    }
    RecordOptions inlineRecord;
    inlineRecord.mcuBytes = 0;
    writer.Coded(Payload(15), inlineRecord);
    writer.End();
    FramingSetup setup(writer.Bytes(), 2, 256, 80, GetParam());
    FramingCodec& codec = setup.codec;
    codec.trackedFaultValue = 14;
    const Outcome failed = DecodeUpdate(codec, 0, 0, 256, 80);
    EXPECT_EQ(failed.error, "TestFault");
    EXPECT_TRUE(codec.drawnMasks.empty());
    EXPECT_EQ(codec.values[handedOff - 1], 2) << "the job ran";
    codec.trackedFaultValue = -1;
    EXPECT_EQ(TrackedFault::alive.load(), 1) << "the job's fault is recorded";

    for (int round = 0; round < 2; ++round) {
        UpdateStreamWriter next(2);
        next.Coded(Payload(4 + round, 2));
        next.Skip(1);
        RecordOptions nextInline;
        nextInline.mcuBytes = 0;
        next.Coded(Payload(6 + round), nextInline);
        next.End();
        std::vector<uint8_t> nextBytes = next.Bytes();
        StreambufferArray nextSource(&setup.logger, nextBytes.data(), nextBytes.size());
        codec.stream = &nextSource;
        const Outcome outcome = DecodeUpdate(codec, 0, 0, 256, 80);
        EXPECT_EQ(outcome.error, "") << "round " << round;
        EXPECT_EQ(outcome.result, Rect(0, 0, 48, 16)) << "round " << round;
        EXPECT_EQ(codec.values[0], 4 + round);
        EXPECT_EQ(codec.values[2], 6 + round);
        EXPECT_EQ(codec.drawnMasks.size(), static_cast<size_t>(round + 1));
        EXPECT_EQ(TrackedFault::alive.load(), 0) << "the failed update's fault is still held";
    }
    EXPECT_TRUE(setup.logger.Messages().empty());
}

}  // namespace
