// Throughput of the bit reader over an in-memory byte source, in bits
// consumed per nanosecond: the mixed-width reads of the framing and LBE
// payload, and the 16-bit table lookup with a stall of the unused bits that
// the ICT block decoder performs for every code.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "quendix2/bit_stream_reader.h"
#include "quendix2/istreambuffer.h"

using Velmora::quendix::BitStreamReader;
using Velmora::quendix::StreambufferArray;

namespace {

constexpr size_t kUpdateBytes = 1 << 20;
constexpr size_t kPatternLength = 4096;  // a power of two

const std::vector<uint8_t>& Update() {
    static const std::vector<uint8_t> bytes = [] {
        std::mt19937 random(1);
        std::vector<uint8_t> result(kUpdateBytes);
        for (uint8_t& byte : result) {
            byte = static_cast<uint8_t>(random());
        }
        return result;
    }();
    return bytes;
}

// Widths 1 to 16, uniformly mixed.
const std::vector<uint32_t>& Widths() {
    static const std::vector<uint32_t> widths = [] {
        std::mt19937 random(2);
        std::vector<uint32_t> result(kPatternLength);
        for (uint32_t& width : result) {
            width = 1 + random() % 16;
        }
        return result;
    }();
    return widths;
}

// Reads the whole update with step(reader, width), which consumes width bits
// and returns a value, and reports the rate of bits consumed as a rate per
// second: 1G/s is one bit per nanosecond.
template <typename Step>
void ReadUpdate(benchmark::State& state, Step step) {
    const std::vector<uint8_t>& bytes = Update();
    const std::vector<uint32_t>& widths = Widths();
    // Stop well before the end, so that no request reaches past the data.
    const uint64_t limit = bytes.size() * 8 - 64;
    uint64_t bits = 0;
    for (auto _ : state) {
        StreambufferArray source(nullptr, bytes.data(), bytes.size());
        BitStreamReader reader(&source, 0, 0, 0, 0);
        uint32_t sum = 0;
        uint64_t consumed = 0;
        size_t i = 0;
        while (consumed < limit) {
            const uint32_t width = widths[i++ & (kPatternLength - 1)];
            sum += step(reader, width);
            consumed += width;
        }
        benchmark::DoNotOptimize(sum);
        bits += consumed;
    }
    state.counters["bits"] = benchmark::Counter(
        static_cast<double>(bits), benchmark::Counter::kIsRate, benchmark::Counter::kIs1000);
}

void BM_ReceiveMixedWidths(benchmark::State& state) {
    ReadUpdate(state,
               [](BitStreamReader& reader, uint32_t width) { return reader.Receive(width); });
}
BENCHMARK(BM_ReceiveMixedWidths)->Unit(benchmark::kMicrosecond);

void BM_LookupThenStall(benchmark::State& state) {
    // A code of 1 to 16 bits: the window is looked up whole and the 0 to 15
    // bits that the code did not use go back.
    ReadUpdate(state, [](BitStreamReader& reader, uint32_t used) {
        const uint32_t window = reader.Receive(16);
        reader.StallStreamBits(window, 16 - used);
        return window >> (16 - used);
    });
}
BENCHMARK(BM_LookupThenStall)->Unit(benchmark::kMicrosecond);

}  // namespace
