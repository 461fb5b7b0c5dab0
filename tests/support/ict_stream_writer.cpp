/*
 * Draws test pictures into Y, Cb and Cr planes, encodes them as macroblock updates and computes
 * the picture a decoder should get from them. The Fill functions write the planes. EncodeUpdate
 * then walks the macroblocks, quantizes each block, writes its levels as Huffman symbols and keeps
 * those levels. Reconstruct turns the kept levels back into samples through a given transform, so
 * it has to follow the EncodeUpdate whose result it is to match. The Put functions also work
 * alone, for streams put together symbol by symbol, including ones that break the block rules.
 */
#include "tests/support/ict_stream_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <stdexcept>

#include "quendix2/image_decoder_ict.h"
#include "quendix2/inverse_transform/iinverse_ict.h"
#include "tests/support/fixed_order_inverse_ict.h"

namespace quendix_test {

using Velmora::quendix::HuffCode;
using Velmora::quendix::ImageDecoderIct;
using Velmora::quendix::InverseTransform::InverseIct::IInverseIct;
using Velmora::quendix::InverseTransform::InverseIct::kIctBasis;

// Sizes must be whole macroblocks of 16 x 16 luma samples; zero passes the check and gives empty
// planes. The size and format are stored before CStride and CRows are asked, as these have only
// the planes to go by.
IctPlanes MakeIctPlanes(uint32_t width, uint32_t height, uint32_t chromaFormat) {
    if (width % 16 != 0 || height % 16 != 0 || chromaFormat > 2) {
        throw std::invalid_argument("ICT planes: size or chroma format not supported");
    }
    IctPlanes planes;
    planes.width = width;
    planes.height = height;
    planes.chromaFormat = chromaFormat;
    planes.y.assign(static_cast<size_t>(width) * height, 0);
    const size_t chromaSize = static_cast<size_t>(planes.CStride()) * planes.CRows();
    planes.cb.assign(chromaSize, 0);
    planes.cr.assign(chromaSize, 0);
    return planes;
}

namespace {

// Clamping comes before rounding, so the cast only sees 0 to 255: 254.5 gives 255 and -3.2 gives
// 0.
uint8_t ClampSample(double v) {
    return static_cast<uint8_t>(std::lround(std::min(255.0, std::max(0.0, v))));
}

// Unsigned products wrap, so equal inputs give equal results everywhere. The shifts carry high
// bits down into the low 16, the only ones ValueNoise uses.
uint32_t Hash(uint32_t x, uint32_t y, uint32_t seed) {
    uint32_t h = x * 0x8DA6B343u ^ y * 0xD8163841u ^ seed * 0xCB1AB31Fu;
    h ^= h >> 13;
    h *= 0x85EBCA6Bu;
    h ^= h >> 16;
    return h;
}

// Smoothly interpolated lattice noise in -1..1 with lattice spacing cell.
double ValueNoise(double x, double y, double cell, uint32_t seed) {
    const double fx = x / cell;
    const double fy = y / cell;
    const double x0 = std::floor(fx);
    const double y0 = std::floor(fy);
    const double tx = fx - x0;
    const double ty = fy - y0;
    // The weight 3t^2 - 2t^3 has zero slope at 0 and 1, so neighbouring lattice cells join without
    // a crease. For t = 0.25 it is 0.15625, for t = 0.5 it is 0.5.
    const double sx = tx * tx * (3 - 2 * tx);
    const double sy = ty * ty * (3 - 2 * ty);
    const auto at = [&](double dx, double dy) {
        // The step through int64_t matters for negative lattice positions: converting a negative
        // double straight to an unsigned type is undefined, while -1 as an integer wraps to
        // 0xFFFFFFFF.
        const uint32_t h = Hash(static_cast<uint32_t>(static_cast<int64_t>(x0 + dx)),
                                static_cast<uint32_t>(static_cast<int64_t>(y0 + dy)), seed);
        // The low 16 bits map 0 to -1 and 65535 to exactly 1.
        return (h & 0xFFFF) / 32767.5 - 1.0;
    };
    const double top = at(0, 0) + (at(1, 0) - at(0, 0)) * sx;
    const double bottom = at(0, 1) + (at(1, 1) - at(0, 1)) * sx;
    return top + (bottom - top) * sy;
}

// Octaves of lattice noise from cell down to 2 samples, each half the
// amplitude of the one above when falloff is 0.5.
double Fractal(double x, double y, double cell, double falloff, uint32_t seed) {
    double sum = 0;
    double amplitude = 1;
    // A cell of 16 gives four octaves (16, 8, 4, 2). The sum is not normalised: with falloff 0.75
    // it can reach 1 + 0.75 + 0.5625 + 0.421875, about 2.73, which callers' factors must allow
    // for. The seed step of 101 keeps the octaves clear of the small seed offsets that callers
    // use.
    for (uint32_t octave = 0; cell >= 2; ++octave, cell /= 2, amplitude *= falloff) {
        sum += amplitude * ValueNoise(x, y, cell, seed + octave * 101);
    }
    return sum;
}

// One object of a natural scene: a shaded box or disc with a hard edge.
struct SceneObject {
    bool disc;
    // Bounds in luma samples. A disc is the ellipse that touches all four sides, and either shape
    // may reach past the picture's edges.
    double x0, y0, x1, y1;
    double luma, shade;
    double cb, cr;
    // 0 plain, 1 slats, 2 brickwork, 3 wood grain.
    int pattern;
};

// The horizon is a luma row, and later objects cover earlier ones.
struct Scene {
    double horizon;
    std::vector<SceneObject> objects;
};

// Each property takes its draw from the one generator in turn, so adding, removing or reordering a
// draw changes everything after it for the same seed.
Scene MakeScene(uint32_t w, uint32_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Scene scene;
    scene.horizon = h * (0.35 + 0.1 * unit(rng));
    const int count = 28;
    for (int i = 0; i < count; ++i) {
        SceneObject o;
        o.disc = unit(rng) < 0.3;
        const double cx = w * unit(rng);
        // Centres lie between 0.6 of the horizon and the bottom: with h = 480 and the horizon at
        // 192, from row 115.2 to 480.
        const double cy = scene.horizon * 0.6 + (h - scene.horizon * 0.6) * unit(rng);
        const double rx = w * (0.03 + 0.09 * unit(rng));
        const double ry = h * (0.05 + 0.15 * unit(rng));
        o.x0 = cx - rx;
        o.x1 = cx + rx;
        o.y0 = cy - ry;
        o.y1 = cy + ry;
        o.luma = 30 + 200 * unit(rng);
        o.shade = 40 * (unit(rng) - 0.5);
        o.cb = 128 + 50 * (unit(rng) - 0.5);
        o.cr = 128 + 50 * (unit(rng) - 0.5);
        // The draw stays below 1, so the pattern is 0 to 3.
        o.pattern = static_cast<int>(4 * unit(rng));
        scene.objects.push_back(o);
    }
    return scene;
}

bool Inside(const SceneObject& o, double x, double y) {
    if (o.disc) {
        // Scaling by the half axes turns the ellipse into a unit circle. Boxes below are
        // half-open: their right and bottom bounds are outside.
        const double dx = (x - 0.5 * (o.x0 + o.x1)) / (0.5 * (o.x1 - o.x0));
        const double dy = (y - 0.5 * (o.y0 + o.y1)) / (0.5 * (o.y1 - o.y0));
        return dx * dx + dy * dy <= 1.0;
    }
    return x >= o.x0 && x < o.x1 && y >= o.y0 && y < o.y1;
}

// The last object that covers (x, y), or null for the background.
const SceneObject* ObjectAt(const Scene& scene, double x, double y) {
    // Walks from the last object to the first. The test comes before the decrement, so the
    // unsigned index stops at 0 and an empty list is never indexed. The pointer returned is into
    // the scene's vector and holds only while that is unchanged.
    for (size_t i = scene.objects.size(); i-- > 0;) {
        if (Inside(scene.objects[i], x, y)) {
            return &scene.objects[i];
        }
    }
    return nullptr;
}

// The top edge of the tree line along the horizon at column x: an irregular
// line that depends on x only.
double TreeTop(const Scene& scene, uint32_t h, double x, uint32_t seed) {
    return scene.horizon - h * (0.05 + 0.05 * Fractal(x, 0, 48, 0.6, seed + 8));
}

bool InTreeLine(const Scene& scene, uint32_t h, double y, double treeTop) {
    // The band ends 0.03 h below the horizon. Where the noise in TreeTop falls under -1.6, the top
    // lies below that end, no row matches and the tree line has a gap.
    return y >= treeTop && y < scene.horizon + h * 0.03;
}

// The terms of the thin dark branches that depend on the row y only.
struct BranchRow {
    // Kept per row so that the sine and cosine of y are not computed again for each sample.
    double sinY;
    double cosY;
};

BranchRow MakeBranchRow(double y, uint32_t seed) {
    return BranchRow{std::sin(y * 0.013), std::cos(y * 0.017 + seed)};
}

// The luma of a natural scene at (x, y), before noise: what covers the point
// (an object, else the tree line, else sky or ground) and the fine detail of
// thin dark branches (lines of one or two samples) over it. Each layer that
// covers another replaces it, so only the topmost one is computed.
double NaturalLuma(const Scene& scene, uint32_t h, double x, double y, double treeTop,
                   const BranchRow& branchRow, uint32_t seed) {
    double luma;
    if (const SceneObject* o = ObjectAt(scene, x, y)) {
        // u and v run from 0 to 1 across the object's bounds, so the shade term is zero on one
        // diagonal and reaches plus or minus shade at the other two corners.
        const double u = (x - o->x0) / (o->x1 - o->x0);
        const double v = (y - o->y0) / (o->y1 - o->y0);
        luma = o->luma + o->shade * (u - v) + 14 * Fractal(x, y, 16, 0.75, seed + 6);
        const double lx = x - o->x0;
        const double ly = y - o->y0;
        if (o->pattern == 1 && std::fmod(lx, 6.0) < 2.0) {
            luma -= 35;  // fence slats, window bars
        } else if (o->pattern == 2) {
            // Bricks of 16 x 7 with mortar lines, every other course offset.
            const double course = std::floor(ly / 7.0);
            // Odd courses shift by half a brick: at ly = 9 the course is 1, so lx = 8 gives 16 mod
            // 16 = 0, a mortar joint, where even courses have theirs at lx = 0 and 16.
            const double bx = std::fmod(lx + 8.0 * std::fmod(course, 2.0), 16.0);
            if (std::fmod(ly, 7.0) < 1.0 || bx < 1.0) {
                luma += 30;
            }
        } else if (o->pattern == 3) {
            // The noise moves the phase by up to 3 radians, which bends the grain lines; they
            // repeat about every 7 samples.
            luma += 14 * std::sin(0.9 * lx + 3.0 * ValueNoise(x, y, 24, seed + 7));
        }
    } else if (InTreeLine(scene, h, y, treeTop)) {
        // Dense foliage.
        luma = 70 + 45 * Fractal(x, y, 8, 0.8, seed + 9);
    } else if (y < scene.horizon) {
        // Sky: a vertical gradient with soft clouds.
        const double t = y / scene.horizon;
        luma = 150 + 70 * t + 18 * Fractal(x, y, 128, 0.5, seed + 1);
    } else {
        // Ground: shading that darkens towards the bottom and texture of
        // several scales (foliage, gravel).
        const double t = (y - scene.horizon) / (h - scene.horizon);
        // The horizon is at most 0.45 h, so the divisor of t cannot be zero here. The finest
        // texture has a lattice spacing of 2.5 samples.
        luma = 120 - 40 * t + 30 * Fractal(x, y, 64, 0.75, seed + 2) +
               18 * ValueNoise(x, y, 2.5, seed + 3);
    }
    // Branches follow the curve where a wave along x equals one along y; the y term inside the
    // sine makes them wander sideways. The limit below sets their thickness. The luma may drop
    // under 0 here, and ClampSample brings it back.
    const double branch =
        std::fabs(std::sin(x * 0.021 + 1.7 * branchRow.sinY) - 0.6 * branchRow.cosY);
    if (branch < 0.006) {
        luma -= 60;
    }
    return luma;
}

struct NaturalChroma {
    double cb, cr;
};

// The chroma of a natural scene at (x, y), by the same layers.
NaturalChroma NaturalChromaAt(const Scene& scene, uint32_t h, double x, double y, double treeTop,
                              uint32_t seed) {
    // The layers must be tested in the same order as in NaturalLuma, or colour edges would part
    // from brightness edges. Branches and noise touch the luma only.
    if (const SceneObject* o = ObjectAt(scene, x, y)) {
        const double u = (x - o->x0) / (o->x1 - o->x0);
        const double v = (y - o->y0) / (o->y1 - o->y0);
        return NaturalChroma{o->cb + 4 * v, o->cr - 4 * u};
    }
    if (InTreeLine(scene, h, y, treeTop)) {
        return NaturalChroma{105, 115};
    }
    if (y < scene.horizon) {
        const double t = y / scene.horizon;
        return NaturalChroma{160 - 20 * t, 112 + 10 * t};
    }
    return NaturalChroma{110 + 10 * Fractal(x, y, 96, 0.5, seed + 4),
                         125 + 8 * Fractal(x, y, 96, 0.5, seed + 5)};
}

// The basis coefficients of 8 values in turn (stride apart): exact, since
// the basis is of small integers.
void Transform8(const int32_t* in, size_t inStride, int32_t* out, size_t outStride) {
    // Output k is the product with basis row k. Since out is written before in has been read to
    // the end, the two must not overlap.
    for (int k = 0; k < 8; ++k) {
        int32_t sum = 0;
        for (int n = 0; n < 8; ++n) {
            sum += kIctBasis[k][n] * in[n * inStride];
        }
        out[k * outStride] = sum;
    }
}

// Squared length of basis row k.
double RowEnergy(int k) {
    double sum = 0;
    for (int n = 0; n < 8; ++n) {
        sum += kIctBasis[k][n] * kIctBasis[k][n];
    }
    return sum;
}

// The product of the squared lengths of the two basis rows of each
// coefficient, natural order.
std::array<double, 64> BasisEnergies() {
    std::array<double, 64> energies{};
    for (int v = 0; v < 8; ++v) {
        for (int u = 0; u < 8; ++u) {
            // A two-dimensional basis function is the product of a vertical and a horizontal row,
            // so its squared length is the product of theirs. QuantizeBlock divides by it because
            // the basis is not normalised.
            energies[8 * v + u] = RowEnergy(v) * RowEnergy(u);
        }
    }
    return energies;
}

// Normally distributed noise of the given mean and deviation, drawn from
// rng as the standard library we build with draws
// std::normal_distribution<double> (the polar method on uniform doubles of
// two 32-bit draws each), without the logarithms of the generator's range
// that its uniform draw takes every time.
class NormalNoise {
public:
    NormalNoise(double mean, double deviation) : mean(mean), deviation(deviation) {}

