/*
 * Checks three inverse 8 x 8 integer cosine transforms, one plain and two vector, and the factory
 * that picks among them. Fixed sample blocks pin known output rows, and seeded random blocks are
 * run through both a variant and a 64-bit model of its arithmetic. Runner is the usual path: it
 * places natural-order coefficients by the variant's own order, calls TransformBlock and hands
 * back the 64 samples for comparison. Plain and vector variants differ once values leave 16 bits,
 * so each is held to its own model, and they are compared with each other only where nothing
 * overflows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "quendix2/cpu_features.h"
#include "quendix2/inverse_transform/inverse_ict_avx2.h"
#include "quendix2/inverse_transform/inverse_ict_factory.h"
#include "quendix2/inverse_transform/inverse_ict_native.h"
#include "quendix2/inverse_transform/inverse_ict_sse2.h"
#include "tests/support/recording_logger.h"

using namespace Velmora::quendix;
using namespace Velmora::quendix::InverseTransform::InverseIct;
using quendix_test::RecordingLogger;

namespace {

// Coefficients in natural order (index 8v + u) and 8 x 8 samples (8y + x).
using Coefficients = std::array<int16_t, 64>;
using Samples = std::array<uint8_t, 64>;
using Row = std::array<uint8_t, 8>;

// ---------------------------------------------------------------------------
// An independent model of the two arithmetics, written from the basis.

constexpr int kBasis[8][8] = {
    {1, 1, 1, 1, 1, 1, 1, 1},       {10, 9, 6, 2, -2, -6, -9, -10}, {3, 1, -1, -3, -3, -1, 1, 3},
    {9, -2, -10, -6, 6, 10, 2, -9}, {1, -1, -1, 1, 1, -1, -1, 1},   {6, -10, 2, 9, -9, -2, 10, -6},
    {1, -3, 3, -1, -1, 3, -3, 1},   {2, -6, 9, -10, 10, -9, 6, -2},
};

// Keeps the low 16 bits and reads them as a signed value, so 40000 becomes 40000 - 65536 = -25536.
int64_t Wrap16(int64_t v) {
    return static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF));
}

// The shift must come before the offset and the clamp: -64 gives -1 + 128 = 127, and -65 gives -2
// + 128 = 126. A division by 64 would round -1 to 0 and give 128 where 127 is expected.
uint8_t OutputSample(int64_t s) {
    // >> on a negative value rounds toward minus infinity, as the output rule wants.
    return static_cast<uint8_t>(std::clamp<int64_t>((s >> 6) + 128, 0, 255));
}

// The modes agree as long as every intermediate fits 16 bits. Beyond that the place where a value
// is cut decides the sample, so a variant can only be compared with the mode that cuts where it
// does.
enum class Arithmetic {
    kPlain,   // row pass modulo 2^16, exact column pass
    kVector,  // saturated partial sums, wrapping final sum and difference
    kExact,   // no saturation or wrap at all
};

// One pass over the frequencies X (natural order) of the vector arithmetic.
// In kExact mode nothing is saturated and inRange turns false when any
// intermediate value leaves the 16-bit range.
void VectorStep(const int64_t X[8], int64_t x[8], Arithmetic mode, bool& inRange) {
    // Applied to a sum of two products, not to each product: with X[1] = 4000 and X[3] = -1000 the
    // result is 40000 - 9000 = 31000, and nothing saturates although 40000 alone would not fit.
    const auto limit = [&](int64_t v) {
        if (v < -32768 || v > 32767) {
            inRange = false;
        }
        // In kExact mode the value passes on unchanged, so the later sums stay true values even
        // after inRange has turned false.
        return mode == Arithmetic::kExact ? v : std::clamp<int64_t>(v, -32768, 32767);
    };
    // The even frequencies, whose basis rows are symmetric about the middle. Entries 2i and 2i + 1
    // together give the even part of sample i; for i = 0 that is X[0] + 3 X[2] + X[4] + X[6], the
    // first column of the basis.
    const int64_t a[8] = {
        limit(X[0] + 3 * X[2]),  limit(X[4] + X[6]), limit(X[0] + X[2]),
        limit(-X[4] - 3 * X[6]), limit(X[0] - X[2]), limit(-X[4] + 3 * X[6]),
        limit(X[0] - 3 * X[2]),  limit(X[4] - X[6]),
    };
    // The odd frequencies, paired as (1, 3) and (5, 7). The pairing is part of the result once a
    // pair saturates: X[1] = 4000 and X[5] = -4000 give 32767 - 24000 = 8767, where the exact sum
    // is 16000.
    const int64_t b[8] = {
        limit(10 * X[1] + 9 * X[3]),  limit(6 * X[5] + 2 * X[7]),  limit(9 * X[1] - 2 * X[3]),
        limit(-10 * X[5] - 6 * X[7]), limit(6 * X[1] - 10 * X[3]), limit(2 * X[5] + 9 * X[7]),
        limit(2 * X[1] - 6 * X[3]),   limit(9 * X[5] - 10 * X[7]),
    };
    // Even basis rows repeat and odd ones change sign between samples i and 7 - i, so one even sum
    // and one odd sum yield both samples, by addition and by subtraction.
    for (int i = 0; i < 4; ++i) {
        const int64_t e = limit(a[2 * i] + a[2 * i + 1]);
        const int64_t o = limit(b[2 * i] + b[2 * i + 1]);
        x[i] = e + o;
        x[7 - i] = e - o;
        // e and o each fit 16 bits in kVector mode, yet their sum or difference can still
        // overflow. This last step wraps instead of saturating: 32767 + 1 becomes -32768.
        for (int n : {i, 7 - i}) {
            if (x[n] < -32768 || x[n] > 32767) {
                inRange = false;
            }
            if (mode != Arithmetic::kExact) {
                x[n] = Wrap16(x[n]);
            }
        }
    }
}

// Multiplies by the basis directly, without the even and odd split. The column weights add up to
// about 33 at most, so 16-bit inputs stay far inside int64_t and the sum is exact.
void BasisSum(const int64_t X[8], int64_t x[8]) {
    for (int n = 0; n < 8; ++n) {
        x[n] = 0;
        for (int k = 0; k < 8; ++k) {
            x[n] += X[k] * kBasis[k][n];
        }
    }
}

// The samples of a block under the given arithmetic; inRange tells, in kExact
// mode, whether every intermediate of both passes fits 16 bits.
Samples Model(const Coefficients& c, Arithmetic mode, bool* inRange = nullptr) {
    // Stays true in kPlain mode whatever the values are, because BasisSum does not report
    // overflow. The flag has its documented meaning only for kExact.
    bool fits = true;
    int64_t rows[8][8];
    // Rows come first, then columns. The two passes could be swapped in exact arithmetic, but not
    // once the values between them wrap or saturate.
    for (int v = 0; v < 8; ++v) {
        int64_t X[8];
        for (int u = 0; u < 8; ++u) {
            X[u] = c[8 * v + u];
        }
        if (mode == Arithmetic::kPlain) {
            BasisSum(X, rows[v]);
            // Only the values handed from the row pass to the column pass wrap here. The column
            // sums stay exact, so a large one is clamped by OutputSample and does not change sign.
            for (int64_t& value : rows[v]) {
                value = Wrap16(value);
            }
        } else {
            VectorStep(X, rows[v], mode, fits);
        }
    }
    Samples out{};
    for (int x = 0; x < 8; ++x) {
        int64_t Y[8];
        int64_t s[8];
        for (int v = 0; v < 8; ++v) {
            Y[v] = rows[v][x];
        }
        if (mode == Arithmetic::kPlain) {
            BasisSum(Y, s);
        } else {
            VectorStep(Y, s, mode, fits);
        }
        for (int y = 0; y < 8; ++y) {
            out[8 * y + x] = OutputSample(s[y]);
        }
    }
    if (inRange != nullptr) {
        *inRange = fits;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Random blocks.

enum class Kind {
    kSmall,        // sparse, |c| <= 64
    kMedium,       // dense, |c| <= 1024
    kFull,         // dense, the whole 16-bit range
    kNearLimits,   // values within 100 of -32768 or 32767, some zeros
    kQuantised,    // a DC and a few low frequencies, as after quantisation
    kOneRow,       // only row (block index % 8) non-zero, full range
    kFirstColumn,  // only the first entry of each row non-zero
    kOneColumn,    // only column (block index % 8) non-zero, full range
    // With values near the limits or anywhere in the 16-bit range:
    kLowQuarter,  // only horizontal and vertical frequencies 0 to 3
    kOneHigh,     // a low quarter and one coefficient outside it, so that
                  // some rows or columns have frequencies 4 to 7 and others not
};

constexpr Kind kAllKinds[] = {
    Kind::kSmall,  Kind::kMedium,      Kind::kFull,      Kind::kNearLimits, Kind::kQuantised,
    Kind::kOneRow, Kind::kFirstColumn, Kind::kOneColumn, Kind::kLowQuarter, Kind::kOneHigh};

// The index matters only to kOneRow and kOneColumn, which take it modulo 8. Every draw advances
// the shared generator, so adding or removing one changes all the blocks that follow it in a test.
Coefficients RandomBlock(std::mt19937& rng, Kind kind, int index) {
    // Both bounds are inclusive. The callers stay within -32768 to 32767, so the narrowing cast
    // loses nothing.
    const auto uniform = [&rng](int lo, int hi) {
        return static_cast<int16_t>(std::uniform_int_distribution<int>(lo, hi)(rng));
    };
    // A third of the draws fall at each end of the 16-bit range and a third anywhere in it, which
    // makes saturation of either sign common.
    const auto extreme = [&uniform]() {
        switch (uniform(0, 2)) {
            case 0:
                return uniform(-32768, -32668);
            case 1:
                return uniform(32667, 32767);
            default:
                return uniform(-32768, 32767);
        }
    };
    // The entries of frequencies v, u = 0 to 3.
    const auto fillLowQuarter = [&](Coefficients& c) {
        for (int v = 0; v < 4; ++v) {
            for (int u = 0; u < 4; ++u) {
                // One entry in four is zero, so the shape of the zeros varies from block to block
                // inside the low quarter too.
                c[8 * v + u] = uniform(0, 3) == 0 ? 0 : extreme();
            }
        }
    };
    Coefficients c{};
    switch (kind) {
        case Kind::kSmall:
            for (int16_t& v : c) {
                v = uniform(0, 1) ? uniform(-64, 64) : 0;
            }
            break;
        case Kind::kMedium:
            for (int16_t& v : c) {
                v = uniform(-1024, 1024);
            }
            break;
        case Kind::kFull:
            for (int16_t& v : c) {
                v = uniform(-32768, 32767);
            }
            break;
        case Kind::kNearLimits:
            for (int16_t& v : c) {
                const int choice = uniform(0, 4);
                // Zero with probability 1/5, near the negative limit with 2/5 and near the
                // positive limit with 2/5.
                v = choice == 0 ? 0 : choice < 3 ? uniform(-32768, -32668) : uniform(32667, 32767);
            }
            break;
        case Kind::kQuantised: {
            c[0] = uniform(-8000, 8000);
            const int count = uniform(0, 6);
            for (int i = 0; i < count; ++i) {
                const int v = uniform(0, 3);
                // Keeps v + u at 3 or below, a triangle in the low-frequency corner. Positions may
                // repeat, and (0, 0) may be drawn again and replace the DC value; the later draw
                // wins.
                const int u = uniform(0, 3 - v);
                c[8 * v + u] = uniform(-800, 800);
            }
            break;
        }
        case Kind::kOneRow:
            for (int u = 0; u < 8; ++u) {
                c[8 * (index % 8) + u] = uniform(-32768, 32767);
            }
            break;
        case Kind::kFirstColumn:
            for (int v = 0; v < 8; ++v) {
                c[8 * v] = uniform(-32768, 32767);
            }
            break;
        case Kind::kOneColumn:
            for (int v = 0; v < 8; ++v) {
                c[8 * v + index % 8] = uniform(-32768, 32767);
            }
            break;
        case Kind::kLowQuarter:
            fillLowQuarter(c);
            break;
        case Kind::kOneHigh: {
            fillLowQuarter(c);
            const int v = uniform(0, 7);
            // For v below 4 the column must be 4 to 7 to lie outside the low quarter; for v of 4
            // or more any column does. So v = 2 draws u from 4 to 7, and v = 5 draws u from 0 to
            // 7.
            const int u = uniform(v < 4 ? 4 : 0, 7);
            c[8 * v + u] = extreme();
            break;
        }
    }
    return c;
}

// Prints eight coefficients to a line in natural order, one line for each vertical frequency, so a
// failing block can be read back into a test.
std::string Describe(const Coefficients& c) {
    std::string text;
    for (int i = 0; i < 64; ++i) {
        text += std::to_string(c[i]) + (i % 8 == 7 ? "\n" : " ");
    }
    return text;
}

// ---------------------------------------------------------------------------
// The variants and the harness that runs one of them.

template <typename T>
std::unique_ptr<IInverseIct> Make(ILogger* logger) {
    // A template function and not a capturing lambda, so that Variant can hold it as an ordinary
    // function pointer and remain copyable as a test parameter.
    return std::make_unique<T>(logger);
}

// Everything the tests expect of one implementation. The vector flag selects the arithmetic model,
// the expected coefficient order and the expected answer of IsAccelerated, so a new entry needs it
// to agree with all three.
struct Variant {
    const char* name;
    std::unique_ptr<IInverseIct> (*create)(ILogger*);
    uint16_t requiredFeature;  // 0: runs everywhere
    bool vector;
    uint16_t alignment;
    const char* logLine;
};

const Variant kNative{"Native", Make<InverseIctNative>,          0, false,
                      8,        "Inverse ICT is not accelerated"};
const Variant kSse2{
    "Sse2", Make<InverseIctSse2>, kCpuFeatureSse2, true, 16, "Inverse ICT is SSE2 accelerated"};
const Variant kAvx2{
    "Avx2", Make<InverseIctAvx2>, kCpuFeatureAvx2, true, 32, "Inverse ICT is AVX2 accelerated"};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Variant. Without it a parameter would be printed as raw bytes.
void PrintTo(const Variant& variant, std::ostream* os) {
    *os << variant.name;
}

bool Supported(const Variant& variant) {
    // All required bits must be present. A requirement of 0 gives 0 == 0 and holds on every
    // processor.
    return (GetCpuFeatures() & variant.requiredFeature) == variant.requiredFeature;
}

// Runs a transform on natural-order coefficients: places them by the
// variant's coefficient order in a block at the given offset (in int16 units)
// from a 32-byte boundary, with guard entries around it, and checks that the
// guards survive.
class Runner {
public:
    // The initialisers run in the order in which the members are declared, so transform must stay
    // declared before order, which is read from it.
    Runner(const Variant& variant, ILogger* logger)
        : transform(variant.create(logger)), order(transform->GetCoefficientOrder()) {}

    Samples Run(const Coefficients& natural, size_t coefficientOffset = 0) {
        // 32 guard entries are 64 bytes, so offset 0 keeps the block on a 32-byte boundary. The
        // offset may be at most 32: it lengthens the front guard and shortens the back one by the
        // same amount.
        alignas(32) int16_t storage[64 + 2 * kGuard];
        std::fill(std::begin(storage), std::end(storage), kGuardValue);
        int16_t* block = storage + kGuard + coefficientOffset;
        for (int n = 0; n < 64; ++n) {
            // order[n] is the position in the block of natural coefficient n, not the reverse.
            // Swapping the two sides would scramble the input of the vector variants, whose order
            // is not its own inverse.
            block[order[n]] = natural[n];
        }
        Samples out{};
        transform->TransformBlock(block, out.data(), 8);
        // The two loops cover everything outside the 64 block entries. The entries themselves are
        // not compared, so a transform that changed its input would not be noticed here.
        for (size_t i = 0; i < kGuard + coefficientOffset; ++i) {
            EXPECT_EQ(storage[i], kGuardValue) << "coefficient guard before the block, " << i;
        }
        for (size_t i = kGuard + coefficientOffset + 64; i < 64 + 2 * kGuard; ++i) {
            EXPECT_EQ(storage[i], kGuardValue) << "coefficient guard after the block, " << i;
        }
        return out;
    }

    IInverseIct& Transform() { return *transform; }

private:
    static constexpr size_t kGuard = 32;
    static constexpr int16_t kGuardValue = 0x5A5A;
    // Owns the transform whose table order points to.
    std::unique_ptr<IInverseIct> transform;
    const uint8_t* order;
};

class InverseIctVariantTest : public ::testing::TestWithParam<Variant> {
protected:
    // A skip here also skips the test body, so the tests can use runner without checking it for
    // null.
    void SetUp() override {
        if (!Supported(GetParam())) {
            GTEST_SKIP() << "this processor cannot run " << GetParam().name;
        }
        runner = std::make_unique<Runner>(GetParam(), &logger);
    }

    // Declared before runner and therefore destroyed after it, so the logger outlives the
    // transform that was given its address.
    RecordingLogger logger;
    std::unique_ptr<Runner> runner;
};

// Builds a block that is zero except for the listed natural-order entries; index 8 is the first
// vertical frequency. If an index is repeated, the last value stays.
Coefficients Only(std::initializer_list<std::pair<int, int16_t>> entries) {
    Coefficients c{};
    for (const auto& [index, value] : entries) {
        c[index] = value;
    }
    return c;
}

std::vector<std::pair<int, Row>> EveryRow(Row row) {
    std::vector<std::pair<int, Row>> rows;
    for (int y = 0; y < 8; ++y) {
        rows.emplace_back(y, row);
    }
    return rows;
}

// Row y is constant, with the value column[y].
std::vector<std::pair<int, Row>> ConstantRows(Row column) {
    std::vector<std::pair<int, Row>> rows;
    for (int y = 0; y < 8; ++y) {
        Row row;
        row.fill(column[y]);
        rows.emplace_back(y, row);
    }
    return rows;
}

Row Fill(uint8_t value) {
    Row row;
    row.fill(value);
    return row;
}

}  // namespace

TEST_P(InverseIctVariantTest, SampleBlocksGiveTheKnownRows) {
    // The row lists may be partial: only the rows named in them are compared, as in the (1,1)
    // case, which checks rows 0, 1 and 7.
    struct Case {
        const char* what;
        Coefficients coefficients;
        std::vector<std::pair<int, Row>> plainRows;
        std::vector<std::pair<int, Row>> vectorRows;  // empty: as plainRows
    };
    // The samples of one coefficient of 100 at frequency 1. The basis row gives 1000, 900, 600,
    // 200 and their negatives; 1000 >> 6 = 15 gives 143, and -1000 >> 6 = -16 gives 112.
    const Row ramp = {143, 142, 137, 131, 124, 118, 113, 112};
    // A DC value reaches each sample with weight 1, so -8192 and 8191 land exactly on 0 and 255,
    // and larger ones must clamp. For 4000 at (0,1) the exact first value is 40000: the plain row
    // pass wraps it to -25536 and the sample is 0, while the vector one saturates it to 32767 and
    // the sample is 255.
    const std::vector<Case> cases = {
        {"all zero", Only({}), EveryRow(Fill(128)), {}},
        {"DC 640", Only({{0, 640}}), EveryRow(Fill(138)), {}},
        {"DC -1", Only({{0, -1}}), EveryRow(Fill(127)), {}},
        {"DC -64", Only({{0, -64}}), EveryRow(Fill(127)), {}},
        {"DC -65", Only({{0, -65}}), EveryRow(Fill(126)), {}},
        {"DC -8192", Only({{0, -8192}}), EveryRow(Fill(0)), {}},
        {"DC 8191", Only({{0, 8191}}), EveryRow(Fill(255)), {}},
        {"DC 32767", Only({{0, 32767}}), EveryRow(Fill(255)), {}},
        {"DC -32768", Only({{0, -32768}}), EveryRow(Fill(0)), {}},
        {"(0,1) = 100", Only({{1, 100}}), EveryRow(ramp), {}},
        {"(1,0) = 100", Only({{8, 100}}), ConstantRows(ramp), {}},
        {"(1,1) = 10",
         Only({{9, 10}}),
         {{0, ramp},
          {1, {142, 140, 136, 130, 125, 119, 115, 113}},
          {7, {112, 113, 118, 124, 131, 137, 142, 143}}},
         {}},
        {"(0,1) = 4000 wraps in the row pass", Only({{1, 4000}}),
         EveryRow({0, 0, 255, 253, 3, 0, 255, 255}), EveryRow({255, 255, 255, 253, 3, 0, 0, 0})},
        {"(1,0) = 20000 beyond the output table",
         Only({{8, 20000}}),
         ConstantRows({255, 255, 255, 255, 0, 0, 0, 0}),
         {}},
    };
    for (const Case& c : cases) {
        const Samples out = runner->Run(c.coefficients);
        // An empty vectorRows means that both arithmetics agree on the case, so the plain rows
        // serve for the vector variants too.
        const auto& rows = GetParam().vector && !c.vectorRows.empty() ? c.vectorRows : c.plainRows;
        for (const auto& [y, expected] : rows) {
            const Row actual = {out[8 * y],     out[8 * y + 1], out[8 * y + 2], out[8 * y + 3],
                                out[8 * y + 4], out[8 * y + 5], out[8 * y + 6], out[8 * y + 7]};
            EXPECT_EQ(actual, expected) << c.what << ", row " << y;
        }
    }
}

// The variant against the model of its own arithmetic on every kind of
// block: wrapping and saturation, the shortcuts of the plain variant and the
// zero-row skips of the vector ones included.
TEST_P(InverseIctVariantTest, MatchesItsArithmeticOnRandomBlocks) {
    const Arithmetic arithmetic = GetParam().vector ? Arithmetic::kVector : Arithmetic::kPlain;
    // A fixed seed repeats the same blocks on each run with the same standard library.
    // Distributions may draw differently in another library, so the printed block is what
    // identifies a failure.
    std::mt19937 rng(20240611);
    for (Kind kind : kAllKinds) {
        for (int i = 0; i < 400; ++i) {
            const Coefficients c = RandomBlock(rng, kind, i);
            ASSERT_EQ(runner->Run(c), Model(c, arithmetic))
                << "kind " << static_cast<int>(kind) << ", block\n"
                << Describe(c);
        }
    }
}

// Bytes beside the block stay as they were at any stride and destination
// offset, and the block's samples do not depend on the stride or on the
// coefficient block's alignment.
TEST_P(InverseIctVariantTest, WritesOnlyTheBlockAtAnyStrideAndAddress) {
    struct Placement {
        size_t stride;
        size_t destinationOffset;
        size_t coefficientOffset;  // int16 entries past a 32-byte boundary
    };
    const Placement placements[] = {{8, 0, 0},  {9, 1, 1},   {15, 3, 4},   {16, 0, 8},
                                    {17, 5, 3}, {64, 7, 12}, {1000, 2, 2}, {8, 13, 15}};
    std::mt19937 rng(77);
    for (const Placement& p : placements) {
        for (Kind kind : {Kind::kQuantised, Kind::kFull}) {
            const Coefficients c = RandomBlock(rng, kind, 0);
            // The reference comes from the same variant at stride 8 with an aligned block, so this
            // test isolates the effect of placement; whether the samples are right is left to the
            // tests against the model.
            const Samples expected = runner->Run(c);
            // Two full strides and 16 bytes on each side, so a write one or two rows too far, or a
            // wide store past a row's end, lands inside the plane and is seen by the comparison.
            const size_t margin = 2 * p.stride + 16;
            std::vector<uint8_t> plane(margin + p.destinationOffset + 8 * p.stride + margin);
            for (uint8_t& b : plane) {
                b = static_cast<uint8_t>(rng());
            }
            const std::vector<uint8_t> before = plane;
            uint8_t* destination = plane.data() + margin + p.destinationOffset;

            // The 16 spare entries hold offsets up to 16. An offset of 8 entries is 16 bytes past
            // the boundary, which suits a 16-byte alignment but not a 32-byte one; 3 entries suit
            // neither.
            alignas(32) int16_t storage[64 + 16];
            int16_t* block = storage + p.coefficientOffset;
            const uint8_t* order = runner->Transform().GetCoefficientOrder();
            for (int n = 0; n < 64; ++n) {
                block[order[n]] = c[n];
            }
            runner->Transform().TransformBlock(block, destination, p.stride);

            for (size_t i = 0; i < plane.size(); ++i) {
                const ptrdiff_t offset = static_cast<ptrdiff_t>(i) - (destination - plane.data());
                // Testing offset >= 0 first keeps negative remainders out of the check. With
                // stride 9, offset 17 is row 1, column 8, which is the gap after the row and must
                // be unchanged.
                const bool inBlock = offset >= 0 && offset % static_cast<ptrdiff_t>(p.stride) < 8 &&
                                     offset / static_cast<ptrdiff_t>(p.stride) < 8;
                if (inBlock) {
                    const size_t y = offset / p.stride;
                    const size_t x = offset % p.stride;
                    ASSERT_EQ(plane[i], expected[8 * y + x])
                        << "stride " << p.stride << ", sample " << y << "," << x;
                } else {
                    ASSERT_EQ(plane[i], before[i]) << "stride " << p.stride << ", byte " << i;
                }
            }
        }
    }
}

TEST_P(InverseIctVariantTest, ReportsItsOrderFactorsAndAlignment) {
    IInverseIct& transform = runner->Transform();
    std::array<uint8_t, 64> expectedOrder;
    // p[k] is the place of frequency k within its row. A vector row therefore lies in memory as
    // frequencies 0, 2, 4, 6, 1, 3, 5, 7, which puts the pairs that VectorStep adds next to each
    // other.
    const int p[8] = {0, 4, 1, 5, 2, 6, 3, 7};
    for (int r = 0; r < 8; ++r) {
        for (int k = 0; k < 8; ++k) {
            expectedOrder[8 * r + k] =
                static_cast<uint8_t>(GetParam().vector ? 8 * r + p[k] : 8 * r + k);
        }
    }
    const uint8_t* order = transform.GetCoefficientOrder();
    EXPECT_EQ(std::vector<uint8_t>(order, order + 64),
              std::vector<uint8_t>(expectedOrder.begin(), expectedOrder.end()));
    EXPECT_EQ(order, transform.GetCoefficientOrder()) << "static data";

    const double expectedFactors[8] = {0.35355333390593, 0.047565149415,   0.158113883008,
                                       0.047565149415,   0.35355333390593, 0.047565149415,
                                       0.158113883008,   0.047565149415};
    // Compares the bytes of the doubles, so the factors must match these literals to the last bit;
    // a value recomputed with different rounding would fail.
    EXPECT_EQ(std::memcmp(transform.GetScaleFactors(), expectedFactors, sizeof(expectedFactors)),
              0);
    EXPECT_EQ(transform.GetDescaleShift(), 6);
    EXPECT_EQ(transform.GetRequiredAlignment(), GetParam().alignment);
    EXPECT_EQ(transform.IsAccelerated(), GetParam().vector);
    // Comparing the whole list also proves that construction logs exactly one line and that the
    // getters called above log none.
    EXPECT_EQ(logger.Messages(), std::vector<std::string>{GetParam().logLine});
}

INSTANTIATE_TEST_SUITE_P(Variants, InverseIctVariantTest, ::testing::Values(kNative, kSse2, kAvx2),
                         [](const ::testing::TestParamInfo<Variant>& info) {
                             // The name becomes part of the test name, where GoogleTest accepts
                             // only letters, digits and underscores, and it must be unique among
                             // the variants.
                             return std::string(info.param.name);
                         });

TEST(InverseIctTest, BasisIsTheIntegerCosineBasis) {
    for (int k = 0; k < 8; ++k) {
        for (int n = 0; n < 8; ++n) {
            // Ties the library's table to the model's separate copy, so an edit to either one
            // alone shows up here.
            EXPECT_EQ(kIctBasis[k][n], kBasis[k][n]) << k << "," << n;
        }
    }
}

TEST(InverseIctTest, Sse2AndAvx2AreIdentical) {
    // Checking AVX2 is enough for both runners, since processors with AVX2 also have SSE2.
    if (!Supported(kAvx2)) {
        GTEST_SKIP() << "this processor has no AVX2";
    }
    RecordingLogger logger;
    Runner sse2(kSse2, &logger);
    Runner avx2(kAvx2, &logger);
    std::mt19937 rng(4242);
    for (Kind kind : kAllKinds) {
        for (int i = 0; i < 2000; ++i) {
            const Coefficients c = RandomBlock(rng, kind, i);
            ASSERT_EQ(avx2.Run(c), sse2.Run(c)) << "kind " << static_cast<int>(kind) << ", block\n"
                                                << Describe(c);
        }
    }
    // Only row 3 non-zero: AVX2 handles it together with the zero row 2.
    for (int i = 0; i < 200; ++i) {
        // The index 3 selects row 3 for every block of the loop. The model is compared as well,
        // because two variants could agree on the same wrong result.
        const Coefficients c = RandomBlock(rng, Kind::kOneRow, 3);
        ASSERT_EQ(avx2.Run(c), sse2.Run(c)) << "row 3 only\n" << Describe(c);
        ASSERT_EQ(avx2.Run(c), Model(c, Arithmetic::kVector)) << "row 3 only\n" << Describe(c);
    }
}

// Wherever the exact computation stays within 16 bits, saturation and
// wrapping never act, and the vector variants give the plain variant's
// samples.
TEST(InverseIctTest, VectorMatchesPlainWhereTheExactValuesFit16Bits) {
    RecordingLogger logger;
    Runner plain(kNative, &logger);
    std::vector<std::unique_ptr<Runner>> vectors;
    for (const Variant* variant : {&kSse2, &kAvx2}) {
        if (Supported(*variant)) {
            vectors.push_back(std::make_unique<Runner>(*variant, &logger));
        }
    }
    std::mt19937 rng(99);
    int fitting = 0;
    int saturatingSamples = 0;
    for (int i = 0; i < 8000; ++i) {
        // Small magnitudes nearly always fit 16 bits and large ones often do not, so the mix
        // supplies both easy blocks and blocks close to the limit.
        const int magnitude = std::array<int, 4>{40, 300, 1500, 6000}[i % 4];
        Coefficients c{};
        for (int16_t& v : c) {
            if (std::uniform_int_distribution<int>(0, 2)(rng) == 0) {
                v = static_cast<int16_t>(
                    std::uniform_int_distribution<int>(-magnitude, magnitude)(rng));
            }
        }
        // The flag also covers the paired partial sums of VectorStep, which is stricter than the
        // plain variant needs but is what keeps the vector variants from saturating.
        bool fits = false;
        const Samples exact = Model(c, Arithmetic::kExact, &fits);
        if (!fits) {
            continue;
        }
        ++fitting;
        // Output clamping remains reachable in fitting blocks: a final sum from -32768 to 32767
        // gives -384 to 639 before the clamp to 0 to 255.
        saturatingSamples += static_cast<int>(std::count_if(
            exact.begin(), exact.end(), [](uint8_t s) { return s == 0 || s == 255; }));
        const Samples reference = plain.Run(c);
        ASSERT_EQ(reference, exact) << Describe(c);
        for (const auto& vector : vectors) {
            ASSERT_EQ(vector->Run(c), reference) << Describe(c);
        }
    }
    // The comparison covered many blocks, clamped output samples among them.
    EXPECT_GT(fitting, 1500) << saturatingSamples;
    // Blocks that do not fit are skipped silently, so without these two minimums the test could
    // pass after comparing almost nothing.
    EXPECT_GT(saturatingSamples, 1000) << fitting;
}

TEST(InverseIctFactoryTest, ChoosesByMaskAndFallsBackOnFailure) {
    // kNone stands for a null result, which is expected when even the plain constructor fails.
    enum class Made { kNone, kNative, kSse2, kAvx2 };
    struct Case {
        const char* what;
        uint16_t mask;
        bool allowAcceleration;
        // A part of a line is enough to trigger the throw. "Inverse ICT is" hits the line of each
        // constructor but not the failure lines, where no space follows "Inverse"; the shorter
        // "Inverse" hits those too.
        const char* throwOn;  // nullptr: the logger never throws
        bool throwOnce;
        bool throwNonStandard;
        Made made;
        std::vector<std::string> lines;
    };
    const char* avx2Line = "Inverse ICT is AVX2 accelerated";
    const char* sse2Line = "Inverse ICT is SSE2 accelerated";
    const char* plainLine = "Inverse ICT is not accelerated";
    // Bit 0x0800 selects AVX2 and 0x0010 SSE2, each judged alone. A failed constructor falls to
    // the next variant the mask allows, so AVX2 failing under 0x0800 goes straight to the plain
    // one. Failure lines quote the message of a standard exception and leave it out for anything
    // else.
    const std::vector<Case> cases = {
        {"AVX2 and SSE2", 0x0810, true, nullptr, true, false, Made::kAvx2, {avx2Line}},
        {"every bit", 0xFFFF, true, nullptr, true, false, Made::kAvx2, {avx2Line}},
        {"AVX2 without SSE2", 0x0800, true, nullptr, true, false, Made::kAvx2, {avx2Line}},
        {"SSE2 without AVX2", 0x07FF, true, nullptr, true, false, Made::kSse2, {sse2Line}},
        {"no features", 0x0000, true, nullptr, true, false, Made::kNative, {plainLine}},
        {"acceleration not allowed",
         0x0810,
         false,
         nullptr,
         true,
         false,
         Made::kNative,
         {plainLine}},
        {"AVX2 constructor throws a standard exception",
         0x0810,
         true,
         avx2Line,
         true,
         false,
         Made::kSse2,
         {"Creating InverseIctAvx2 failed: 'injected failure'!", sse2Line}},
        {"AVX2 constructor throws something else",
         0x0810,
         true,
         avx2Line,
         true,
         true,
         Made::kSse2,
         {"Creating InverseIctAvx2 failed!", sse2Line}},
        {"AVX2 fails without the SSE2 bit",
         0x0800,
         true,
         avx2Line,
         true,
         false,
         Made::kNative,
         {"Creating InverseIctAvx2 failed: 'injected failure'!", plainLine}},
        {"SSE2 constructor throws",
         0x0010,
         true,
         sse2Line,
         true,
         false,
         Made::kNative,
         {"Creating InverseIctSse2 failed: 'injected failure'!", plainLine}},
        {"SSE2 constructor throws something else",
         0x0010,
         true,
         sse2Line,
         true,
         true,
         Made::kNative,
         {"Creating InverseIctSse2 failed!", plainLine}},
        {"every constructor throws",
         0x0810,
         true,
         "Inverse ICT is",
         false,
         false,
         Made::kNone,
         {"Creating InverseIctAvx2 failed: 'injected failure'!",
          "Creating InverseIctSse2 failed: 'injected failure'!",
          "Creating InverseIctNative failed: 'injected failure'!"}},
        {"plain constructor throws something else",
         0x0000,
         false,
         plainLine,
         true,
         true,
         Made::kNone,
         {"Creating InverseIctNative failed!"}},
        {"the failure lines throw too", 0x0810, true, "Inverse", false, false, Made::kNone, {}},
    };
    for (const Case& c : cases) {
        RecordingLogger logger;
        if (c.throwOn != nullptr) {
            logger.ThrowOn(c.throwOn, c.throwOnce, c.throwNonStandard);
        }
        std::shared_ptr<IInverseIct> made;
        // The mask is passed explicitly, so the expected choice does not depend on the processor
        // running the test. The loop looks only at the type and the log and transforms nothing.
        EXPECT_NO_THROW(made = CreateInverseIct(&logger, c.allowAcceleration, c.mask)) << c.what;
        Made kind = Made::kNone;
        // A dynamic_cast of a null pointer gives null, so an empty result falls through all three
        // branches and stays kNone.
        if (dynamic_cast<InverseIctAvx2*>(made.get()) != nullptr) {
            kind = Made::kAvx2;
        } else if (dynamic_cast<InverseIctSse2*>(made.get()) != nullptr) {
            kind = Made::kSse2;
        } else if (dynamic_cast<InverseIctNative*>(made.get()) != nullptr) {
            kind = Made::kNative;
        }
        EXPECT_EQ(kind, c.made) << c.what;
        // The order counts too: the failure line of one variant must come before the line of the
        // variant that replaced it.
        EXPECT_EQ(logger.Messages(), c.lines) << c.what;
    }
}

TEST(InverseIctFactoryTest, UsesTheProcessorsFeatures) {
    RecordingLogger logger;
    // No mask is given here, so the choice rests on the default, which has to lead to the same
    // variant as GetCpuFeatures does below.
    const std::shared_ptr<IInverseIct> made = CreateInverseIct(&logger, true);
    ASSERT_NE(made, nullptr);
    const uint16_t features = GetCpuFeatures();
    // The alignment differs for each variant and so identifies the one chosen. AVX2 is tested
    // first because a processor that has it also has SSE2.
    const uint16_t expectedAlignment = (features & kCpuFeatureAvx2)   ? 32
                                       : (features & kCpuFeatureSse2) ? 16
                                                                      : 8;
    EXPECT_EQ(made->GetRequiredAlignment(), expectedAlignment);

    // What it made transforms a block through its own coefficient order.
    alignas(32) int16_t block[64] = {};
    // Natural index 1 is horizontal frequency 1; it lies at position 1 for the plain variant and 4
    // for the vector ones. The value 100 gives every row the ramp from 143 down to 112, so the
    // first and last samples show both ends.
    block[made->GetCoefficientOrder()[1]] = 100;
    Samples out{};
    made->TransformBlock(block, out.data(), 8);
    EXPECT_EQ(out[0], 143);
    EXPECT_EQ(out[63], 112);
}
