#pragma once

// The full-HD pictures and updates that the decode benchmarks share, so that
// the single-threaded, pooled and peer figures all decode the same content.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/support/ict_stream_writer.h"
#include "tests/support/lbe_stream_writer.h"

#if defined(QUENDIX_HAVE_TURBOJPEG)
#include <turbojpeg.h>
#endif

namespace quendix_bench {

constexpr uint16_t kFullHdWidth = 1920;
constexpr uint16_t kFullHdHeight = 1088;
// The LBE index widths of the screen content: mode 9.
constexpr uint32_t kScreenLbeMode = 9;

// The natural 4:2:0 picture of the ICT benchmarks (seed 1), made once.
inline const quendix_test::IctPlanes& NaturalPicture() {
    static const quendix_test::IctPlanes planes = [] {
        quendix_test::IctPlanes p = quendix_test::MakeIctPlanes(kFullHdWidth, kFullHdHeight, 0);
        quendix_test::FillNatural(p, 1);
        return p;
    }();
    return planes;
}

// A version-2 LBE update of typical screen content (flat areas, text-like
// edges, a picture) in the chroma format, with one macroblock in codedOneIn
// coded (every one for 1).
inline std::vector<uint8_t> ScreenLbeUpdate(uint32_t chromaFormat, uint32_t codedOneIn) {
    quendix_test::LbePlanes planes =
        quendix_test::MakeLbePlanes(kFullHdWidth, kFullHdHeight, chromaFormat);
    quendix_test::FillSynthetic(planes, quendix_test::LbeModeWidths(kScreenLbeMode));
    const quendix_test::LbeStreamWriter writer(2, chromaFormat, kScreenLbeMode);
    if (codedOneIn == 1) {
        return writer.EncodeUpdate(planes);
    }
    std::vector<uint8_t> coded((static_cast<size_t>(kFullHdWidth) * kFullHdHeight) >> 8);
    for (size_t i = 0; i < coded.size(); ++i) {
        coded[i] = i % codedOneIn == 0 ? 1 : 0;
    }
    return writer.EncodeUpdate(planes, coded);
}

#if defined(QUENDIX_HAVE_TURBOJPEG)

// The natural picture compressed by libjpeg-turbo from YUV at quality 50
// with its defaults (baseline, the standard Huffman tables); empty when it
// could not compress. Made once.
inline const std::vector<uint8_t>& NaturalPeerJpeg() {
    static const std::vector<uint8_t> jpeg = [] {
        const quendix_test::IctPlanes& p = NaturalPicture();
        const unsigned char* planes[3] = {p.y.data(), p.cb.data(), p.cr.data()};
        const int strides[3] = {static_cast<int>(p.width), static_cast<int>(p.CStride()),
                                static_cast<int>(p.CStride())};
        tjhandle handle = tjInitCompress();
        unsigned char* buffer = nullptr;
        unsigned long size = 0;
        std::vector<uint8_t> bytes;
        if (handle != nullptr &&
            tjCompressFromYUVPlanes(handle, planes, kFullHdWidth, strides, kFullHdHeight,
                                    TJSAMP_420, &buffer, &size, 50, 0) == 0) {
            bytes.assign(buffer, buffer + size);
        }
        tjFree(buffer);
        if (handle != nullptr) {
            tjDestroy(handle);
        }
        return bytes;
    }();
    return jpeg;
}

// libjpeg-turbo's single-threaded decode of NaturalPeerJpeg() to BGRA, into
// a full-HD frame of its own.
class PeerJpegDecoder {
public:
    PeerJpegDecoder()
        : handle(tjInitDecompress()),
          frame(static_cast<size_t>(kFullHdWidth) * kFullHdHeight * 4) {}
    ~PeerJpegDecoder() {
        if (handle != nullptr) {
            tjDestroy(handle);
        }
    }
    PeerJpegDecoder(const PeerJpegDecoder&) = delete;
    PeerJpegDecoder& operator=(const PeerJpegDecoder&) = delete;

    // Whether there is a picture to decode and a decompressor for it.
    bool Ready() const { return handle != nullptr && !NaturalPeerJpeg().empty(); }

    // One decode; false when libjpeg-turbo reports a failure.
    bool Decode() {
        const std::vector<uint8_t>& jpeg = NaturalPeerJpeg();
        return tjDecompress2(handle, jpeg.data(), static_cast<unsigned long>(jpeg.size()),
                             frame.data(), kFullHdWidth, 0, kFullHdHeight, TJPF_BGRA, 0) == 0;
    }

    uint8_t* Frame() { return frame.data(); }

private:
    tjhandle handle;
    std::vector<uint8_t> frame;
};

#endif

}  // namespace quendix_bench