    double operator()(std::mt19937& rng) {
        double value;
        // Each round of the loop below yields two values: the one from y is returned at once and
        // the one from x at the next call. The sequence thus depends on this object's state as
        // well as on rng.
        if (saved) {
            saved = false;
            value = savedValue;
        } else {
            double x, y, r2;
            do {
                x = 2.0 * Uniform(rng) - 1.0;
                y = 2.0 * Uniform(rng) - 1.0;
                // Points outside the unit circle are drawn again, and so is the centre, where the
                // logarithm and the division by r2 would fail.
                r2 = x * x + y * y;
            } while (r2 > 1.0 || r2 == 0.0);
            const double mult = std::sqrt(-2 * std::log(r2) / r2);
            savedValue = x * mult;
            saved = true;
            value = y * mult;
        }
        return value * deviation + mean;
    }

private:
    // Uniform in [0, 1): the first draw the low 32 bits, the second the
    // high ones, rounded to a double.
    static double Uniform(std::mt19937& rng) {
        double sum = 0;
        // Two statements fix which draw becomes the low half; within one expression the order of
        // the calls would be open.
        sum += static_cast<double>(rng()) * 1.0;
        sum += static_cast<double>(rng()) * 4294967296.0;
        const double value = sum / 18446744073709551616.0;
        // The largest draws round up to 2^64 and would give exactly 1.0, so the next smaller
        // double is taken instead.
        return value >= 1.0 ? std::nextafter(1.0, 0.0) : value;
    }

