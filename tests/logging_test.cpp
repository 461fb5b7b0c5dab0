/*
 * Checks that LogPrintf hands its logger one formatted message per call, cut at a fixed length and
 * kept whole when several threads log at once, and that ImageDecoderException keeps its text when
 * copied and thrown. The logging tests send text into a fresh RecordingLogger and then compare
 * what it collected.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "quendix2/ilogger.h"
#include "quendix2/image_decoder_exception.h"
#include "tests/support/recording_logger.h"

using quendix_test::RecordingLogger;
using Velmora::quendix::ImageDecoderException;
using Velmora::quendix::LogPrintf;

TEST(LogPrintfTest, DeliversTheFormattedTextUnchanged) {
    RecordingLogger logger;
    LogPrintf(&logger, "Using singlethreaded LBE decoder.");
    LogPrintf(&logger, "with %u threads: %s", 4u, "yes");
    ASSERT_EQ(logger.Messages().size(), 2u);
    EXPECT_EQ(logger.Messages()[0], "Using singlethreaded LBE decoder.");
    EXPECT_EQ(logger.Messages()[1], "with 4 threads: yes");
}

TEST(LogPrintfTest, CutsAfter2047Characters) {
    struct Case {
        size_t length;
        size_t delivered;
    };
    // The lengths sit on both sides of the limit: 2047 characters still arrive whole, while 2048
    // lose just the last one.
    for (const Case& c : {Case{2046, 2046}, Case{2047, 2047}, Case{2048, 2047}, Case{5000, 2047}}) {
        RecordingLogger logger;
        const std::string text(c.length, 'x');
        LogPrintf(&logger, "%s", text.c_str());
        ASSERT_EQ(logger.Messages().size(), 1u);
        EXPECT_EQ(logger.Messages()[0], std::string(c.delivered, 'x')) << "length " << c.length;
    }
}

TEST(LogPrintfTest, ConcurrentCallersEachDeliverTheirOwnMessage) {
    RecordingLogger logger;
    constexpr unsigned kThreads = 8;
    constexpr unsigned kMessages = 200;
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t) {
        threads.emplace_back([&logger, t] {
            // Length and letter both depend on t, so text mixed between two threads would show:
            // thread 3 sends "3:" and then 103 times 'd'.
            const std::string body(100 + t, static_cast<char>('a' + t));
            for (unsigned i = 0; i < kMessages; ++i) {
                LogPrintf(&logger, "%u:%s", t, body.c_str());
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const auto messages = logger.Messages();
    ASSERT_EQ(messages.size(), kThreads * kMessages);
    for (const auto& message : messages) {
        // With eight threads the number is one digit, so the first character alone identifies the
        // sender; a character below '0' wraps to a huge unsigned value and fails the check too.
        const unsigned t = static_cast<unsigned>(message[0] - '0');
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(message,
                  std::to_string(t) + ":" + std::string(100 + t, static_cast<char>('a' + t)));
    }
}

TEST(ImageDecoderExceptionTest, CarriesItsMessageThroughCopies) {
    const ImageDecoderException original("StreamError");
    EXPECT_STREQ(original.what(), "StreamError");
    const ImageDecoderException copy = original;
    EXPECT_STREQ(copy.what(), "StreamError");
    try {
        throw copy;
    } catch (const std::runtime_error& caught) {
        EXPECT_STREQ(caught.what(), "StreamError");
    }
}
