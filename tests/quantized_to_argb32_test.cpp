/*
 * Draws random index planes with each implementation of the quantized-to-ARGB step and compares
 * every output pixel with a direct table lookup. The kernels read the chroma-major draw table
 * while the check reads the luma-major table, so both have to be built first, which the fixture's
 * set-up does. A separate test asks the factory for a kernel under several feature masks and
 * identifies the class that it returns.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "quendix2/chroma_format.h"
#include "quendix2/cpu_features.h"
#include "quendix2/quantized_argb_tables.h"
#include "quendix2/quantized_to_argb32_factory.h"
#include "quendix2/quantized_to_argb32_native.h"
#include "quendix2/quantized_to_argb32_sse2.h"

using namespace Velmora::quendix;

namespace {

// The top byte is 0x0B, while table entries are opaque with 0xFF there, so a drawn pixel cannot be
// mistaken for an untouched one.
constexpr uint32_t kSentinel = 0x0BADF00Du;

struct Variant {
    const char* name;
    // A function instead of an object, so that the kernel is made inside the test body, after
    // SetUp has had the chance to skip.
    std::shared_ptr<IQuantizedToArgb32> (*create)();
    // Zero means that the variant needs no feature and is not skipped.
    uint16_t requiredFeature;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const Variant& variant, std::ostream* os) {
    *os << variant.name;
}

template <class V>
std::shared_ptr<IQuantizedToArgb32> Create() {
    return std::make_shared<V>();
}

class QuantizedToArgb32Test : public ::testing::TestWithParam<Variant> {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp, and GoogleTest then leaves out the test body, so no
        // kernel is made on a processor without the feature.
        if (GetParam().requiredFeature && !(GetCpuFeatures() & GetParam().requiredFeature)) {
            GTEST_SKIP() << "the processor lacks " << GetParam().name;
        }
        EnsureQuantizedArgbTables();
    }
};

}  // namespace

// Every pair of widths and every format, against the lookup in the
// luma-major table: index planes whose values have bits beyond their widths
// in some macroblocks only (so both the direct and the masked paths run),
// random masks, rows padded beyond the rectangle in every plane and the
// output, which must keep its sentinels in masked macroblocks, in the padding
// and in a partial macroblock column and row that are not drawn.
TEST_P(QuantizedToArgb32Test, MatchesTheTableLookupOfEveryPixel) {
    struct Pair {
        uint8_t y, c;
    };
    const Pair pairs[] = {{2, 3}, {2, 4}, {3, 3}, {3, 4}, {4, 3},
                          {4, 4}, {5, 4}, {6, 4}, {5, 5}, {6, 5}};
    const std::shared_ptr<IQuantizedToArgb32> kernel = GetParam().create();
    std::mt19937 random(29);
    constexpr unsigned kWidth = 80 + 9, kHeight = 48 + 7;  // 5 x 3 whole macroblocks
    constexpr unsigned kColumns = kWidth / 16, kRows = kHeight / 16;
    for (const ChromaFormat& format : {kChroma420, kChroma422, kChroma444}) {
        for (const Pair pair : pairs) {
            const uint32_t* table = GetQuantizedArgbTable(pair.y, pair.c);
            const size_t yStride = kWidth + 3;
            const size_t cStride = kWidth / format.divX + 5;
            const size_t outStride = kWidth + 2;
            const unsigned chromaRows = kHeight / format.divY;
            std::vector<uint8_t> mask(kColumns * kRows);
            std::vector<uint8_t> wide(kColumns * kRows);
            for (size_t i = 0; i < mask.size(); ++i) {
                // Masked entries take values from 1 to 255, so a kernel has to treat each nonzero
                // byte as masked, not just 1.
                mask[i] = (random() % 4 == 0) ? static_cast<uint8_t>(1 + random() % 255) : 0;
                wide[i] = random() % 3 == 0;
            }
            std::vector<uint8_t> yIndex(yStride * kHeight);
            std::vector<uint16_t> cIndex(cStride * chromaRows);
            for (unsigned r = 0; r < kHeight; ++r) {
                for (unsigned x = 0; x < yStride; ++x) {
                    // The column test must precede the lookup: at x = 80, x / 16 is 5, which would
                    // read the flag of the next macroblock row.
                    const bool beyond = x < kWidth && r < kHeight && x / 16 < kColumns &&
                                        r / 16 < kRows && wide[kColumns * (r / 16) + x / 16];
                    yIndex[r * yStride + x] =
                        static_cast<uint8_t>(beyond ? random() : random() & ((1u << pair.y) - 1));
                }
            }
            for (auto& v : cIndex) {
                // All 16 bits are random though only 2 * c of them, 6 to 10, form the index, so
                // the kernel must drop the upper ones.
                v = static_cast<uint16_t>(random());
            }
            std::vector<uint32_t> out(outStride * kHeight, kSentinel);
            // The kernel gets the full 89 x 55 size and must itself leave out the last 9 columns
            // and 7 rows.
            kernel->Draw(format, GetQuantizedDrawTable(pair.y, pair.c), pair.y, pair.c, out.data(),
                         outStride, yIndex.data(), yStride, cIndex.data(), cStride, kWidth, kHeight,
                         mask.data());
            for (unsigned r = 0; r < kHeight; ++r) {
                for (unsigned x = 0; x < outStride; ++x) {
                    uint32_t expected = kSentinel;
                    if (x / 16 < kColumns && r / 16 < kRows && x < kWidth &&
                        mask[kColumns * (r / 16) + x / 16] == 0) {
                        const uint32_t luma = yIndex[r * yStride + x] & ((1u << pair.y) - 1);
                        const uint32_t chroma =
                            cIndex[(r / format.divY) * cStride + x / format.divX] &
                            ((1u << (2 * pair.c)) - 1);
                        // For widths (2, 3), luma 1 and chroma 36 give entry 64 + 36 = 100 here;
                        // the draw table holds the same colour at 36 * 4 + 1 = 145.
                        expected = table[(luma << (2 * pair.c)) + chroma];
                    }
                    ASSERT_EQ(out[r * outStride + x], expected)
                        << "layout " << static_cast<int>(format.layout) << " (" << int{pair.y}
                        << ", " << int{pair.c} << ") pixel " << r << "," << x;
                }
            }
        }
    }
}

// The names become part of the test names, where GoogleTest accepts letters and digits but no
// spaces or hyphens.
INSTANTIATE_TEST_SUITE_P(
    Variants, QuantizedToArgb32Test,
    ::testing::Values(Variant{"Plain", Create<QuantizedToArgb32Native>, 0},
                      Variant{"SSE2", Create<QuantizedToArgb32Sse2>, kCpuFeatureSse2}),
    [](const ::testing::TestParamInfo<Variant>& info) { return std::string(info.param.name); });

namespace {

const char* Made(const std::shared_ptr<IQuantizedToArgb32>& made) {
    if (!made) {
        return "none";
    }
    if (dynamic_cast<QuantizedToArgb32Sse2*>(made.get())) {
        return "Sse2";
    }
    if (dynamic_cast<QuantizedToArgb32Native*>(made.get())) {
        return "Native";
    }
    return "unknown";
}

}  // namespace

TEST(QuantizedToArgb32FactoryTest, ChoosesByMaskAndEndsInThePlainStep) {
    struct Case {
        bool allowAcceleration;
        uint16_t features;
        const char* made;
    };
    const Case cases[] = {
        {true, 0xFFFF, "Sse2"}, {true, kCpuFeatureSse2, "Sse2"}, {true, kCpuFeatureAvx2, "Native"},
        {true, 0, "Native"},    {false, 0xFFFF, "Native"},
    };
    for (const Case& c : cases) {
        // The kernel is identified but not asked to draw, so the feature masks need not match the
        // processor that runs the test.
        EXPECT_STREQ(Made(CreateQuantizedToArgb32(c.allowAcceleration, c.features)), c.made)
            << "features " << std::hex << c.features << " acceleration " << c.allowAcceleration;
    }
    // Without a mask argument the choice must follow the features of the running processor.
    EXPECT_STREQ(Made(CreateQuantizedToArgb32(true)),
                 (GetCpuFeatures() & kCpuFeatureSse2) ? "Sse2" : "Native");
}