    double mean;
    double deviation;
    bool saved = false;
    double savedValue = 0;
};

// The number of bits in the magnitude: 0 gives 0, 5 and -5 give 3, 1023 gives 10 and 1024 gives
// 11.
uint32_t Category(int32_t value) {
    uint32_t magnitude = static_cast<uint32_t>(std::abs(value));
    uint32_t category = 0;
    while (magnitude != 0) {
        ++category;
        magnitude >>= 1;
    }
    return category;
}

// The category must be that of the value. A positive value is written as it is, a negative one
// with 2^category - 1 added, so its first bit is 0: in category 3, 5 becomes 101 and -5 becomes 2,
// or 010. Zero has no bits.
void PutValueBits(BitWriter& out, int32_t value, uint32_t category) {
    if (category != 0) {
        out.Put(static_cast<uint32_t>(value > 0 ? value : value + (1 << category) - 1), category);
    }
}

const HuffCode* DcCodes(bool chroma) {
    return chroma ? Velmora::quendix::codesDcC.data() : Velmora::quendix::codesDcY.data();
}

const HuffCode* AcCodes(bool chroma) {
    return chroma ? Velmora::quendix::codesAcC.data() : Velmora::quendix::codesAcY.data();
}

}  // namespace

void FillNatural(IctPlanes& planes, uint32_t seed) {
    const uint32_t w = planes.width;
    const uint32_t h = planes.height;
    const Scene scene = MakeScene(w, h, seed);
    // A generator of its own, seeded differently, keeps the noise from replaying the draws that
    // placed the objects. One noise value is taken per luma sample, row by row.
    std::mt19937 rng(seed ^ 0x5EED5EEDu);
    NormalNoise noise(0.0, 1.8);
    // The tree line depends on the column only, so it is worked out once per column and not for
    // each sample.
    std::vector<double> treeTops(w);
    for (uint32_t x = 0; x < w; ++x) {
        treeTops[x] = TreeTop(scene, h, x, seed);
    }
    for (uint32_t y = 0; y < h; ++y) {
        const BranchRow branchRow = MakeBranchRow(y, seed);
        for (uint32_t x = 0; x < w; ++x) {
            const double luma = NaturalLuma(scene, h, x, y, treeTops[x], branchRow, seed);
            planes.y[static_cast<size_t>(y) * w + x] = ClampSample(luma + noise(rng));
        }
    }
    const uint32_t divX = planes.ChromaDivX();
    const uint32_t divY = planes.ChromaDivY();
    std::vector<double> chromaTreeTops(planes.CStride());
    for (uint32_t cx = 0; cx < planes.CStride(); ++cx) {
        // This must be the same x that the loop below uses for column cx. With a divisor of 2,
        // column 3 covers luma columns 6 and 7 and sits at 6.5.
        chromaTreeTops[cx] = TreeTop(scene, h, cx * divX + 0.5 * (divX - 1), seed);
    }
    for (uint32_t cy = 0; cy < planes.CRows(); ++cy) {
        for (uint32_t cx = 0; cx < planes.CStride(); ++cx) {
            // The chroma sample sits at the centre of the luma samples it
            // covers.
            const double x = cx * divX + 0.5 * (divX - 1);
            const double y = cy * divY + 0.5 * (divY - 1);
            const NaturalChroma c = NaturalChromaAt(scene, h, x, y, chromaTreeTops[cx], seed);
            const size_t i = static_cast<size_t>(cy) * planes.CStride() + cx;
            planes.cb[i] = ClampSample(c.cb);
            planes.cr[i] = ClampSample(c.cr);
        }
    }
}

void FillRandom(IctPlanes& planes, uint32_t seed) {
    std::mt19937 rng(seed);
    // Drawn as uint32_t because the standard does not allow uint8_t as the type of this
    // distribution.
    std::uniform_int_distribution<uint32_t> sample(0, 255);
    for (std::vector<uint8_t>* plane : {&planes.y, &planes.cb, &planes.cr}) {
        for (uint8_t& v : *plane) {
            v = static_cast<uint8_t>(sample(rng));
        }
    }
}

void FillSmooth(IctPlanes& planes, uint32_t seed) {
    // The seed only shifts the waves, the column wave one way and the row wave the other.
    const double phase = 0.37 * seed;
    const auto fill = [&](std::vector<uint8_t>& plane, uint32_t stride, uint32_t rows, double scale,
                          double base) {
        // The wave is a product of a column term and a row term.
        std::vector<double> columnWave(stride);
        for (uint32_t x = 0; x < stride; ++x) {
            columnWave[x] = std::sin(x * scale * 0.013 + phase);
        }
        for (uint32_t y = 0; y < rows; ++y) {
            const double rowWave = std::cos(y * scale * 0.011 - phase);
            for (uint32_t x = 0; x < stride; ++x) {
                // The ramp adds 0.1 per column and takes off 0.05 per row, times scale. In wide
                // planes it leaves the sample range, as at luma column 1900 with 190 on a base of
                // 120, and ClampSample then flattens the picture there.
                const double v =
                    base + 60 * columnWave[x] * rowWave + 0.1 * x * scale - 0.05 * y * scale;
                plane[static_cast<size_t>(y) * stride + x] = ClampSample(v);
            }
        }
    };
    fill(planes.y, planes.width, planes.height, 1.0, 120);
    fill(planes.cb, planes.CStride(), planes.CRows(), planes.ChromaDivX(), 128);
    fill(planes.cr, planes.CStride(), planes.CRows(), planes.ChromaDivX(), 100);
}

// Gives the blocks in the order they are written: four luma, then all of Cb, then all of Cr, which
// makes 6, 8 or 12 blocks for formats 0, 1 and 2. Offsets count samples of the block's own plane.
// Kept levels are indexed by this order, so encoding and reconstruction must share it.
std::vector<IctBlockPlace> IctMacroblockBlocks(uint32_t chromaFormat) {
    std::vector<IctBlockPlace> blocks = {{IctComponent::Y, 0, 0},
                                         {IctComponent::Y, 8, 0},
                                         {IctComponent::Y, 0, 8},
                                         {IctComponent::Y, 8, 8}};
    for (IctComponent c : {IctComponent::Cb, IctComponent::Cr}) {
        switch (chromaFormat) {
            case 0:
                blocks.push_back({c, 0, 0});
                break;
            case 1:
                blocks.push_back({c, 0, 0});
                blocks.push_back({c, 0, 8});
                break;
            case 2:
                blocks.push_back({c, 0, 0});
                blocks.push_back({c, 8, 0});
                blocks.push_back({c, 0, 8});
                blocks.push_back({c, 8, 8});
                break;
            default:
                throw std::invalid_argument("ICT blocks: chroma format not supported");
        }
    }
    return blocks;
}

std::array<int32_t, 64> IctMultipliers(uint32_t qualityIndex, bool chroma) {
    if (qualityIndex > 15) {
        throw std::invalid_argument("ICT multipliers: quality index out of range");
    }
    // The scale factors and descale shift every transform variant shares.
    FixedOrderInverseIct transform(IdentityOrder());
    const double* s = transform.GetScaleFactors();
    // The 10 extra bits are the fraction that IctDequantize shifts out again; the two must change
    // together.
    const uint8_t bits = static_cast<uint8_t>(transform.GetDescaleShift() + 10);
    const Velmora::quendix::QualityStep& step = Velmora::quendix::qualitySteps[qualityIndex];
    const int32_t* table = chroma ? Velmora::quendix::quantTableC : Velmora::quendix::quantTableY;
    std::array<int32_t, 64> m{};
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) {
            // The factor comes from the decoder's own function, so its rounding is the same.
            // Entries are in natural order, i the vertical and j the horizontal frequency.
            m[8 * i + j] =
                ImageDecoderIct::DequantFactor(static_cast<uint32_t>(table[8 * i + j]), step.factor,
                                               step.shift, bits, s[j] * s[i]);
        }
    }
    return m;
}

