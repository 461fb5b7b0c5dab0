#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "quendix2/bit_stream_reader.h"
#include "quendix2/chroma_format.h"
#include "quendix2/ilogger.h"
#include "quendix2/image_decoder_exception.h"
#include "quendix2/istreambuffer.h"
#include "quendix2/zeroed_buffer.h"
#include "threading/condition_variable.h"
#include "threading/mutex.h"
#include "threading/thread_pool.h"

namespace Velmora {
namespace quendix {

class ImageDecoderRenderer;

// Where the walk stands: the macroblock's top-left corner inside the update
// rectangle, the rectangle's width and the macroblock's raster index (its
// skipMask entry).
struct MacroblockSite {
    uint32_t px;
    uint32_t py;
    uint32_t rectWidth;
    size_t index;
};

// The base of both decoders. It reads the update framing that both codecs
// share (skip runs, version-2 length fields and padding, the walk with its
// skipMask and dirty box, the DirtyRect), hands coded macroblocks that carry
// their length to the pool, and brings a fault met inside a job back to the
// calling thread. A codec supplies only its macroblock payload (inline and
// as a job) and its draw, through the three hooks of WalkUpdate.
class IImageDecoder : public BitStreamReader {
public:
    IImageDecoder(ImageDecoderRenderer* renderer, IStreambuffer* stream, ILogger* logger,
                  uint32_t version, uint32_t chromaFormat);
    virtual ~IImageDecoder();

    IImageDecoder(const IImageDecoder&) = delete;
    IImageDecoder& operator=(const IImageDecoder&) = delete;

    // One update: clears the reader, decodes the rectangle and, when that
    // returns, gives the whole bytes still held back to the byte source.
    int64_t Decode(uint32_t flags, uint32_t reserved, uint16_t x, uint16_t y, uint16_t width,
                   uint16_t height);

    virtual int64_t DecodeRectangle(uint32_t flags, uint32_t reserved, uint16_t x, uint16_t y,
                                    uint16_t width, uint16_t height) = 0;

    // One skip-run code: the run (-1 = end of update); runCodeBits = its
    // length in bits.
    inline int32_t ReadSkipRun(uint32_t& runCodeBits) {
        if (Receive(1) == 0) {
            runCodeBits = 1;
            return 0;
        }
        if (Receive(1) == 0) {
            runCodeBits = 8;
            return static_cast<int32_t>(Receive(6));
        }
        runCodeBits = runFieldBits + 2;
        const uint32_t value = Receive(runFieldBits);
        return value == runEndValue ? -1 : static_cast<int32_t>(value);
    }

    // One version-2 length field: mcuBytes; lengthFieldBits = 8 or 11.
    inline uint32_t ReadMacroblockLength(uint32_t& lengthFieldBits) {
        if (Receive(1) != 0) {
            lengthFieldBits = 11;
            return Receive(10);
        }
        lengthFieldBits = 8;
        return Receive(7);
    }

    // Drops the bits left of the byte being read.
    inline void AlignToByte() {
        const uint32_t k = (bitCount + reserveBits) & 7u;
        if (k != 0) {
            Receive(k);
        }
    }

    // What a record starts with: the skip run before its coded macroblock
    // and, where that run is 0 and the stream carries length fields, the
    // macroblock's length field.
    struct RecordStart {
        int32_t run = 0;  // -1 = end of update
        uint32_t runCodeBits = 0;
        uint32_t mcuBytes = 0;         // with lengthFieldBits != 0
        uint32_t lengthFieldBits = 0;  // 0: the length field is not read yet
    };

    // Keeps the first fault that a job of the current update met; later
    // ones are dropped. Safe on any thread.
    void RecordJobFault(const std::string& message);
    void RecordJobFault(std::exception_ptr fault) noexcept;

    // On the calling thread after the pool was waited for: raises the kept
    // fault again, if there is one.
    void RethrowJobFault();

