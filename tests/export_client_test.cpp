#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "csharp_binding/quendix_csharp.h"
#include "tests/support/callback_slot.h"
#include "tests/support/export_client.h"
#include "tests/support/gate.h"
#include "tests/support/scripted_host.h"

namespace {

using quendix_test::CallbackSlot;
using quendix_test::ExportClient;
using quendix_test::ScriptedHost;

// A 16 x 16 LBE update (mode 2) that decodes from these four bytes.
const std::vector<uint8_t> kUpdate = {0x2F, 0xE1, 0x7F, 0x80};
const int64_t kDecoded = (int64_t{16} << 16) | 16;
const char kReadFailure[] =
    "ImageDecoderException occured in csharp_ImageDecoderLBE_performLBE Unable to read from "
    "csharp buffer!\n";

int64_t PerformLbe(ExportClient& client, QuendixDecoderLbe* decoder, int32_t byteCount) {
    std::vector<uint32_t> frame(256, 0);
    return csharp_ImageDecoderLBE_performLBE(byteCount, frame.data(), 2, 16, 16, 0, 0, 16, 16,
                                             client.stream, client.renderer, decoder,
                                             client.logger);
}

// A draw refused for its stride, which logs one line naming the stride.
int32_t RefusedDraw(QuendixRenderer* renderer, QuendixLogger* logger, int32_t stride) {
    std::vector<uint8_t> y(256, 0), chroma(64, 0);
    std::vector<uint32_t> frame(256, 0);
    const uint8_t mask = 0;
    return csharp_YCbCrRenderer_drawDataYCBCR420(renderer, logger, frame.data(), 16, 16, 0, 0, 16,
                                                 16, stride, y.data(), chroma.data(), chroma.data(),
                                                 &mask);
}

std::string RefusedDrawLine(int32_t stride) {
    return "Error occured in csharp_YCbCrRenderer_drawDataYCBCR420 stride " +
           std::to_string(stride) + " outside 16 to 65535\n";
}

// What one client on its own thread saw.
struct Seen {
    std::vector<int64_t> results;
    size_t reads = 0;
    std::vector<std::vector<uint8_t>> releases;
    std::vector<std::string> lines;
};

// Clients made, used and deleted on several threads at once, each decoding
// updates with a tail of its own, now and then with a failing read, and
// making draws refused with a stride of its own: each client gets exactly
// its own reads, releases and lines, in order.
TEST(ExportClientTest, ClientsOnSeveralThreadsGetOnlyTheirOwnCallbacks) {
    constexpr int kClients = 8;
    constexpr int kRounds = 24;
    std::vector<Seen> seen(kClients);
    quendix_test::Gate start;
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i) {
        threads.emplace_back([&, i] {
            start.Wait();
            ExportClient client;
            QuendixDecoderLbe* decoder = csharp_ImageDecoderLBE_createImageDecoder(
                client.renderer, client.stream, client.logger, 0, 1, 0);
            client.ClearLines();
            const std::vector<uint8_t> tail(static_cast<size_t>(i) + 1, static_cast<uint8_t>(i));
            std::vector<uint8_t> update = kUpdate;
            update.insert(update.end(), tail.begin(), tail.end());
            for (int round = 0; round < kRounds; ++round) {
                const bool fail = round % 5 == 4;
                client.Host().Script(
                    {fail ? ScriptedHost::Return(-1) : ScriptedHost::Deliver(update)});
                seen[i].results.push_back(
                    PerformLbe(client, decoder, static_cast<int32_t>(update.size())));
                if (round % 3 == 0) {
                    seen[i].results.push_back(RefusedDraw(client.renderer, client.logger, -1 - i));
                }
            }
            csharp_ImageDecoderLBE_deleteImageDecoder(decoder);
            seen[i].reads = client.Host().reads.size();
            for (const ScriptedHost::ReleaseCall& release : client.Host().releases) {
                seen[i].releases.push_back(release.bytes);
            }
            seen[i].lines = client.Lines();
        });
    }
    start.Open();
    for (std::thread& thread : threads) {
        thread.join();
    }

    for (int i = 0; i < kClients; ++i) {
        const std::vector<uint8_t> tail(static_cast<size_t>(i) + 1, static_cast<uint8_t>(i));
        std::vector<int64_t> results;
        std::vector<std::vector<uint8_t>> releases;
        std::vector<std::string> lines;
        for (int round = 0; round < kRounds; ++round) {
            if (round % 5 == 4) {
                results.push_back(-1);
                lines.push_back(kReadFailure);
            } else {
                results.push_back(kDecoded);
                releases.push_back(tail);
            }
            if (round % 3 == 0) {
                results.push_back(-1);
                lines.push_back(RefusedDrawLine(-1 - i));
            }
        }
        EXPECT_EQ(seen[i].results, results) << "client " << i;
        EXPECT_EQ(seen[i].reads, static_cast<size_t>(kRounds)) << "client " << i;
        EXPECT_EQ(seen[i].releases, releases) << "client " << i;
        EXPECT_EQ(seen[i].lines, lines) << "client " << i;
    }
}