int16_t IctDequantize(int32_t multiplier, int32_t level) {
    // Multiplying as unsigned lets a large product wrap, where a signed overflow would be
    // undefined.
    const int32_t product =
        static_cast<int32_t>(static_cast<uint32_t>(multiplier) * static_cast<uint32_t>(level));
    // The shift rounds down, not towards zero: with a multiplier of 1500, level 1 gives 1 and
    // level -1 gives -2. The cast then keeps the low 16 bits.
    return static_cast<int16_t>(product >> 10);
}

// A length of 0 marks a symbol without a code; it is refused before a bit is written. The symbol
// must be an index inside the table.
void PutIctSymbol(BitWriter& out, const HuffCode* codes, uint32_t symbol) {
    if (codes[symbol].length == 0) {
        throw std::invalid_argument("ICT writer: symbol has no code");
    }
    out.Put(codes[symbol].code, codes[symbol].length);
}

void PutIctDc(BitWriter& out, bool chroma, int32_t difference) {
    const uint32_t category = Category(difference);
    // Category 11 allows differences up to 2047 either way. Levels from QuantizeBlock stay within
    // 1023, so two of them differ by at most 2046 and fit.
    if (category > 11) {
        throw std::invalid_argument("ICT writer: DC difference out of range");
    }
    PutIctSymbol(out, DcCodes(chroma), category);
    PutValueBits(out, difference, category);
}