    // The DirtyRect of an update at (x, y) whose coded macroblocks span the
    // box (minX, minY) .. (maxX, maxY); every field modulo 65,536.
    static int64_t PackDirtyRect(uint16_t x, uint16_t y, uint16_t minX, uint16_t minY,
                                 uint16_t maxX, uint16_t maxY);

    bool HasPool() const { return pool != nullptr; }

    // The renderer and byte source given at creation: the only ones the
    // decoder draws through and reads from.
    ImageDecoderRenderer* Renderer() const { return renderer; }
    IStreambuffer* Streambuffer() const { return stream; }

    // Sizes the codec's planes for the frame. The same size as before
    // changes nothing. A new size frees the planes, then allocates them for
    // the frame's pixel count, sizes the staging buffer to half of it (up or
    // down: a smaller frame gives the rest back) and empties it. A frame of
    // more than maxFramePixels pixels is refused before anything is
    // allocated. A failure (std::bad_alloc) leaves no planes and no frame
    // size recorded, so the next call allocates again, and only empty
    // rectangles are accepted until then.
    void SetFrameSize(uint16_t width, uint16_t height);

    // The most handed-off macroblocks in one batch, unless a codec sets its
    // own limit; the walk closes a batch earlier once it has gone BatchSpan
    // positions past the batch's first macroblock.
    static constexpr size_t kMacroblocksPerJob = 64;

    // The longest that a worker with nothing to do, or the calling thread
    // waiting for the workers, spins before it sleeps, in microseconds.
    static constexpr int64_t kSpinMicroseconds = 50;

    // Bytes after a job's copied record that its byte source does not
    // serve but that a decoder may load (never use) in a wide read.
    static constexpr size_t kJobCopySlack = 8;

    // The most workers a decoder's pool may have. A count beyond any real
    // number of cores (a client's mistake, or a negative count widened with
    // its sign) would start threads until the system refuses; creating a
    // pooled decoder with more is refused instead.
    static constexpr uint64_t kMaxPoolThreads = 1024;

protected:
    // The walk over the update rectangle, which a codec's DecodeRectangle
    // runs after its own preliminaries. It refuses a rectangle whose sides
    // are not multiples of 16, that holds more pixels than the codec's
    // planes, or whose right or bottom edge lies past 65,535
    // (ImageDecoderException "StreamError", before any bit is read),
    // calls the codec's hooks for every coded macroblock and its draw, and
    // returns the DirtyRect. Every way out waits for the pool.
    int64_t WalkUpdate(uint16_t x, uint16_t y, uint16_t width, uint16_t height);

    // Decodes one coded macroblock's payload at site with reader: the
    // decoder itself on the calling thread, or a reader over a handed-off
    // copy on a pool worker. slot is the per-thread scratch to use: the
    // worker's index on a worker, CallingThreadSlot() on the calling thread.
    // On a worker it reads only decoder state that stays unchanged during
    // the update and writes only the macroblock's own part of the codec's
    // planes and its slot; a fault it raises there is recorded, never passed
    // on.
    virtual void DecodePayload(BitStreamReader& reader, const MacroblockSite& site,
                               uint32_t slot) = 0;
    // Draws the update after every job has finished.
    virtual void DrawUpdate(uint16_t x, uint16_t y, uint16_t width, uint16_t height,
                            const uint8_t* skipMask) = 0;
    // Whether the update may be drawn in stripes of macroblock rows
    // (DrawUpdateRows) on several threads at once, preparing on the calling
    // thread what the stripes share. False (the default) draws it whole.
    virtual bool PrepareDrawInStripes() { return false; }
    // Draws the macroblock rows [rowBegin, rowEnd) of the update as
    // DrawUpdate draws them; on any thread, after PrepareDrawInStripes said
    // yes. Neither allocates nor throws.
    virtual void DrawUpdateRows(uint16_t, uint16_t, uint16_t, uint16_t, const uint8_t*, uint32_t,
                                uint32_t) noexcept {}

    // Frees the codec's planes (none may be left).
    virtual void ReleasePlanes() = 0;
    // Allocates the codec's planes for a frame of pixelCount pixels, each
    // aligned to alignment; all of them or, by an exception, none.
    virtual void AllocatePlanes(size_t pixelCount, size_t alignment) = 0;

