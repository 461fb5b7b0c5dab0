// Writes the seed corpora of the perform fuzzers: real updates of every
// stream version and chroma format, with a spread of modes or quality steps
// and contents, made with the test suite's stream writers, each behind the
// fuzzer's raw-input header.
//
// usage: make_fuzz_seeds SEED_ROOT
// writes SEED_ROOT/lbe_perform_fuzz/seed_*.bin and
// SEED_ROOT/ict_perform_fuzz/seed_*.bin (both folders must exist).
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/perform_fuzz_host.h"
#include "tests/support/ict_stream_writer.h"
#include "tests/support/lbe_stream_writer.h"

namespace {

// One seed file: the selector byte, then the given parts one after another.
bool WriteSeed(const std::string& path, uint8_t selector,
               const std::vector<std::vector<uint8_t>>& parts) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        std::perror(path.c_str());
        return false;
    }
    std::fwrite(&selector, 1, 1, file);
    for (const std::vector<uint8_t>& part : parts) {
        std::fwrite(part.data(), 1, part.size(), file);
    }
    return std::fclose(file) == 0;
}

std::vector<uint8_t> HeaderBytes(const perform_fuzz::Header& header) {
    std::vector<uint8_t> bytes(perform_fuzz::Header::kSize);
    header.Write(bytes.data());
    return bytes;
}

// Every third macroblock unchanged, so the runs are exercised.
std::vector<uint8_t> CodedMask(size_t count) {
    std::vector<uint8_t> coded(count);
    for (size_t i = 0; i < coded.size(); ++i) {
        coded[i] = (i % 3) != 1;
    }
    return coded;
}

bool WriteLbeSeeds(const std::string& directory, unsigned& written) {
    const uint32_t modes[] = {2, 5, 7, 9, 11};
    for (uint32_t version = 0; version <= 2; ++version) {
        for (uint32_t format = 0; format <= 2; ++format) {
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
                const quendix_test::LbeStreamWriter writer(version, format, mode);
                const std::vector<uint8_t> stream =
                    writer.EncodeUpdate(planes, CodedMask((64 / 16) * (48 / 16)));

                perform_fuzz::Header header;
                header.version = static_cast<int32_t>(version);
                header.chromaFormat = static_cast<int32_t>(format);
                header.threads = version == 2 ? 1 + static_cast<int32_t>(m % 4) : 0;
                header.flags = mode;
                header.frameWidth = 96;
                header.frameHeight = 64;
                header.width = 64;
                header.height = 48;
                header.x = 16;
                header.y = 32;
                header.chunkMode = static_cast<int>(written % 3);
                const std::string path = directory + "/seed_" + std::to_string(written) + ".bin";
                // The selector of a raw input, with the converter variant.
                if (!WriteSeed(path, static_cast<uint8_t>(written % 3),
                               {HeaderBytes(header), stream})) {
                    return false;
                }
                ++written;
            }
        }
    }
    return true;
}

bool WriteIctSeeds(const std::string& directory, unsigned& written) {
    const uint32_t qualities[] = {0, 5, 9, 15};
    for (uint32_t version = 0; version <= 2; ++version) {
        for (uint32_t format = 0; format <= 2; ++format) {
            for (size_t q = 0; q < sizeof(qualities) / sizeof(qualities[0]); ++q) {
                quendix_test::IctPlanes planes = quendix_test::MakeIctPlanes(64, 48, format);
                if (q % 3 == 0) {
                    quendix_test::FillNatural(planes, 5 * written + 1);
                } else if (q % 3 == 1) {
                    quendix_test::FillSmooth(planes, 5 * written + 2);
                } else {
                    quendix_test::FillRandom(planes, 5 * written + 3);
                }
                quendix_test::IctStreamWriter writer(version, format, qualities[q]);
                const std::vector<uint8_t> stream =
                    writer.EncodeUpdate(planes, CodedMask((64 / 16) * (48 / 16)));

                perform_fuzz::Header header;
                header.version = static_cast<int32_t>(version);
                header.chromaFormat = static_cast<int32_t>(format);
                header.threads = version == 2 ? 1 + static_cast<int32_t>(q % 4) : 0;
                header.flags = qualities[q];
                header.frameWidth = 96;
                header.frameHeight = 64;
                header.width = 64;
                header.height = 48;
                header.x = 16;
                header.y = 32;
                header.chunkMode = static_cast<int>(written % 3);
                // The ICT header: ARGB32 or the three planes, a contrast
                // level and post-processing now and then.
                const std::vector<uint8_t> ictHeader = {
                    static_cast<uint8_t>(written % 2 == 0 ? 1 : 2),
                    static_cast<uint8_t>(written % 4 == 3 ? 60 : 0),
                    static_cast<uint8_t>(written % 5 == 4 ? 1 : 0)};
                const std::string path = directory + "/seed_" + std::to_string(written) + ".bin";
                if (!WriteSeed(path, static_cast<uint8_t>(written % 3),
                               {HeaderBytes(header), ictHeader, stream})) {
                    return false;
                }
                ++written;
            }
        }
    }
    // Inputs that describe generated updates (selector bit 7): any bytes do,
    // so a few fixed pseudo-random ones start that half of the fuzzer.
    uint32_t state = 12345;
    for (unsigned g = 0; g < 8; ++g) {
        std::vector<uint8_t> description(64);
        for (uint8_t& byte : description) {
            state = state * 1664525u + 1013904223u;
            byte = static_cast<uint8_t>(state >> 24);
        }
        const std::string path = directory + "/seed_" + std::to_string(written) + ".bin";
        if (!WriteSeed(path, static_cast<uint8_t>(0x80 | (g % 3)), {description})) {
            return false;
        }
        ++written;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SEED_ROOT\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1];
    unsigned lbe = 0;
    unsigned ict = 0;
    if (!WriteLbeSeeds(root + "/lbe_perform_fuzz", lbe) ||
        !WriteIctSeeds(root + "/ict_perform_fuzz", ict)) {
        return 1;
    }
    std::printf("%u LBE and %u ICT seeds written to %s\n", lbe, ict, root.c_str());
    return 0;
}