// The symbol holds the run of zeros in its high four bits and the value's size in its low four:
// run 2 and value -5 give 0x23, then the bits 010. Value 0 is refused because size 0 belongs to
// the end-of-block and zero-run symbols.
void PutIctAc(BitWriter& out, bool chroma, uint32_t run, int32_t value) {
    const uint32_t size = Category(value);
    if (run > 15 || size == 0 || size > 10) {
        throw std::invalid_argument("ICT writer: AC run or value out of range");
    }
    PutIctSymbol(out, AcCodes(chroma), run * 16 + size);
    PutValueBits(out, value, size);
}

void PutIctEob(BitWriter& out, bool chroma) {
    PutIctSymbol(out, AcCodes(chroma), 0x00);
}

void PutIctZrl(BitWriter& out, bool chroma) {
    // Run 15 with size 0 stands for 16 zeros and carries no value bits.
    PutIctSymbol(out, AcCodes(chroma), 0xF0);
}

void PutIctBlock(BitWriter& out, bool chroma, int32_t dcDifference,
                 const std::vector<std::pair<uint32_t, int32_t>>& acPairs, bool eob) {
    PutIctDc(out, chroma, dcDifference);
    for (const auto& pair : acPairs) {
        uint32_t run = pair.first;
        // One AC symbol holds a run of at most 15, so a run of 35 becomes two symbols of 16 zeros
        // and a run of 3. Positions are not counted, so the pairs can be made to pass the block's
        // end.
        while (run >= 16) {
            PutIctZrl(out, chroma);
            run -= 16;
        }
        PutIctAc(out, chroma, run, pair.second);
    }
    if (eob) {
        PutIctEob(out, chroma);
    }
}

