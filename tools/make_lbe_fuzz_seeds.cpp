// Writes the seed corpus of the LBE fuzzer: real updates of every stream
// version, chroma format and a spread of modes and contents, made with the
// test suite's LBE stream writer, each behind the fuzzer's raw-input header.
//
// usage: make_lbe_fuzz_seeds OUTPUT_DIRECTORY
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/lbe_fuzz_input.h"
#include "tests/support/lbe_stream_writer.h"

// Three nested loops give 3 versions x 3 formats x 5 mode slots, so a full run writes 45 files.
// The running count names each file and also feeds the random fill, the chunk mode and the
// selector, so reordering the loops or adding a mode changes which content later names hold. The
// output directory must already exist, because opening a file does not create it. A file that
// cannot be opened ends the run with 1 and leaves the earlier seeds in place.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIRECTORY\n", argv[0]);
        return 2;
    }
    const std::string directory = argv[1];
    unsigned written = 0;
    const uint32_t modes[] = {2, 5, 7, 9, 11};
    for (uint32_t version = 0; version <= 2; ++version) {
        for (uint32_t format = 0; format <= 2; ++format) {
            // The slot m also drives the content kind and thread count. Version 0 takes modes 2 to
            // 6, since 9 and 11 from the table need a fourth bit.
            for (size_t m = 0; m < sizeof(modes) / sizeof(modes[0]); ++m) {
                // Version 0 selects modes with 3 bits only.
                const uint32_t mode = version == 0 ? 2 + m : modes[m];
                const bool synthetic = (m % 2) == 0;
                quendix_test::LbePlanes planes = quendix_test::MakeLbePlanes(64, 48, format);
                const quendix_test::LbeWidths widths = quendix_test::LbeModeWidths(mode);
                if (synthetic) {
                    quendix_test::FillSynthetic(planes, widths);
                } else {
                    quendix_test::FillRandom(planes, widths, 17 * written + 3);
                }
                // Every third macroblock unchanged, so the runs are exercised.
                std::vector<uint8_t> coded((64 / 16) * (48 / 16));
                for (size_t i = 0; i < coded.size(); ++i) {
                    // The 64x48 area has 4 x 3 = 12 macroblocks, of which 1, 4, 7 and 10 are left
                    // uncoded.
                    coded[i] = (i % 3) != 1;
                }
                const quendix_test::LbeStreamWriter writer(version, format, mode);
                const std::vector<uint8_t> stream = writer.EncodeUpdate(planes, coded);

                LbeFuzzHeader header;
                header.version = static_cast<int32_t>(version);
                header.chromaFormat = static_cast<int32_t>(format);
                // For version 2 the slots give 1, 2, 3, 4 and 1 threads; other versions get 0.
                header.threads = version == 2 ? 1 + static_cast<int32_t>(m % 4) : 0;
                header.flags = mode;
                header.frameWidth = 96;
                header.frameHeight = 64;
                header.width = 64;
                header.height = 48;
                header.x = 16;
                header.y = 32;
                header.chunkMode = static_cast<int>(written % 3);
                uint8_t head[LbeFuzzHeader::kSize];
                header.Write(head);

                const std::string path = directory + "/seed_" + std::to_string(written) + ".bin";
                std::FILE* file = std::fopen(path.c_str(), "wb");
                if (file == nullptr) {
                    std::perror(path.c_str());
                    return 1;
                }
                // Same value as chunkMode, so the two vary together.
                const uint8_t selector = static_cast<uint8_t>(written % 3);  // raw input
                std::fwrite(&selector, 1, 1, file);
                std::fwrite(head, 1, sizeof(head), file);
                std::fwrite(stream.data(), 1, stream.size(), file);
                std::fclose(file);
                ++written;
            }
        }
    }
    std::printf("%u seeds written to %s\n", written, directory.c_str());
    return 0;
}