    // The scratch slot of the calling thread: the one after the workers'.
    uint32_t CallingThreadSlot() const { return poolWorkers; }
    // The slot in which the calling thread decodes handed-off macroblocks,
    // once its walk is done: the one after its own.
    uint32_t HelperSlot() const { return poolWorkers + 1; }
    // The slots a codec's per-thread scratch needs: the workers', the
    // calling thread's and its helper slot with a pool, one without.
    size_t ThreadSlots() const { return pool != nullptr ? size_t{poolWorkers} + 2 : 1; }
    // Bytes past the chunk of slot's reader that a wide load may touch: the
    // job copy's slack for a handed-off macroblock (a worker's slot or the
    // helper slot), none for the calling thread's own reader.
    uint64_t LoadSlack(uint32_t slot) const {
        return slot == CallingThreadSlot() ? 0 : kJobCopySlack;
    }

    // Whether a decoder created with threadCount workers gets a pool: a
    // non-zero count, a platform that supports the pool, stream version 2
    // or higher.
    bool WantsPool(uint64_t threadCount) const;
    // Makes the pool; a count above kMaxPoolThreads raises
    // std::invalid_argument before any worker starts.
    void CreatePool(uint64_t threadCount);
    // The threading mode of a codec's constructor: with WantsPool, logs
    // multithreadedFormat (its %u the count) and makes the pool; otherwise
    // logs singlethreadedLine and makes none.
    void SetUpThreading(uint64_t threadCount, const char* multithreadedFormat,
                        const char* singlethreadedLine);
    // Waits for queued jobs and joins the workers; a codec calls it first in
    // its destructor, before it releases anything that a job writes.
    void StopPool();

    ImageDecoderRenderer* renderer;
    ILogger* logger;
    uint32_t version;
    uint32_t chromaFormat;
    // The chroma code's meaning: subsampling, samples and blocks per
    // macroblock, draw.
    ChromaFormat chroma;
    uint32_t runFieldBits;
    uint32_t runEndValue;
    ZeroedBuffer staging;
    size_t stagingUsed = 0;
    uint64_t allocatedPixels = 0;
    uint16_t frameWidth = 0;
    uint16_t frameHeight = 0;
    // The largest frame, in pixels, that SetFrameSize allocates planes for.
    uint64_t maxFramePixels = UINT64_MAX;

    // What the workers read of the decoder during an update starts a cache
    // line of its own, apart from the reader words and the fill levels that
    // the walk keeps writing, and so does what the walk writes for them
    // (below): otherwise every hand-off would take the line from the workers
    // and every read of theirs would take it back.
    alignas(64) std::unique_ptr<corvath::ThreadPool> pool;
    uint32_t poolWorkers = 0;

    // Handed-off macroblocks per batch at most: kMacroblocksPerJob unless
    // the codec sets another count in its constructor.
    size_t macroblocksPerJob = kMacroblocksPerJob;