void PutIctInvalidLumaDc(BitWriter& out) {
    // Category 12 is one more than PutIctDc accepts, so the symbol is written directly, with no
    // value bits after it.
    PutIctSymbol(out, Velmora::quendix::codesDcY.data(), 12);
}

void PutIctRunPast63(BitWriter& out, bool chroma) {
    PutIctDc(out, chroma, 0);
    // Four times 16 zeros is 64, one more than the 63 AC positions of a block.
    for (int i = 0; i < 4; ++i) {
        PutIctZrl(out, chroma);
    }
}

// The levels are in natural order and are read in zigzag order. The predictor is replaced by this
// block's DC, so blocks of one component must be written in stream order.
void PutIctLevels(BitWriter& out, bool chroma, const IctLevels& levels, int32_t& predictor) {
    const int32_t dc = levels[0];
    PutIctDc(out, chroma, dc - predictor);
    predictor = dc;
    uint32_t run = 0;
    for (int k = 1; k < 64; ++k) {
        const int32_t value = levels[Velmora::quendix::zigzagOrder[k]];
        if (value == 0) {
            ++run;
            continue;
        }
        // Long runs are split only once a nonzero value follows. Zeros at the end of the block are
        // never written out, as the end symbol covers them.
        while (run >= 16) {
            PutIctZrl(out, chroma);
            run -= 16;
        }
        PutIctAc(out, chroma, run, value);
        run = 0;
    }
    PutIctEob(out, chroma);
}

