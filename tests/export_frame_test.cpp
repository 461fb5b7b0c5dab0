#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "csharp_binding/export_frame.h"
#include "csharp_binding/quendix_csharp.h"

namespace {

std::vector<std::string> g_lines;

void CollectLine(const char* message) {
    g_lines.emplace_back(message);
}

class ExportFrameTest : public ::testing::Test {
protected:
    void SetUp() override { g_lines.clear(); }
};

}  // namespace

using Velmora::quendix::ImageDecoderException;
using Velmora::quendix::binding::CallGuarded;

TEST_F(ExportFrameTest, VersionIsEightBeforeAndAfterObjectsExist) {
    EXPECT_EQ(csharp_NativeImageDecodingHelper_getVersion(), 8);
    QuendixLogger* logger = csharp_NativeImageDecodingHelper_createLogger(CollectLine);
    EXPECT_EQ(csharp_NativeImageDecodingHelper_getVersion(), 8);
    csharp_NativeImageDecodingHelper_deleteLogger(logger);
    EXPECT_TRUE(g_lines.empty());
}

TEST_F(ExportFrameTest, LoggerForwardsEachMessageToTheCallback) {
    QuendixLogger* logger = csharp_NativeImageDecodingHelper_createLogger(CollectLine);
    Velmora::quendix::LogPrintf(Velmora::quendix::binding::LoggerFromHandle(logger), "%s %u", "a",
                                7u);
    csharp_NativeImageDecodingHelper_deleteLogger(logger);
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0], "a 7");
}

TEST_F(ExportFrameTest, DeletingANullLoggerDoesNothing) {
    csharp_NativeImageDecodingHelper_deleteLogger(nullptr);
    EXPECT_TRUE(g_lines.empty());
}

TEST_F(ExportFrameTest, CaughtDecoderExceptionGivesMinusOneAndOneLine) {
    QuendixLogger* logger = csharp_NativeImageDecodingHelper_createLogger(CollectLine);
    const int64_t result =
        CallGuarded<int64_t>(logger, "ImageDecoderException occured in csharp_test %s\n",
                             []() -> int64_t { throw ImageDecoderException("StreamError"); });
    csharp_NativeImageDecodingHelper_deleteLogger(logger);
    EXPECT_EQ(result, -1);
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0], "ImageDecoderException occured in csharp_test StreamError\n");
}

TEST_F(ExportFrameTest, OtherExceptionsPassThroughWithoutALine) {
    QuendixLogger* logger = csharp_NativeImageDecodingHelper_createLogger(CollectLine);
    EXPECT_THROW(CallGuarded<int32_t>(logger, "%s\n", []() -> int32_t { throw std::bad_alloc(); }),
                 std::bad_alloc);
    EXPECT_EQ((CallGuarded<int32_t>(logger, "%s\n", [] { return 0; })), 0);
    csharp_NativeImageDecodingHelper_deleteLogger(logger);
    EXPECT_TRUE(g_lines.empty());
}
