/*
 * Measures how fast ICT blocks are decoded from an in-memory bit stream, block by block through
 * DecodeBlock and macroblock by macroblock through DecodeMcu420Job. MakeStream writes the test
 * bits once, before the timed loop, from the decoder's own code tables and a fixed seed, so every
 * run decodes the same data. Each iteration then puts a fresh source and reader over those bytes
 * and decodes from the first bit. The layout asked of MakeStream has to match the tables the
 * decoding side uses: all luma for single blocks, four luma and two chroma for macroblocks.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "quendix2/bit_stream_reader.h"
#include "quendix2/ict_code_tables.h"
#include "quendix2/image_decoder_ict.h"
#include "quendix2/istreambuffer.h"
#include "tests/support/bit_writer.h"
#include "tests/support/fixed_order_inverse_ict.h"
#include "tests/support/ict_table_decoder.h"

using namespace Velmora::quendix;

namespace {

constexpr int kBlocks = 4096;

// Counts the bits in the magnitude: -5 has magnitude 101b and gives 3, while 0 gives 0.
uint32_t Category(int32_t value) {
    uint32_t magnitude = static_cast<uint32_t>(value < 0 ? -value : value);
    uint32_t category = 0;
    for (; magnitude != 0; magnitude >>= 1) {
        ++category;
    }
    return category;
}

// Expects size to be Category(value). With size 0 only the code is written, as for zero runs and
// the end of a block.
void PutValue(quendix_test::BitWriter& w, const HuffCode& code, int32_t value, uint32_t size) {
    w.Put(code.code, code.length);
    if (size != 0) {
        // A negative value is stored offset by 2^size - 1, so its top bit is 0 where a positive
        // one has 1: in 3 bits, 5 becomes 101 and -5 becomes 010.
        w.Put(static_cast<uint32_t>(value > 0 ? value : value + (1 << size) - 1), size);
    }
}

// kBlocks blocks, each with a DC difference and acCount non-zero AC
// coefficients at random places, values falling off with frequency: all
// luma, or (macroblocks) in 4:2:0 macroblocks of four luma and two chroma
// blocks.
std::vector<uint8_t> MakeStream(int acCount, uint32_t seed, bool macroblocks = false) {
    std::mt19937 random(seed);
    quendix_test::BitWriter w;
    for (int b = 0; b < kBlocks; ++b) {
        const bool chroma = macroblocks && b % 6 >= 4;
        const HuffCode* codesDc = chroma ? codesDcC.data() : codesDcY.data();
        const HuffCode* codesAc = chroma ? codesAcC.data() : codesAcY.data();
        const int32_t dc = static_cast<int32_t>(random() % 101) - 50;
        PutValue(w, codesDc[Category(dc)], dc, Category(dc));
        std::vector<bool> used(64, false);
        // Only a position not yet taken advances i, so exactly acCount distinct positions are
        // marked. There are 63 to take, hence acCount must not exceed 63 or the loop would never
        // end.
        for (int i = 0; i < acCount;) {
            const int k = 1 + static_cast<int>(random() % 63);
            if (!used[k]) {
                used[k] = true;
                ++i;
            }
        }
        int last = 0;
        for (int k = 1; k < 64; ++k) {
            if (!used[k]) {
                continue;
            }
            int run = k - last - 1;
            // The run has only four bits in the code index, so longer gaps are split: 20 zeros
            // become one 0xF0 for 16 of them and a run of 4.
            for (; run > 15; run -= 16) {
                PutValue(w, codesAc[0xF0], 0, 0);
            }
            // Magnitudes reach 201 at k = 1 but only 4 at k = 63, and are never 0, so size is 1 to
            // 8.
            const int32_t limit = 1 + 200 / k;
            int32_t v = 1 + static_cast<int32_t>(random() % limit);
            v = (random() & 1) ? v : -v;
            const uint32_t size = Category(v);
            PutValue(w, codesAc[run * 16 + size], v, size);
            last = k;
        }
        PutValue(w, codesAc[0x00], 0, 0);
    }
    w.AlignToByte();
    return w.Bytes();
}

void BM_DecodeBlock(benchmark::State& state) {
    const auto owner = quendix_test::MakeIctTableDecoder(
        std::make_shared<quendix_test::FixedOrderInverseIct>(quendix_test::InterleavedOrder()));
    ImageDecoderIct& decoder = *owner;
    decoder.SetQualityIndex(7);
    const std::vector<uint8_t> bytes = MakeStream(static_cast<int>(state.range(0)), 7);
    alignas(32) int16_t coefficients[64];
    for (auto _ : state) {
        StreambufferArray stream(nullptr, bytes.data(), bytes.size());
        BitStreamReader reader(&stream, 0, 0, 0, 0);
        int32_t predictor = 0;
        for (int b = 0; b < kBlocks; ++b) {
            const bool ok = decoder.DecodeBlock(reader, coefficients, predictor, decoder.dequantY,
                                                decoder.lutDcY.data(), decoder.lutAcY.data());
            benchmark::DoNotOptimize(ok);
            benchmark::DoNotOptimize(coefficients);
        }
    }
    state.counters["blocks/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kBlocks, benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DecodeBlock)->Arg(0)->Arg(6)->Arg(20)->Arg(63);

// The same blocks as 4:2:0 macroblocks through the job body on the calling
// thread's slot, as decoding runs them (one window per macroblock), with a
// transform that transforms nothing.
void BM_DecodeMacroblock420(benchmark::State& state) {
    const auto owner = quendix_test::MakeIctTableDecoder(
        std::make_shared<quendix_test::FixedOrderInverseIct>(quendix_test::InterleavedOrder()));
    ImageDecoderIct& decoder = *owner;
    decoder.SetQualityIndex(7);
    decoder.SetFrameSize(16, 16);
    const std::vector<uint8_t> bytes = MakeStream(static_cast<int>(state.range(0)), 7, true);
    const MacroblockSite site{0, 0, 16, 0};
    for (auto _ : state) {
        StreambufferArray stream(nullptr, bytes.data(), bytes.size());
        BitStreamReader reader(&stream, 0, 0, 0, 0);
        for (int m = 0; m < kBlocks / 6; ++m) {
            decoder.DecodeMcu420Job(reader, site, 0);
        }
        benchmark::DoNotOptimize(reader.bitBuffer);
    }
    // 4096 is not a multiple of 6: 682 whole macroblocks are decoded, which makes 4092 blocks.
    state.counters["blocks/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * (kBlocks / 6 * 6), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DecodeMacroblock420)->Arg(0)->Arg(6)->Arg(20)->Arg(63);

}  // namespace