// A keep beyond the size returns all the bytes.
std::vector<uint8_t> Truncated(const std::vector<uint8_t>& bytes, size_t keep) {
    return std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::min(keep, bytes.size()));
}

std::function<RecordOptions(size_t)> LengthFieldFor(size_t macroblock, uint32_t mcuBytes) {
    // Captured by value, so the function can outlive this call. The index counts skipped
    // macroblocks too, but EncodeUpdate asks only about coded ones, so naming a skipped one
    // changes nothing.
    return [macroblock, mcuBytes](size_t i) {
        RecordOptions options;
        if (i == macroblock) {
            options.mcuBytes = mcuBytes;
        }
        return options;
    };
}

// The tables and block order are fixed for the writer's life. A quality index above 15 or a chroma
// format above 2 throws here.
IctStreamWriter::IctStreamWriter(uint32_t version, uint32_t chromaFormat, uint32_t qualityIndex)
    : version(version),
      chromaFormat(chromaFormat),
      qualityIndex(qualityIndex),
      multipliersY(IctMultipliers(qualityIndex, false)),
      multipliersC(IctMultipliers(qualityIndex, true)),
      blocks(IctMacroblockBlocks(chromaFormat)) {}

IctLevels IctStreamWriter::QuantizeBlock(const uint8_t* samples, size_t stride, bool chroma) const {
    // The decoder adds 128 after a shift that rounds down, so the samples
    // are centred on 127.5: here twice the centred samples, which are whole,
    // so that the transform is of integers (its sums stay below 2^20) and
    // halving it gives the exact projections.
    int32_t centred[64];
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            centred[8 * y + x] = 2 * samples[y * stride + x] - 255;
        }
    }
    int32_t rows[64];
    int32_t basis[64];
    for (int y = 0; y < 8; ++y) {
        // Rows first, then columns, each into an array of its own. The result at 8v + u belongs to
        // vertical frequency v and horizontal frequency u.
        Transform8(centred + 8 * y, 1, rows + 8 * y, 1);
    }
    for (int u = 0; u < 8; ++u) {
        Transform8(rows + u, 8, basis + u, 8);
    }
    // The decoder's sample is (the basis sum of its coefficients) / 2^6, so
    // the coefficient that reproduces the samples is 2^6 times the
    // projection on the (unnormalised) basis, and a level stands for
    // multiplier / 2^10 of coefficient.
    static const std::array<double, 64> energies = BasisEnergies();
    const std::array<int32_t, 64>& m = chroma ? multipliersC : multipliersY;
    IctLevels levels{};
    for (int n = 0; n < 64; ++n) {
        const double coefficient = 64.0 * (basis[n] / 2.0) / energies[n];
        // For a coefficient of 6 and a multiplier of 2048 the level is 6 * 1024 / 2048 = 3, and
        // IctDequantize gives 2048 * 3 / 1024 = 6 again.
        const double level = std::round(coefficient * 1024.0 / m[n]);
        // The limit of 1023 keeps an AC level within size 10, the largest that PutIctAc accepts.
        levels[n] = static_cast<int16_t>(std::min(1023.0, std::max(-1023.0, level)));
    }
    return levels;
}

// px and py are the macroblock's corner in luma samples. The predictors are read and updated block
// by block, so the caller decides whether they carry over. If levels is given, it is emptied and
// filled in block order.
BitWriter IctStreamWriter::EncodeMacroblock(const IctPlanes& planes, uint32_t px, uint32_t py,
                                            IctDcPredictors& predictors,
                                            std::vector<IctLevels>* levels) const {
    if (planes.chromaFormat != chromaFormat) {
        throw std::invalid_argument("ICT writer: planes of another chroma format");
    }
    BitWriter out;
    if (levels) {
        levels->clear();
        levels->reserve(blocks.size());
    }
    for (const IctBlockPlace& block : blocks) {
        const bool chroma = block.component != IctComponent::Y;
        const uint8_t* samples;
        size_t stride;
        int32_t* predictor;
        if (!chroma) {
            stride = planes.width;
            samples = planes.y.data() + (py + block.y) * stride + px + block.x;
            predictor = &predictors.y;
        } else {
            stride = planes.CStride();
            const std::vector<uint8_t>& plane =
                block.component == IctComponent::Cb ? planes.cb : planes.cr;
            // The corner is divided down to chroma samples before the block's offset is added:
            // with both divisors 2, a macroblock at (48, 32) starts at (24, 16).
            samples = plane.data() + (py / planes.ChromaDivY() + block.y) * stride +
                      px / planes.ChromaDivX() + block.x;
            predictor = block.component == IctComponent::Cb ? &predictors.cb : &predictors.cr;
        }
        const IctLevels blockLevels = QuantizeBlock(samples, stride, chroma);
        PutIctLevels(out, chroma, blockLevels, *predictor);
        if (levels) {
            levels->push_back(blockLevels);
        }
    }
    return out;
}