// Every entry of the table calls its own holder's behaviours, and an entry
// given back is handed to the next object made, which then gets every call
// through it; the behaviours of the object that died are never called again.
TEST(ExportClientTest, EveryEntryRoutesToItsHolderAndIsReusedAfterItDies) {
    std::vector<std::unique_ptr<CallbackSlot>> slots;
    std::vector<int32_t> released(CallbackSlot::kSlots, 0);
    std::vector<std::string> logged(CallbackSlot::kSlots);
    for (size_t i = 0; i < CallbackSlot::kSlots; ++i) {
        slots.push_back(std::make_unique<CallbackSlot>(quendix_test::HostBehaviour{
            [i](uint8_t*, int32_t size) { return static_cast<int32_t>(i) * 1000 + size; },
            [&released, i](uint8_t*, int32_t offset, int32_t count) {
                released[i] += offset + count;
            },
            [&logged, i](const char* line) { logged[i] += line; }}));
    }
    for (size_t i = 0; i < CallbackSlot::kSlots; ++i) {
        const std::string name = "entry " + std::to_string(i);
        EXPECT_EQ(slots[i]->Read()(nullptr, 7), static_cast<int32_t>(i) * 1000 + 7) << name;
        slots[i]->Release()(nullptr, static_cast<int32_t>(i), 1);
        slots[i]->Log()(name.c_str());
    }
    for (size_t i = 0; i < CallbackSlot::kSlots; ++i) {
        const std::string name = "entry " + std::to_string(i);
        EXPECT_EQ(released[i], static_cast<int32_t>(i) + 1) << name;
        EXPECT_EQ(logged[i], name);
    }
    slots.clear();

    bool oldCalled = false;
    ReadCallback oldRead = nullptr;
    LogCallback oldLog = nullptr;
    {
        ExportClient first;
        first.SetRead([&](uint8_t*, int32_t) {
            oldCalled = true;
            return 0;
        });
        first.SetLog([&](const char*) { oldCalled = true; });
        oldRead = first.Callbacks().Read();
        oldLog = first.Callbacks().Log();
    }
    ExportClient second;
    EXPECT_EQ(second.Callbacks().Read(), oldRead);
    EXPECT_EQ(second.Callbacks().Log(), oldLog);
    QuendixDecoderLbe* decoder = csharp_ImageDecoderLBE_createImageDecoder(
        second.renderer, second.stream, second.logger, 0, 1, 0);
    second.Host().Script({ScriptedHost::Deliver(kUpdate)});
    EXPECT_EQ(PerformLbe(second, decoder, 4), kDecoded);
    second.ClearLines();
    EXPECT_EQ(PerformLbe(second, decoder, 4), -1);
    csharp_ImageDecoderLBE_deleteImageDecoder(decoder);
    EXPECT_FALSE(oldCalled);
    EXPECT_EQ(second.Host().reads.size(), 2u);
    EXPECT_EQ(second.Lines().size(), 1u);
}

void HoldEveryEntryAndOneMore() {
    std::vector<std::unique_ptr<CallbackSlot>> slots;
    for (size_t i = 0; i <= CallbackSlot::kSlots; ++i) {
        slots.push_back(std::make_unique<CallbackSlot>());
    }
}

TEST(ExportClientTest, MakingOneMoreThanTheTableHoldsAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(HoldEveryEntryAndOneMore(), "all 32 entries are held by live objects");
}

// A read behaviour that replaces itself, logs through its own client's
// entry (also through a refused draw) and decodes an update on another
// client, all from inside the read callback, on the same thread: nothing
// deadlocks, the replaced behaviour finishes its call, and every call gives
// what it gives outside a callback.
TEST(ExportClientTest, ACallbackCanReplaceItselfAndCallTheExports) {
    ExportClient outer;
    ExportClient inner;
    QuendixDecoderLbe* outerDecoder = csharp_ImageDecoderLBE_createImageDecoder(
        outer.renderer, outer.stream, outer.logger, 0, 1, 0);
    QuendixDecoderLbe* innerDecoder = csharp_ImageDecoderLBE_createImageDecoder(
        inner.renderer, inner.stream, inner.logger, 0, 1, 0);
    outer.ClearLines();
    inner.ClearLines();
    inner.Host().Script({ScriptedHost::Deliver(kUpdate)});

    int calls = 0;
    int64_t innerResult = 0;
    int32_t drawResult = 0;
    outer.SetRead([&, update = kUpdate](uint8_t* buffer, int32_t size) {
        ++calls;
        outer.SetRead(nullptr);
        innerResult = PerformLbe(inner, innerDecoder, 4);
        outer.Callbacks().Log()("from inside the read");
        // (On the other client's renderer: this one's is drawing.)
        drawResult = RefusedDraw(inner.renderer, outer.logger, -1);
        // The captures of the replaced behaviour are still there.
        const int32_t count = std::min(size, static_cast<int32_t>(update.size()));
        std::copy(update.begin(), update.begin() + count, buffer);
        return count;
    });
    EXPECT_EQ(PerformLbe(outer, outerDecoder, 4), kDecoded);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(innerResult, kDecoded);
    EXPECT_EQ(drawResult, -1);
    EXPECT_EQ(outer.Lines(),
              (std::vector<std::string>{"from inside the read", RefusedDrawLine(-1)}));
    EXPECT_TRUE(inner.Lines().empty());
    EXPECT_EQ(inner.Host().reads.size(), 1u);
    // Later reads go to the client's own host again.
    outer.Host().Script({ScriptedHost::Deliver(kUpdate)});
    EXPECT_EQ(PerformLbe(outer, outerDecoder, 4), kDecoded);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(outer.Host().reads.size(), 1u);
    csharp_ImageDecoderLBE_deleteImageDecoder(innerDecoder);
    csharp_ImageDecoderLBE_deleteImageDecoder(outerDecoder);
}

}  // namespace
