#include "quendix2/iimage_decoder.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "quendix2/chunk_bit_window.h"
#include "quendix2/image_decoder_renderer.h"
#include "threading/scoped_lock.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace Velmora {
namespace quendix {

namespace {

const size_t kInitialStagingBytes = 16384;

// Tells a spinning thread that the processor may rest a moment.
inline void SpinPause() {
#if defined(__SSE2__) || defined(_M_X64)
    _mm_pause();
#endif
}

// How far ahead of its writes the walk asks for the lines of the staging
// buffer and of the hand-off list: about 20 records in both.
const size_t kStagingPrefetchBytes = 1024;
const size_t kListPrefetchBytes = 512;

// Asks for the cache line at address in a state that lets this core write
// it, taking it from the other cores' caches in the background. A hint only:
// it never faults, whatever the address (so it may lie past a buffer's end,
// which is why it is a number, not a pointer), and is a no-op on a processor
// without it.
inline void PrefetchForWrite(uintptr_t address) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    asm volatile("prefetchw (%0)" : : "r"(address));
#else
    (void)address;
#endif
}

// Spins for at most kSpinMicroseconds in all.
class SpinBudget {
public:
    // False once the budget is spent, counted from the first call; reads
    // the clock now and then only.
    bool Spin() {
        if (spins++ == 0) {
            start = std::chrono::steady_clock::now();
        }
        SpinPause();
        if ((spins & 31u) != 0) {
            return true;
        }
        return std::chrono::steady_clock::now() - start <
               std::chrono::microseconds(IImageDecoder::kSpinMicroseconds);
    }

private:
    uint32_t spins = 0;
    std::chrono::steady_clock::time_point start;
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
    ReleaseHandedOff();
}

int64_t IImageDecoder::Decode(uint32_t flags, uint32_t reserved, uint16_t x, uint16_t y,
                              uint16_t width, uint16_t height) {
    Clear();
    {
        // A fault left over from an earlier update must not be raised by this one.
        std::lock_guard<std::mutex> lock(jobFaultLock);
        jobFaulted = false;
        jobFault = nullptr;
    }
    const int64_t result = DecodeRectangle(flags, reserved, x, y, width, height);
    GiveBackBytes();
    return result;
}

class IImageDecoder::PooledUpdateEnd {
public:
    explicit PooledUpdateEnd(IImageDecoder* decoder) : decoder(decoder) {}
    ~PooledUpdateEnd() {
        if (decoder == nullptr) {
            return;
        }
        PoolShare& work = *decoder->share;
        // A fault may have left batches unclaimed; they are decoded, as
        // queued jobs would have been, and their faults dropped with the
        // update.
        decoder->DecodeUnclaimedBatches();
        work.over.store(true);
        decoder->pool->WaitForJobs();
    }
    PooledUpdateEnd(const PooledUpdateEnd&) = delete;
    PooledUpdateEnd& operator=(const PooledUpdateEnd&) = delete;

private:
    IImageDecoder* decoder;
};

inline IImageDecoder::RecordStart IImageDecoder::ReadRecordStart(bool lengthMayFollow) {
    RecordStart record;
    // At most 18 bits of skip-run code and 11 of length field: a window of
    // 56 bits holds both.
    ChunkBitWindow window(*this, 0);
    window.Refill();
    const uint32_t prefix = window.Peek(2);
    if (prefix < 2) {
        record.runCodeBits = 1;
    } else if (prefix == 2) {
        record.runCodeBits = 8;
        record.run = static_cast<int32_t>(window.PeekAfter(2, 6));
    } else {
        record.runCodeBits = runFieldBits + 2;
        const uint32_t value = window.PeekAfter(2, runFieldBits);
        record.run = value == runEndValue ? -1 : static_cast<int32_t>(value);
    }
    window.Skip(record.runCodeBits);
    if (record.run == 0 && version == 2 && lengthMayFollow) {
        if (window.Peek(1) != 0) {
            record.lengthFieldBits = 11;
            record.mcuBytes = window.PeekAfter(1, 10);
        } else {
            record.lengthFieldBits = 8;
            record.mcuBytes = window.PeekAfter(1, 7);
        }
        window.Skip(record.lengthFieldBits);
    }
    if (window.CommitAsReceived(*this)) {
        return record;
    }
    return ReadRecordStartStepwise(lengthMayFollow);
}

IImageDecoder::RecordStart IImageDecoder::ReadRecordStartStepwise(bool lengthMayFollow) {
    RecordStart record;
    record.run = ReadSkipRun(record.runCodeBits);
    if (record.run == 0 && version == 2 && lengthMayFollow) {
        record.mcuBytes = ReadMacroblockLength(record.lengthFieldBits);
    }
    return record;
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

    size_t batchSpan = 0;
    size_t batchStart = 0;  // the walk position of the open batch's first macroblock
    size_t batchLimit = 0;
    // The batches published last are decoded last: from tailStart on, they
    // are a quarter of the size, so that the threads run out of work at
    // about the same time.
    size_t tailStart = 0;
    // At the first batch published from drawWake on, the workers that the
    // striped draw will want are woken.
    size_t drawWake = 0;
    if (pool != nullptr) {
        StartPooledUpdate(skipMask.size(), w);
        batchSpan = BatchSpan(skipMask.size());
        batchLimit = std::min(macroblocksPerJob, batchSpan);
        tailStart = skipMask.size() - skipMask.size() / kTailShare;
        drawWake = skipMask.size() / kDrawWakeShare;
    }
    PooledUpdateEnd pooledEnd(pool != nullptr ? this : nullptr);
    size_t batchFirst = 0;  // the open batch's first handed-off macroblock
    size_t coded = 0;
    const size_t positions = skipMask.size();
    RecordStart record = ReadRecordStart(positions != 0);
    for (uint32_t py = 0; py < h && record.run >= 0; py += 16) {
        for (uint32_t px = 0; px < w; px += 16) {
            if (record.run < 0) {
                break;
            }
            if (record.run > 0) {
                skipMask[pos] = 1;
                --record.run;
            } else {
                if (version == 2 && record.lengthFieldBits == 0) {
                    record.mcuBytes = ReadMacroblockLength(record.lengthFieldBits);
                }
                minX = std::min(minX, px);
                minY = std::min(minY, py);
                maxX = std::max(maxX, px);
                maxY = std::max(maxY, py);
                ++coded;
                if (pool != nullptr && record.lengthFieldBits != 0 && record.mcuBytes != 0) {
                    if (handedOffCount == batchFirst) {
                        batchStart = pos;
                    }
                    HandOff(handedOff[handedOffCount], record.mcuBytes,
                            record.runCodeBits + record.lengthFieldBits, pos);
                    ++handedOffCount;
                    if (handedOffCount - batchFirst == batchLimit ||
                        pos + 1 - batchStart >= batchSpan) {
                        PublishBatch(handedOffCount);
                        batchFirst = handedOffCount;
                        bool wake = false;
                        if (pos >= drawWake) {
                            drawWake = SIZE_MAX;
                            wake = true;
                        }
                        if (pos >= tailStart) {
                            batchSpan = std::max(batchSpan / 4, kTailBatchSpan);
                            batchLimit = std::max<size_t>(batchLimit / 4, 1);
                            tailStart = SIZE_MAX;
                            // Workers whose tasks ended for want of work
                            // since the first wake are woken again.
                            wake = true;
                        }
                        if (wake) {
                            WakeForDraw(height, coded * positions / (pos + 1));
                        }
                    }
                } else {
                    DecodePayload(*this, MacroblockSite{px, py, w, pos}, CallingThreadSlot());
                }
                if (version == 2) {
                    AlignToByte();
                }
                record = ReadRecordStart(pos + 1 < positions);
            }
            ++pos;
        }
    }
    StripePlan stripes;
    if (pool != nullptr) {
        if (handedOffCount != batchFirst) {
            PublishBatch(handedOffCount);
        }
        // The stripes of the draw are known once the walk is done. Their
        // workers are woken now, so that they are awake when the decode
        // ends; until then they help with what is left of it.
        stripes = PlanStripes(height, coded);
        if (stripes.count != 0) {
            WakeWorkers(stripes.count - 1);
        }
        FinishPooledDecode();
    }
    RethrowJobFault();

    std::fill(skipMask.begin() + static_cast<std::ptrdiff_t>(pos), skipMask.end(), 1);
    if (stripes.count != 0) {
        DrawInStripes(x, y, width, height, skipMask.data(), stripes);
    } else {
        DrawUpdate(x, y, width, height, skipMask.data());
    }
    if (minX == 0xFFFF) {
        return 0;
    }
    return PackDirtyRect(x, y, static_cast<uint16_t>(minX), static_cast<uint16_t>(minY),
                         static_cast<uint16_t>(maxX), static_cast<uint16_t>(maxY));
}

size_t IImageDecoder::BatchSpan(size_t macroblocks) const {
    const size_t threads = size_t{poolWorkers} + 1;
    const size_t share = (macroblocks + 8 * threads - 1) / (8 * threads);
    return std::max(share, kMinBatchSpan);
}

void IImageDecoder::ReleaseHandedOff() noexcept {
    // Every published batch was decoded, and its buffers freed.
    const size_t published = batchCount != 0 ? batchEnds[batchCount - 1] : 0;
    for (size_t i = published; i < handedOffCount; ++i) {
        HandedOffMacroblock& item = handedOff[i];
        if (item.ownsJobData) {
            delete[] item.jobData;
            item.ownsJobData = false;
        }
    }
    handedOffCount = 0;
}

void IImageDecoder::StartPooledUpdate(size_t macroblocks, uint32_t rectWidth) {
    ReleaseHandedOff();
    if (!share) {
        share.reset(new PoolShare);
    }
    // Every handed-off macroblock is coded, and a batch is closed at the
    // latest with the last of them; both arrays only grow.
    if (handedOff.size() < macroblocks) {
        handedOff.resize(macroblocks);
    }
    if (batchEnds.size() < macroblocks) {
        batchEnds.resize(macroblocks);
    }
    batchCount = 0;
    // No task of an earlier update runs: each update waits for its tasks.
    PoolShare& work = *share;
    work.batchesPublished.store(0);
    work.batchesClaimed.store(0);
    work.batchesDone.store(0);
    work.stripesPublished.store(0);
    work.stripesClaimed.store(0);
    work.stripesDone.store(0);
    work.tasks.store(0);
    work.over.store(false);
    work.macroblocks = handedOff.data();
    work.batchEnds = batchEnds.data();
    work.rectWidth = rectWidth;
    work.logger = logger;
}

void IImageDecoder::PublishBatch(size_t end) {
    batchEnds[batchCount] = static_cast<uint32_t>(end);
    ++batchCount;
    PoolShare& work = *share;
    work.batchesPublished.store(batchCount, std::memory_order_release);
    // With a task for every worker there is nobody to wake, and the claimed
    // count, whose line the workers keep taking, is not read.
    if (work.tasks.load(std::memory_order_relaxed) >= static_cast<int32_t>(poolWorkers)) {
        return;
    }
    // A worker for every batch waiting, but no more than the macroblocks
    // handed off so far are worth: waking one costs more than decoding a
    // few.
    const uint32_t waiting = batchCount - work.batchesClaimed.load(std::memory_order_relaxed);
    const uint32_t worth = static_cast<uint32_t>(1 + end / kMacroblocksPerWorker);
    WakeWorkers(std::min(waiting, worth));
}

void IImageDecoder::WakeWorkers(uint32_t wanted) {
    PoolShare& work = *share;
    const int32_t target = static_cast<int32_t>(std::min(wanted, poolWorkers));
    while (work.tasks.load(std::memory_order_relaxed) < target) {
        work.tasks.fetch_add(1);
        try {
            pool->AddJob([this](uint32_t workerIndex) { RunPoolTask(workerIndex); });
        } catch (...) {
            work.tasks.fetch_sub(1);
            throw;
        }
    }
}

void IImageDecoder::WakeForDraw(uint16_t height, size_t expectedCoded) {
    const StripePlan expected = PlanStripes(height, expectedCoded);
    if (expected.count != 0) {
        WakeWorkers(expected.count - 1);
    }
}

void IImageDecoder::DecodeUnclaimedBatches() noexcept {
    PoolShare& work = *share;
    uint32_t k;
    while (ClaimNext(work.batchesClaimed, work.batchesPublished, k)) {
        DecodeBatch(k, HelperSlot());
        work.batchesDone.fetch_add(1);
    }
}

void IImageDecoder::FinishPooledDecode() {
    DecodeUnclaimedBatches();
    WaitUntil(share->batchesDone, batchCount);
}

IImageDecoder::StripePlan IImageDecoder::PlanStripes(uint16_t height, size_t codedMacroblocks) {
    StripePlan plan;
    const size_t rows = height / 16;
    const size_t stripes = std::min({rows, (size_t{poolWorkers} + 1) * kStripesPerThread,
                                     codedMacroblocks / kMacroblocksPerStripe});
    if (stripes < 2 || !PrepareDrawInStripes()) {
        return plan;
    }
    plan.rowsPerStripe = static_cast<uint32_t>((rows + stripes - 1) / stripes);
    plan.count = static_cast<uint32_t>((rows + plan.rowsPerStripe - 1) / plan.rowsPerStripe);
    return plan;
}

void IImageDecoder::DrawInStripes(uint16_t x, uint16_t y, uint16_t width, uint16_t height,
                                  const uint8_t* skipMask, const StripePlan& plan) {
    PoolShare& work = *share;
    work.x = x;
    work.y = y;
    work.width = width;
    work.height = height;
    work.skipMask = skipMask;
    work.stripeRows = plan.rowsPerStripe;
    // Woken before the stripes are published, so that a failure to queue a
    // task leaves the update undrawn.
    WakeWorkers(plan.count - 1);
    work.stripesPublished.store(plan.count, std::memory_order_release);
    uint32_t s;
    while (ClaimNext(work.stripesClaimed, work.stripesPublished, s)) {
        DrawStripe(s);
        work.stripesDone.fetch_add(1);
    }
    WaitUntil(work.stripesDone, plan.count);
}

void IImageDecoder::RunPoolTask(uint32_t workerIndex) noexcept {
    PoolShare& work = *share;
    SpinBudget budget;
    for (;;) {
        uint32_t index;
        if (ClaimNext(work.batchesClaimed, work.batchesPublished, index)) {
            DecodeBatch(index, workerIndex);
            FinishOne(work.batchesDone);
            budget = SpinBudget();
        } else if (ClaimNext(work.stripesClaimed, work.stripesPublished, index)) {
            DrawStripe(index);
            FinishOne(work.stripesDone);
            budget = SpinBudget();
        } else if (work.over.load(std::memory_order_acquire) || !budget.Spin()) {
            break;
        }
    }
    work.tasks.fetch_sub(1);
}

void IImageDecoder::DecodeBatch(uint32_t k, uint32_t slot) noexcept {
    const PoolShare& work = *share;
    const uint32_t begin = k == 0 ? 0 : work.batchEnds[k - 1];
    const uint32_t end = work.batchEnds[k];
    const uint32_t columns = work.rectWidth / 16;
    for (uint32_t i = begin; i < end; ++i) {
        HandedOffMacroblock& item = work.macroblocks[i];
        const MacroblockSite site{item.index % columns * 16, item.index / columns * 16,
                                  work.rectWidth, item.index};
        try {
            StreambufferArray source(work.logger, item.jobData, item.jobDataSize);
            BitStreamReader reader(&source, item.bitBuffer, item.bitCount, item.reserve,
                                   item.reserveBits);
            if (payloadDecoder != nullptr) {
                payloadDecoder(*this, reader, site, slot);
            } else {
                DecodePayload(reader, site, slot);
            }
        } catch (...) {
            RecordJobFault(std::current_exception());
        }
        if (item.ownsJobData) {
            delete[] item.jobData;
            item.ownsJobData = false;
        }
    }
}

void IImageDecoder::DrawStripe(uint32_t s) noexcept {
    const PoolShare& work = *share;
    const uint32_t rowBegin = s * work.stripeRows;
    DrawUpdateRows(work.x, work.y, work.width, work.height, work.skipMask, rowBegin,
                   rowBegin + work.stripeRows);
}

bool IImageDecoder::ClaimNext(std::atomic<uint32_t>& claimed,
                              const std::atomic<uint32_t>& published, uint32_t& index) {
    uint32_t next = claimed.load(std::memory_order_relaxed);
    while (next < published.load(std::memory_order_acquire)) {
        if (claimed.compare_exchange_weak(next, next + 1, std::memory_order_acq_rel,
                                          std::memory_order_relaxed)) {
            index = next;
            return true;
        }
    }
    return false;
}

void IImageDecoder::FinishOne(std::atomic<uint32_t>& done) {
    PoolShare& work = *share;
    // Either the calling thread sees this count before it sleeps, or this
    // thread sees it sleeping (both sequentially consistent) and wakes it
    // under the lock it sleeps with.
    done.fetch_add(1);
    if (work.callerSleeping.load()) {
        corvath::ScopedLock lock(work.sleepLock);
        work.finished.NotifyAll();
    }
}

void IImageDecoder::WaitUntil(const std::atomic<uint32_t>& done, uint32_t target) {
    SpinBudget budget;
    while (done.load(std::memory_order_acquire) < target) {
        if (!budget.Spin()) {
            PoolShare& work = *share;
            corvath::ScopedLock lock(work.sleepLock);
            work.callerSleeping.store(true);
            while (done.load() < target) {
                work.finished.Wait(work.sleepLock);
            }
            work.callerSleeping.store(false);
            return;
        }
    }
}

inline void IImageDecoder::HandOff(HandedOffMacroblock& item, uint32_t mcuBytes, uint32_t fieldBits,
                                   size_t index) {
    // The record began at a byte boundary, so the bits it has used and the
    // bits the reader holds add up to whole bytes already out of the source.
    const uint32_t taken = (fieldBits + bitCount + reserveBits) / 8;
    if (mcuBytes < taken) {
        throw ImageDecoderException("StreamError");
    }
    const size_t n = mcuBytes - taken;
    const size_t served = static_cast<size_t>(mcuBytes) + 4;
    const size_t allocated = served + kJobCopySlack;
    uint8_t* jobData;
    // A buffer of its own, held here until the copy has been made.
    std::unique_ptr<uint8_t[]> own;
    if (stagingUsed + allocated <= staging.size()) {
        jobData = staging.data() + stagingUsed;
        stagingUsed += allocated;
    } else {
        own.reset(new uint8_t[allocated]);
        jobData = own.get();
    }
    IStreambuffer& source = *stream;
    // The lines of the staging buffer and of the list were read by the
    // workers in the last update: asking for them well ahead keeps the walk
    // from waiting for each in turn.
    PrefetchForWrite(reinterpret_cast<uintptr_t>(jobData) + kStagingPrefetchBytes);
    PrefetchForWrite(reinterpret_cast<uintptr_t>(&item) + kListPrefetchBytes);
    if (source.filled - source.position >= n) {
        // The whole rest of the record lies in the current chunk.
        std::memcpy(jobData, source.data + source.position, n);
        source.position += n;
    } else {
        source.CopyBytes(jobData, n);
    }
    // The room for the job reader's look-ahead past the record reads as 0,
    // whatever an earlier update left in the staging buffer, and so do the
    // bytes after it that only wide loads touch: at most 18 bytes, cleared
    // with two fixed 16-byte stores where the staging buffer has room
    // after them (what they clear beyond belongs to copies not made yet).
    uint8_t* room = jobData + n;
    if (own == nullptr && allocated - n <= 32 &&
        stagingUsed + (32 - (allocated - n)) <= staging.size()) {
        std::memset(room, 0, 32);
    } else {
        std::memset(room, 0, allocated - n);
    }
    item.jobData = jobData;
    item.ownsJobData = own != nullptr;
    own.release();  // the list frees it now
    item.index = static_cast<uint32_t>(index);
    item.jobDataSize = static_cast<uint16_t>(served);
    item.bitBuffer = static_cast<uint16_t>(bitBuffer);
    item.bitCount = static_cast<uint8_t>(bitCount);
    item.reserve = static_cast<uint8_t>(reserve);
    item.reserveBits = static_cast<uint8_t>(reserveBits);
    Clear();
}

void IImageDecoder::RecordJobFault(const std::string& message) {
    RecordJobFault(std::make_exception_ptr(ImageDecoderException(message)));
}

void IImageDecoder::RecordJobFault(std::exception_ptr fault) noexcept {
    std::lock_guard<std::mutex> lock(jobFaultLock);
    // First means first to take the lock, which with several workers need not be the earliest
    // macroblock in the stream.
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

// maxX and maxY are the corners of the last macroblocks, hence the 16 added to take in their
// extent. A single macroblock at the origin packs to 0x00100010, so a coded update within the
// checked range cannot be mistaken for the 0 of an update with nothing coded.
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
        // Passing the line through "%s" keeps a percent sign in it from being read as a format.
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
