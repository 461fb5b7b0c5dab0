#include "quendix2/iimage_decoder.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "quendix2/image_decoder_renderer.h"

namespace Velmora {
namespace quendix {

namespace {

const size_t kInitialStagingBytes = 16384;

// Waits for the pool on every way out of the walk, so that no job still
// writes into the decoder after the update has ended or failed.
class PoolWait {
public:
    explicit PoolWait(corvath::ThreadPool* pool) : pool(pool) {}
    ~PoolWait() { Wait(); }
    PoolWait(const PoolWait&) = delete;
    PoolWait& operator=(const PoolWait&) = delete;

    void Wait() {
        if (pool != nullptr) {
            pool->WaitForJobs();
            pool = nullptr;
        }
    }

private:
    corvath::ThreadPool* pool;
};

}  // namespace

IImageDecoder::IImageDecoder(ImageDecoderRenderer* renderer, IStreambuffer* stream, ILogger* logger,
                             uint32_t version, uint32_t chromaFormat)
    : BitStreamReader(stream, 0, 0, 0, 0),
      renderer(renderer),
      logger(logger),
      version(version),
      chromaFormat(chromaFormat),
      chroma(ChromaFormatFromCode(chromaFormat)),
      runFieldBits(version != 0 ? 16 : 14),
      runEndValue(version != 0 ? 0xFFFF : 0x3FFF),
      staging(kInitialStagingBytes) {}

IImageDecoder::~IImageDecoder() {
    StopPool();
}

int64_t IImageDecoder::Decode(uint32_t flags, uint32_t reserved, uint16_t x, uint16_t y,
                              uint16_t width, uint16_t height) {
    Clear();
    {
        std::lock_guard<std::mutex> lock(jobFaultLock);
        jobFaulted = false;
        jobFault = nullptr;
    }
    const int64_t result = DecodeRectangle(flags, reserved, x, y, width, height);
    GiveBackBytes();
    return result;
}

int64_t IImageDecoder::WalkUpdate(uint16_t x, uint16_t y, uint16_t width, uint16_t height) {
    stagingUsed = 0;
    // The walk addresses the skipMask and the codec's planes by the
    // rectangle's size alone; a rectangle they cannot hold is refused. So is
    // one whose right or bottom edge lies past 65,535: its DirtyRect fields
    // would wrap, and an update could then pack to -1, the failure value.
    // Within the 16-bit range no field wraps, and the left and top fields of
    // a coded update (a macroblock's corner) stay below 0xFFFF.
    if (width % 16 != 0 || height % 16 != 0 ||
        static_cast<uint64_t>(width) * height > allocatedPixels ||
        static_cast<uint32_t>(x) + width > 0xFFFF || static_cast<uint32_t>(y) + height > 0xFFFF) {
        throw ImageDecoderException("StreamError");
    }
    const uint32_t w = width;
    const uint32_t h = height;
    std::vector<uint8_t> skipMask((w * h) >> 8, 0);
    uint32_t minX = 0xFFFF;
    uint32_t minY = 0xFFFF;
    uint32_t maxX = 0;
    uint32_t maxY = 0;
    size_t pos = 0;

    PoolWait poolWait(pool.get());
    jobBatchesUsed = 0;
    JobBatch* batch = nullptr;
    uint32_t runCodeBits = 0;
    int32_t run = ReadSkipRun(runCodeBits);
    for (uint32_t py = 0; py < h && run >= 0; py += 16) {
        for (uint32_t px = 0; px < w; px += 16) {
            if (run < 0) {
                break;
            }
            if (run > 0) {
                skipMask[pos] = 1;
                --run;
            } else {
                uint32_t lengthFieldBits = 0;
                uint32_t mcuBytes = 0;
                if (version == 2) {
                    mcuBytes = ReadMacroblockLength(lengthFieldBits);
                }
                minX = std::min(minX, px);
                minY = std::min(minY, py);
                maxX = std::max(maxX, px);
                maxY = std::max(maxY, py);
                const MacroblockSite site{px, py, w, pos};
                if (pool != nullptr && lengthFieldBits != 0 && mcuBytes != 0) {
                    if (batch == nullptr) {
                        batch = NextJobBatch();
                    }
                    HandedOffMacroblock& item = batch->items[batch->count];
                    item.copy = CopyMacroblockForJob(mcuBytes, runCodeBits, lengthFieldBits);
                    item.site = site;
                    if (++batch->count == batch->items.size()) {
                        QueueBatch(batch);
                    }
                } else {
                    DecodePayload(*this, site, CallingThreadSlot());
                }
                if (version == 2) {
                    AlignToByte();
                }
                run = ReadSkipRun(runCodeBits);
            }
            ++pos;
        }
    }
    if (batch != nullptr) {
        QueueBatch(batch);
    }
    poolWait.Wait();
    RethrowJobFault();

    std::fill(skipMask.begin() + static_cast<std::ptrdiff_t>(pos), skipMask.end(), 1);
    DrawUpdate(x, y, width, height, skipMask.data());
    if (minX == 0xFFFF) {
        return 0;
    }
    return PackDirtyRect(x, y, static_cast<uint16_t>(minX), static_cast<uint16_t>(minY),
                         static_cast<uint16_t>(maxX), static_cast<uint16_t>(maxY));
}

IImageDecoder::JobBatch* IImageDecoder::NextJobBatch() {
    if (jobBatchesUsed == jobBatches.size()) {
        std::unique_ptr<JobBatch> fresh(new JobBatch);
        fresh->items.resize(macroblocksPerJob);
        jobBatches.push_back(std::move(fresh));
    }
    JobBatch* batch = jobBatches[jobBatchesUsed++].get();
    batch->logger = logger;
    batch->count = 0;
    return batch;
}

void IImageDecoder::QueueBatch(JobBatch*& batch) {
    JobBatch* items = batch;
    batch = nullptr;
    pool->AddJob([this, items](uint32_t workerIndex) { DecodeJobBatch(*items, workerIndex); });
}

void IImageDecoder::DecodeJobBatch(JobBatch& batch, uint32_t workerIndex) noexcept {
    for (size_t i = 0; i < batch.count; ++i) {
        MacroblockCopy& copy = batch.items[i].copy;
        try {
            StreambufferArray source(batch.logger, copy.jobData, copy.jobDataSize);
            BitStreamReader reader(&source, copy.bitBuffer, copy.bitCount, copy.reserve,
                                   copy.reserveBits);
            DecodePayload(reader, batch.items[i].site, workerIndex);
        } catch (...) {
            RecordJobFault(std::current_exception());
        }
        copy.ReleaseJobData();
    }
}

MacroblockCopy IImageDecoder::CopyMacroblockForJob(uint32_t mcuBytes, uint32_t runCodeBits,
                                                   uint32_t lengthFieldBits) {
    // The record began at a byte boundary, so the bits it has used and the
    // bits the reader holds add up to whole bytes already out of the source.
    const uint32_t taken = (runCodeBits + lengthFieldBits + bitCount + reserveBits) / 8;
    if (mcuBytes < taken) {
        throw ImageDecoderException("StreamError");
    }
    const size_t n = mcuBytes - taken;

    MacroblockCopy copy;
    copy.jobDataSize = static_cast<size_t>(mcuBytes) + 4;
    const size_t allocated = copy.jobDataSize + kJobCopySlack;
    if (stagingUsed + allocated <= staging.size()) {
        copy.jobData = staging.data() + stagingUsed;
        stagingUsed += allocated;
    } else {
        copy.ownedData.reset(new uint8_t[allocated]);
        copy.jobData = copy.ownedData.get();
        copy.ownsJobData = true;
    }
    stream->CopyBytes(copy.jobData, n);
    // The room for the job reader's look-ahead past the record reads as 0,
    // whatever an earlier update left in the staging buffer, and so do the
    // bytes after it that only wide loads touch.
    std::memset(copy.jobData + n, 0, allocated - n);

    copy.bitBuffer = bitBuffer;
    copy.bitCount = bitCount;
    copy.reserve = reserve;
    copy.reserveBits = reserveBits;
    Clear();
    return copy;
}

void IImageDecoder::RecordJobFault(const std::string& message) {
    RecordJobFault(std::make_exception_ptr(ImageDecoderException(message)));
}

void IImageDecoder::RecordJobFault(std::exception_ptr fault) noexcept {
    std::lock_guard<std::mutex> lock(jobFaultLock);
    if (!jobFaulted) {
        jobFaulted = true;
        jobFault = std::move(fault);
    }
}

void IImageDecoder::RethrowJobFault() {
    std::exception_ptr fault;
    {
        std::lock_guard<std::mutex> lock(jobFaultLock);
        if (!jobFaulted) {
            return;
        }
        jobFaulted = false;
        fault = std::move(jobFault);
        jobFault = nullptr;
    }
    std::rethrow_exception(fault);
}

int64_t IImageDecoder::PackDirtyRect(uint16_t x, uint16_t y, uint16_t minX, uint16_t minY,
                                     uint16_t maxX, uint16_t maxY) {
    const uint64_t p1 = static_cast<uint16_t>(x + minX);
    const uint64_t p2 = static_cast<uint16_t>(y + minY);
    const uint64_t p3 = static_cast<uint16_t>(x + maxX - minX + 16);
    const uint64_t p4 = static_cast<uint16_t>(y + maxY - minY + 16);
    return static_cast<int64_t>((p1 << 48) | (p2 << 32) | (p3 << 16) | p4);
}

bool IImageDecoder::WantsPool(uint64_t threadCount) const {
    return threadCount != 0 && corvath::ThreadPool::IsSupported() && version >= 2;
}

void IImageDecoder::CreatePool(uint64_t threadCount) {
    if (threadCount > kMaxPoolThreads) {
        // The count as the threading line printed it just before (its low
        // 32 bits), so that a negative count reads as one number in both.
        throw std::invalid_argument("thread count " +
                                    std::to_string(static_cast<uint32_t>(threadCount)) +
                                    " above the limit of " + std::to_string(kMaxPoolThreads));
    }
    pool.reset(new corvath::ThreadPool(threadCount));
    poolWorkers = static_cast<uint32_t>(threadCount);
}

void IImageDecoder::SetUpThreading(uint64_t threadCount, const char* multithreadedFormat,
                                   const char* singlethreadedLine) {
    if (WantsPool(threadCount)) {
        LogPrintf(logger, multithreadedFormat, static_cast<uint32_t>(threadCount));
        CreatePool(threadCount);
    } else {
        LogPrintf(logger, "%s", singlethreadedLine);
    }
}

void IImageDecoder::StopPool() {
    if (pool != nullptr) {
        pool->Stop(true);
    }
}

void IImageDecoder::SetFrameSize(uint16_t width, uint16_t height) {
    if (width == frameWidth && height == frameHeight) {
        return;
    }
    ReleasePlanes();
    frameWidth = 0;
    frameHeight = 0;
    allocatedPixels = 0;

    const uint64_t pixelCount = static_cast<uint64_t>(width) * height;
    if (pixelCount > maxFramePixels) {
        throw std::bad_alloc();
    }
    // The renderer's converter reads the planes fastest at its alignment.
    const size_t alignment = std::max<size_t>(
        renderer != nullptr ? renderer->GetRequiredAlignment() : 0, alignof(std::max_align_t));
    try {
        AllocatePlanes(static_cast<size_t>(pixelCount), alignment);
        staging.resize(static_cast<size_t>(pixelCount / 2));
    } catch (...) {
        ReleasePlanes();
        throw;
    }
    stagingUsed = 0;
    allocatedPixels = pixelCount;
    frameWidth = width;
    frameHeight = height;
}

}  // namespace quendix
}  // namespace Velmora