std::vector<uint8_t> IctStreamWriter::EncodeUpdate(
    const IctPlanes& planes, const std::vector<uint8_t>& coded, bool endCode,
    const std::function<RecordOptions(size_t)>& recordOptions) {
    if (planes.chromaFormat != chromaFormat) {
        throw std::invalid_argument("ICT writer: planes of another chroma format");
    }
    const uint32_t columns = planes.width / 16;
    const size_t count = coded.size();
    // Fewer entries than macroblocks are allowed; the rest are not mentioned in the update. With a
    // width of 0 only an empty list passes, so the loop never divides by zero columns.
    if (count > static_cast<size_t>(columns) * (planes.height / 16)) {
        throw std::invalid_argument("ICT writer: more macroblocks than the planes hold");
    }
    // Only in version 0 with chroma format 0 do the DC predictors run on from one macroblock to
    // the next, and skipped ones leave them as they are. Otherwise they start afresh at each coded
    // macroblock.
    const bool carryPredictors = chromaFormat == 0 && version == 0;
    // An entry that stays empty marks a skipped macroblock, which Reconstruct relies on.
    codedLevels.assign(count, {});
    codedWidth = planes.width;
    UpdateStreamWriter update(version);
    IctDcPredictors predictors;
    bool trailingSkip = false;
    for (size_t i = 0; i < count; ++i) {
        if (coded[i] == 0) {
            update.Skip(1);
            trailingSkip = true;
            continue;
        }
        if (!carryPredictors) {
            predictors = IctDcPredictors{};
        }
        const uint32_t px = static_cast<uint32_t>(i % columns) * 16;
        const uint32_t py = static_cast<uint32_t>(i / columns) * 16;
        update.Coded(EncodeMacroblock(planes, px, py, predictors, &codedLevels[i]),
                     recordOptions ? recordOptions(i) : RecordOptions{});
        trailingSkip = false;
    }
    // A closing call is made only when the update ends in skips or has no macroblocks; after a
    // coded one, endCode has no effect.
    if (trailingSkip || count == 0) {
        if (endCode) {
            update.End();
        } else {
            update.Run();
        }
    }
    return update.Bytes();
}

std::vector<uint8_t> IctStreamWriter::EncodeUpdate(const IctPlanes& planes) {
    return EncodeUpdate(
        planes,
        std::vector<uint8_t>(static_cast<size_t>(planes.width / 16) * (planes.height / 16), 1));
}

// Writes over the coded macroblocks only. The planes should hold the picture from before the
// update, because skipped macroblocks keep what is there, and they need at least the height of the
// planes that were encoded.
void IctStreamWriter::Reconstruct(IctPlanes& planes, IInverseIct& transform) const {
    if (planes.chromaFormat != chromaFormat || planes.width != codedWidth) {
        throw std::invalid_argument("ICT writer: planes unlike those of the last update");
    }
    const uint8_t* order = transform.GetCoefficientOrder();
    const uint32_t columns = planes.width / 16;
    alignas(64) int16_t coefficients[64];
    for (size_t i = 0; i < codedLevels.size(); ++i) {
        if (codedLevels[i].empty()) {
            continue;
        }
        const uint32_t px = static_cast<uint32_t>(i % columns) * 16;
        const uint32_t py = static_cast<uint32_t>(i / columns) * 16;
        for (size_t b = 0; b < blocks.size(); ++b) {
            const IctBlockPlace& block = blocks[b];
            const bool chroma = block.component != IctComponent::Y;
            const std::array<int32_t, 64>& m = chroma ? multipliersC : multipliersY;
            for (int n = 0; n < 64; ++n) {
                // Each natural index goes to the place where this transform expects it: in the
                // interleaved order, index 2 of a row goes to place 1 and index 1 to place 4. All
                // 64 are set anew for each block, so nothing is left from the last one.
                coefficients[order[n]] = IctDequantize(m[n], codedLevels[i][b][n]);
            }
            uint8_t* destination;
            size_t stride;
            if (!chroma) {
                stride = planes.width;
                destination = planes.y.data() + (py + block.y) * stride + px + block.x;
            } else {
                stride = planes.CStride();
                std::vector<uint8_t>& plane =
                    block.component == IctComponent::Cb ? planes.cb : planes.cr;
                destination = plane.data() + (py / planes.ChromaDivY() + block.y) * stride +
                              px / planes.ChromaDivX() + block.x;
            }
            // The transform writes its 8 x 8 samples straight into the plane, stepping by the
            // plane's own stride.
            transform.TransformBlock(coefficients, destination, stride);
        }
    }
}

}  // namespace quendix_test