    // DecodePayload of the codec, called without the virtual dispatch, whose
    // table pointer lies in the line of the reader words; a codec sets it in
    // its constructor. Null: workers make the virtual call.
    using PayloadDecoder = void (*)(IImageDecoder& decoder, BitStreamReader& reader,
                                    const MacroblockSite& site, uint32_t slot);
    PayloadDecoder payloadDecoder = nullptr;

private:
    // One handed-off macroblock as the walk lists it for the batches: where
    // its copied bytes are and how many a job's byte source serves (the
    // rest of the record and 4 zero bytes for the reader's look-ahead, at
    // most 1,027), the four reader words as they stood at the hand-off (at
    // most 16 look-ahead and 7 reserve bits), and its skipMask index, from
    // which its place follows. jobData points into the staging buffer or,
    // with ownsJobData, at a new[] buffer of its own, freed once decoded.
    // Packed, the list that the walk writes and the workers read moves
    // between the processors' caches in few lines.
    struct HandedOffMacroblock {
        uint8_t* jobData;
        uint32_t index;
        uint16_t jobDataSize;
        uint16_t bitBuffer;
        uint8_t bitCount;
        uint8_t reserve;
        uint8_t reserveBits;
        bool ownsJobData;  // jobData is a new[] buffer of its own
    };
    // Reads the skip-run code and, where the run is 0, the stream is version
    // 2 and lengthMayFollow says that a macroblock follows in the rectangle,
    // the length field after it. Both are read through one window over the
    // current chunk where it holds them, else field by field; either way the
    // reader is left as ReadSkipRun and ReadMacroblockLength leave it.
    RecordStart ReadRecordStart(bool lengthMayFollow);
    // The same field by field: where the fields reach past the chunk, the
    // reads refill it or meet the end of the data.
    RecordStart ReadRecordStartStepwise(bool lengthMayFollow);
    // Lists the coded macroblock at the skipMask index for a batch: copies
    // the rest of its record (mcuBytes from the record's first byte, of
    // which fieldBits bits of fields are read) out of the byte source with
    // room after it, keeps the reader words and empties the reader.
    void HandOff(HandedOffMacroblock& item, uint32_t mcuBytes, uint32_t fieldBits, size_t index);
    // Frees the buffers of the listed macroblocks of the last update that
    // nobody decoded (those the walk listed but never published).
    void ReleaseHandedOff() noexcept;

    // What the calling thread and the pool's workers share during a pooled
    // update. The walk appends the handed-off macroblocks in order and
    // publishes them in batches (a prefix of them); whoever claims a batch
    // decodes it. After the walk the calling thread decodes what nobody has
    // claimed, waits for the batches in hand, and may then publish the
    // draw in stripes of macroblock rows, claimed the same way. A worker
    // runs one task per wake-up, which claims batches and stripes until the
    // update is over or it has spun for kSpinMicroseconds with nothing to
    // claim. Each counter fills a cache line of its own.
    struct alignas(64) PoolShare {
        alignas(64) std::atomic<uint32_t> batchesPublished{0};
        alignas(64) std::atomic<uint32_t> batchesClaimed{0};
        alignas(64) std::atomic<uint32_t> batchesDone{0};
        alignas(64) std::atomic<uint32_t> stripesPublished{0};
        alignas(64) std::atomic<uint32_t> stripesClaimed{0};
        alignas(64) std::atomic<uint32_t> stripesDone{0};
        // Tasks queued on the pool or running; the update is over.
        alignas(64) std::atomic<int32_t> tasks{0};
        std::atomic<bool> over{false};
        // The calling thread sleeps on finished until a counter it waits
        // for is reached; finishers notify it only while it sleeps.
        alignas(64) std::atomic<bool> callerSleeping{false};
        corvath::Mutex sleepLock;
        corvath::ConditionVariable finished;

        // Set before the batches of the update are published: the
        // handed-off macroblocks, batch k's end in them, and the width of
        // the rectangle.
        HandedOffMacroblock* macroblocks = nullptr;
        const uint32_t* batchEnds = nullptr;
        uint32_t rectWidth = 0;
        // The logger of the jobs' byte sources.
        ILogger* logger = nullptr;
        // Set before the stripes are published.
        uint16_t x = 0;
        uint16_t y = 0;
        uint16_t width = 0;
        uint16_t height = 0;
        const uint8_t* skipMask = nullptr;
        uint32_t stripeRows = 0;
    };

    // Ends a pooled update on every way out of the walk: no task still runs
    // afterwards, and every published batch has been decoded.
    class PooledUpdateEnd;

