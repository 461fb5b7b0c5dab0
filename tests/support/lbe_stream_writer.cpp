/*
 * Builds index planes for tests and encodes them as a bit stream of literals and copy runs.
 * MakeLbePlanes sizes the planes, a fill function writes indices that fit the given widths, and
 * EncodeUpdate walks the macroblock flags, passing coded blocks to EncodeMacroblock and the rest
 * to the update writer as skips. EncodeMacroblock gathers one block into compact arrays and runs
 * EncodePass over luma, then chroma, into one BitWriter. Planes should be filled with the widths
 * of the writer's mode, because the encoder does not check index ranges.
 */
#include "tests/support/lbe_stream_writer.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>

namespace quendix_test {

LbeWidths LbeModeWidths(uint32_t mode) {
    static const LbeWidths kModes[16] = {
        {0, 0}, {0, 0}, {2, 3}, {2, 4}, {3, 3}, {3, 4}, {4, 3}, {4, 4},
        {5, 4}, {5, 5}, {6, 4}, {6, 5}, {0, 0}, {0, 0}, {0, 0}, {0, 0},
    };
    // Modes past the table get the same zero widths as its undefined entries, so callers need to
    // test only yBits.
    return mode < 16 ? kModes[mode] : LbeWidths{0, 0};
}

std::vector<uint32_t> LbeModes() {
    return {2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
}

LbePlanes MakeLbePlanes(uint32_t width, uint32_t height, uint32_t chromaFormat) {
    LbePlanes planes;
    planes.width = width;
    planes.height = height;
    planes.chromaFormat = chromaFormat;
    planes.y.assign(static_cast<size_t>(width) * height, 0);
    // One element holds a Cb/Cr pair, so a 64 x 32 plane of format 0 gets 32 * 16 elements.
    planes.c.assign(static_cast<size_t>(planes.CStride()) * (height / planes.ChromaDivY()), 0);
    return planes;
}

namespace {

// Values with runs to the left and repeats of the row above, so that every
// code of a pass turns up.
template <typename T>
void FillRuns(std::vector<T>& plane, uint32_t stride, uint32_t maxValue, std::mt19937& rng) {
    std::uniform_int_distribution<uint32_t> value(0, maxValue);
    std::uniform_int_distribution<uint32_t> choice(0, 15);
    for (size_t i = 0; i < plane.size(); ++i) {
        const uint32_t pick = choice(rng);
        // Column 0 has no left neighbour in its row, so a pick below 7 falls through to the copy
        // from above there. In the first row, picks 7 to 10 fall through to a fresh value.
        if (pick < 7 && i % stride != 0) {
            plane[i] = plane[i - 1];
        } else if (pick < 11 && i >= stride) {
            plane[i] = plane[i - stride];
        } else {
            plane[i] = static_cast<T>(value(rng));
        }
    }
}

uint16_t PackChroma(uint32_t cb, uint32_t cr, uint32_t cBits) {
    // cr must be below 1 << cBits, or it would spill into the bits of cb. With cBits 4, cb 11 and
    // cr 3 give 179.
    return static_cast<uint16_t>((cb << cBits) | cr);
}

}  // namespace

void FillRandom(LbePlanes& planes, LbeWidths widths, uint32_t seed) {
    std::mt19937 rng(seed);
    // Both planes draw from one generator, luma first, so changing the luma size or this order
    // also changes the chroma for a given seed.
    FillRuns(planes.y, planes.width, (1u << widths.yBits) - 1, rng);
    // A packed pair is drawn as one number of 2 * cBits bits, which covers every combination of Cb
    // and Cr.
    FillRuns(planes.c, planes.CStride(), (1u << (2 * widths.cBits)) - 1, rng);
}

void FillSynthetic(LbePlanes& planes, LbeWidths widths) {
    const uint32_t w = planes.width;
    const uint32_t h = planes.height;
    const uint32_t yMax = (1u << widths.yBits) - 1;
    const uint32_t cMax = (1u << widths.cBits) - 1;
    const uint32_t cMid = cMax / 2;
    const uint32_t divX = planes.ChromaDivX();
    const uint32_t divY = planes.ChromaDivY();
    // Regions: a title bar, a side panel, a text area and a picture.
    const uint32_t barBottom = h / 16;
    // The region edges are integer fractions of the size: a width of 320 puts the panel edge at 64
    // and the picture from 176 up to, but not including, 288.
    const uint32_t panelRight = w / 5;
    const uint32_t pictureLeft = w * 11 / 20;
    const uint32_t pictureRight = w * 9 / 10;
    const uint32_t pictureTop = h / 5;
    const uint32_t pictureBottom = h * 3 / 5;
    auto inPicture = [&](uint32_t x, uint32_t y) {
        return x >= pictureLeft && x < pictureRight && y >= pictureTop && y < pictureBottom;
    };
    auto glyphBit = [](uint32_t x, uint32_t y) {
        // Character cells of 8 x 16 with strokes one pixel wide; every
        // seventh cell is a space, every 40th row of cells is empty.
        const uint32_t cell = (y / 16) * 977 + x / 8;
        // Both tests depend on the cell alone, so a whole cell or row of cells stays background,
        // which gives the encoder long runs between glyphs.
        if ((y / 16) % 40 == 39 || cell % 7 == 3) {
            return false;
        }
        const uint32_t cx = x % 8;
        const uint32_t cy = y % 16;
        if (cx == 7 || cy < 3 || cy > 13) {
            return false;
        }
        // The hash is constant within a cell, so its strokes are unbroken. The unsigned product
        // wraps modulo 2^32. Vertical strokes at columns 1 and 5 test hash bits 1 and 2;
        // horizontal ones at rows 3, 8 and 13 test bits 7, 4 and 5, so the five strokes are chosen
        // by separate bits.
        const uint32_t hash = (cell * 2654435761u) >> 7;
        const bool vertical = ((hash >> (cx % 3)) & 1u) != 0 && (cx == 1 || cx == 5);
        const bool horizontal =
            ((hash >> (4 + cy % 4)) & 1u) != 0 && (cy == 3 || cy == 8 || cy == 13);
        return vertical || horizontal;
    };
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            uint32_t v;
            // The order of the tests settles overlaps: the bar wins over the panel, and the panel
            // over the picture.
            if (y < barBottom) {
                v = yMax / 4;
            } else if (x < panelRight) {
                v = yMax / 2;
            } else if (inPicture(x, y)) {
                const double fx =
                    static_cast<double>(x - pictureLeft) / (pictureRight - pictureLeft);
                const double fy =
                    static_cast<double>(y - pictureTop) / (pictureBottom - pictureTop);
                const double s = 0.5 + 0.25 * std::sin(fx * 9.0) * std::cos(fy * 7.0) + 0.25 * fy;
                // The modulo term adds -1, 0 or 1 to the smooth shade, breaking up runs that the
                // gradient alone would give.
                v = static_cast<uint32_t>(std::lround(s * yMax + ((x * 7 + y * 13) % 3) - 1.0));
                // The added 1 can lift a shade near the top past yMax, which would no longer fit
                // in yBits.
                v = std::min(v, yMax);
            } else {
                v = glyphBit(x, y) ? 0 : yMax;
            }
            planes.y[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(v);
        }
    }
    for (uint32_t cy = 0; cy < h / divY; ++cy) {
        for (uint32_t cx = 0; cx < w / divX; ++cx) {
            // Each chroma sample takes the region of the top left luma pixel it covers, so region
            // edges can differ from luma by a pixel when chroma is subsampled.
            const uint32_t x = cx * divX;
            const uint32_t y = cy * divY;
            uint16_t value;
            if (y < barBottom) {
                value = PackChroma(cMax * 3 / 4, cMid / 2, widths.cBits);
            } else if (inPicture(x, y)) {
                // The offset stays below the picture width, so the ramp cannot exceed cMax and
                // PackChroma's limit holds.
                const uint32_t cb = (x - pictureLeft) * cMax / (pictureRight - pictureLeft);
                const uint32_t cr = (y - pictureTop) * cMax / (pictureBottom - pictureTop);
                value = PackChroma(cb, cr, widths.cBits);
            } else {
                value = PackChroma(cMid, cMid, widths.cBits);
            }
            planes.c[static_cast<size_t>(cy) * planes.CStride() + cx] = value;
        }
    }
}

void PutLbeLiteral(BitWriter& out, uint32_t value, uint32_t literalBits) {
    out.Put(0, 1);
    out.Put(value, literalBits);
}

void PutLbeRun(BitWriter& out, bool fromLeft, LbeRunCode code, uint32_t length,
               uint32_t longRunBits) {
    // A 1 marks a run, where PutLbeLiteral writes 0; the next bit picks the source. A short run
    // takes 4 bits in all, a nibble or rest-of-pass run 7, and a long run 7 + longRunBits.
    out.Put(1, 1);
    out.Put(fromLeft ? 1 : 0, 1);
    switch (code) {
        case LbeRunCode::Short:
            if (length < 1 || length > 2) {
                throw std::invalid_argument("short run codes hold 1 or 2");
            }
            out.Put(0, 1);
            out.Put(length - 1, 1);
            break;
        case LbeRunCode::Nibble:
            // The nibble stores length - 3, so 16 becomes 13; 14 and 15 are taken by the other two
            // codes.
            if (length < 3 || length > 16) {
                throw std::invalid_argument("nibble run codes hold 3 to 16");
            }
            out.Put(1, 1);
            out.Put(length - 3, 4);
            break;
        case LbeRunCode::Long:
            // Lengths 3 to 16 are accepted here too, so a caller can force the long form where the
            // nibble would do. With 8 bits the limit is 258.
            if (length < 3 || length - 3 >= (1u << longRunBits)) {
                throw std::invalid_argument("long run out of range");
            }
            out.Put(1, 1);
            out.Put(14, 4);
            out.Put(length - 3, longRunBits);
            break;
        case LbeRunCode::RestOfPass:
            out.Put(1, 1);
            out.Put(15, 4);
            break;
    }
}

LbeStreamWriter::LbeStreamWriter(uint32_t version, uint32_t chromaFormat, uint32_t mode)
    : version(version), chromaFormat(chromaFormat), widths(LbeModeWidths(mode)) {
    // The zero yBits from LbeModeWidths rejects undefined modes, including numbers of 16 and up.
    if (widths.yBits == 0 || chromaFormat > 2) {
        throw std::invalid_argument("LBE writer: mode or chroma format not defined");
    }
}

// Greedy coding of one pass: at each position it measures the run from the left and the run from
// above and emits the longer one or a literal. Every turn advances i by at least 1, so the loop
// ends.
void LbeStreamWriter::EncodePass(BitWriter& out, const uint16_t* s, uint32_t count,
                                 uint32_t literalBits, uint32_t above, uint32_t longRunBits) const {
    const uint32_t longest = 3 + (1u << longRunBits) - 1;
    uint32_t i = 0;
    while (i < count) {
        // The sample before the first counts as 0, so a pass that starts with zeros can open with
        // a left run.
        const uint16_t previous = i > 0 ? s[i - 1] : 0;
        uint32_t leftRun = 0;
        while (i + leftRun < count && s[i + leftRun] == previous) {
            ++leftRun;
        }
        uint32_t aboveRun = 0;
        while (i + aboveRun < count) {
            const uint32_t j = i + aboveRun;
            // Samples above the first row count as 0. The run may be longer than a row, in which
            // case it refers to samples of the run itself, so they must be rebuilt in order.
            if (s[j] != (j >= above ? s[j - above] : 0)) {
                break;
            }
            ++aboveRun;
        }
        const bool fromLeft = leftRun >= aboveRun;
        const uint32_t best = std::max(leftRun, aboveRun);
        // A run of 1 costs 4 bits; a literal 1 + literalBits.
        if (best == 0 || (best == 1 && literalBits + 1 <= 4)) {
            PutLbeLiteral(out, s[i], literalBits);
            ++i;
            continue;
        }
        uint32_t length = best;
        // For a final run of 1 or 2 the short code is cheaper, 4 bits against 7. length stays at
        // best, so i lands on count.
        if (useRestOfPass && i + best == count && best > 2) {
            PutLbeRun(out, fromLeft, LbeRunCode::RestOfPass, 0, longRunBits);
        } else if (best <= 2) {
            PutLbeRun(out, fromLeft, LbeRunCode::Short, best, longRunBits);
        } else if (best <= 16) {
            PutLbeRun(out, fromLeft, LbeRunCode::Nibble, best, longRunBits);
        } else {
            // A longer run is cut and the next turn codes what is left. With 6 bits and
            // useRestOfPass off, 128 equal samples to the end become 66 and 62.
            length = std::min(best, longest);
            PutLbeRun(out, fromLeft, LbeRunCode::Long, length, longRunBits);
        }
        i += length;
    }
}

BitWriter LbeStreamWriter::EncodeMacroblock(const LbePlanes& planes, uint32_t px,
                                            uint32_t py) const {
    uint16_t luma[256];
    uint16_t chroma[256];
    for (uint32_t r = 0; r < 16; ++r) {
        for (uint32_t k = 0; k < 16; ++k) {
            luma[16 * r + k] = planes.y[static_cast<size_t>(py + r) * planes.width + px + k];
        }
    }
    const uint32_t blockWidth = 16 / planes.ChromaDivX();
    const uint32_t blockRows = 16 / planes.ChromaDivY();
    const size_t cOrigin =
        static_cast<size_t>(py / planes.ChromaDivY()) * planes.CStride() + px / planes.ChromaDivX();
    for (uint32_t r = 0; r < blockRows; ++r) {
        for (uint32_t k = 0; k < blockWidth; ++k) {
            // Rows are packed without gaps, so blockWidth serves as the distance to the sample
            // above in EncodePass.
            chroma[r * blockWidth + k] = planes.c[cOrigin + r * planes.CStride() + k];
        }
    }
    BitWriter out;
    // The chroma pass follows on the next bit, with no alignment between them.
    EncodePass(out, luma, 256, widths.yBits, 16, LumaLongRunBits());
    EncodePass(out, chroma, blockWidth * blockRows, 2 * widths.cBits, blockWidth,
               ChromaLongRunBits());
    return out;
}

std::vector<uint8_t> LbeStreamWriter::EncodeUpdate(
    const LbePlanes& planes, const std::vector<uint8_t>& coded, bool endCode,
    const std::function<RecordOptions(size_t)>& recordOptions) const {
    if (planes.chromaFormat != chromaFormat) {
        throw std::invalid_argument("LBE writer: planes of another chroma format");
    }
    UpdateStreamWriter update(version);
    const uint32_t columns = planes.width / 16;
    const size_t count = coded.size();
    bool trailingSkip = false;
    for (size_t i = 0; i < count; ++i) {
        if (coded[i] == 0) {
            update.Skip(1);
            trailingSkip = true;
            continue;
        }
        const uint32_t px = static_cast<uint32_t>(i % columns) * 16;
        // With a width of 64 there are 4 columns, so index 5 lies at (16, 16). The flags must not
        // reach past the planes, as their number is not checked.
        const uint32_t py = static_cast<uint32_t>(i / columns) * 16;
        update.Coded(EncodeMacroblock(planes, px, py),
                     recordOptions ? recordOptions(i) : RecordOptions{});
        trailingSkip = false;
    }
    // A coded last macroblock needs no closing code. An empty flag list still gets one, so the
    // update is not left without any code.
    if (trailingSkip || count == 0) {
        if (endCode) {
            update.End();
        } else {
            update.Run();
        }
    }
    return update.Bytes();
}

std::vector<uint8_t> LbeStreamWriter::EncodeUpdate(const LbePlanes& planes) const {
    return EncodeUpdate(
        planes,
        std::vector<uint8_t>(static_cast<size_t>(planes.width / 16) * (planes.height / 16), 1));
}

}  // namespace quendix_test