    // The positions of the walk that one batch may span: a share of the
    // rectangle's macroblocks such that every thread can take several
    // batches, and never fewer than kMinBatchSpan.
    size_t BatchSpan(size_t macroblocks) const;
    // Resets the shared state and sizes the hand-off for an update of this
    // many macroblocks, before the walk reads a bit.
    void StartPooledUpdate(size_t macroblocks, uint32_t rectWidth);
    // Publishes the handed-off macroblocks up to end as the next batch and
    // wakes a worker where every one awake already has a batch to decode
    // and the update has handed off enough to keep one more busy.
    void PublishBatch(size_t end);
    // Keeps up to wanted tasks (at most one per worker) queued or running.
    void WakeWorkers(uint32_t wanted);
    // Wakes the workers that the striped draw of an update with about
    // expectedCoded coded macroblocks would use. Waking a worker takes
    // longer than decoding a batch, and an update's decode keeps them busy
    // only once they all run: woken early in the walk, they help with the
    // decode until the draw.
    void WakeForDraw(uint16_t height, size_t expectedCoded);
    // Decodes on the calling thread the published batches nobody claimed.
    void DecodeUnclaimedBatches() noexcept;
    // After the walk: decodes the batches nobody claimed on the calling
    // thread and waits for those that workers hold.
    void FinishPooledDecode();
    // How an update is drawn: in count stripes of rowsPerStripe macroblock
    // rows, or whole (count 0).
    struct StripePlan {
        uint32_t count = 0;
        uint32_t rowsPerStripe = 0;
    };
    // The stripes of an update of this height once its walk has found
    // codedMacroblocks: min(macroblock rows, kStripesPerThread per thread,
    // one per kMacroblocksPerStripe coded macroblocks), and none (drawn
    // whole) below 2 or where the codec cannot draw in stripes. Asks the
    // codec to prepare what the stripes share; nothing of that depends on
    // the decoded planes.
    StripePlan PlanStripes(uint16_t height, size_t codedMacroblocks);
    // Draws the update in the planned stripes on the calling thread and the
    // workers.
    void DrawInStripes(uint16_t x, uint16_t y, uint16_t width, uint16_t height,
                       const uint8_t* skipMask, const StripePlan& plan);
    // The body of a worker's task.
    void RunPoolTask(uint32_t workerIndex) noexcept;
    // Decodes batch k, each macroblock in its own job frame: a byte source
    // over the copied bytes and a reader that continues where the
    // decoder's reader stopped. A fault of a payload is recorded, never
    // thrown; each copy's own buffer is freed.
    void DecodeBatch(uint32_t k, uint32_t slot) noexcept;
    void DrawStripe(uint32_t s) noexcept;
    // Claims the next of the published items of claimed; false when all
    // are claimed.
    static bool ClaimNext(std::atomic<uint32_t>& claimed, const std::atomic<uint32_t>& published,
                          uint32_t& index);
    // Counts one finished item and wakes the calling thread if it sleeps.
    void FinishOne(std::atomic<uint32_t>& done);
    // Returns once done has reached target: spins for kSpinMicroseconds,
    // then sleeps.
    void WaitUntil(const std::atomic<uint32_t>& done, uint32_t target);

    static constexpr size_t kMinBatchSpan = 16;
    // The last 1 / kTailShare of the rectangle's positions go in batches of
    // a quarter of the size, spanning at least kTailBatchSpan positions.
    static constexpr size_t kTailShare = 8;
    static constexpr size_t kTailBatchSpan = 4;
    // The workers of the striped draw are woken once the walk has passed
    // 1 / kDrawWakeShare of the rectangle's positions (as the coded share
    // so far predicts the draw), and again where the tail batches begin.
    static constexpr size_t kDrawWakeShare = 8;
    // Handed-off macroblocks of an update per worker woken for it.
    static constexpr size_t kMacroblocksPerWorker = 64;
    // Stripes of a striped draw per thread, and the coded macroblocks that
    // one stripe must hold on average to be worth a worker's time.
    static constexpr size_t kStripesPerThread = 8;
    static constexpr size_t kMacroblocksPerStripe = 48;

    std::unique_ptr<PoolShare> share;
    alignas(64) std::vector<HandedOffMacroblock> handedOff;
    std::vector<uint32_t> batchEnds;
    size_t handedOffCount = 0;
    uint32_t batchCount = 0;

    alignas(64) std::mutex jobFaultLock;
    bool jobFaulted = false;
    std::exception_ptr jobFault;
};

}  // namespace quendix
}  // namespace Velmora
