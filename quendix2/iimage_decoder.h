#pragma once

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
#include "threading/thread_pool.h"

namespace Velmora {
namespace quendix {

class ImageDecoderRenderer;

// The bytes of one coded macroblock handed to a pool job, and the four reader
// words as they stood at the hand-off. jobData points either into the
// decoder's staging buffer or at a buffer of the copy's own (ownsJobData),
// which is freed when the job has run or, unrun, with the copy.
struct MacroblockCopy {
    uint8_t* jobData = nullptr;
    size_t jobDataSize = 0;
    bool ownsJobData = false;
    uint32_t bitBuffer = 0;
    uint32_t bitCount = 0;
    uint32_t reserve = 0;
    uint32_t reserveBits = 0;
    std::unique_ptr<uint8_t[]> ownedData;

    void ReleaseJobData() {
        ownedData.reset();
        if (ownsJobData) {
            jobData = nullptr;
            jobDataSize = 0;
        }
    }
};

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

    // Takes the rest of a coded macroblock's record out of the byte source
    // for a pool job and empties the decoder's reader.
    MacroblockCopy CopyMacroblockForJob(uint32_t mcuBytes, uint32_t runCodeBits,
                                        uint32_t lengthFieldBits);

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

    // Handed-off macroblocks per pool job: handing a job to a worker costs a
    // lock and a wake-up, which one macroblock's decoding alone would not
    // outweigh.
    static constexpr size_t kMacroblocksPerJob = 64;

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

    // Frees the codec's planes (none may be left).
    virtual void ReleasePlanes() = 0;
    // Allocates the codec's planes for a frame of pixelCount pixels, each
    // aligned to alignment; all of them or, by an exception, none.
    virtual void AllocatePlanes(size_t pixelCount, size_t alignment) = 0;

    // The scratch slot of the calling thread: the one after the workers'.
    uint32_t CallingThreadSlot() const { return poolWorkers; }
    // Bytes past the chunk of slot's reader that a wide load may touch: the
    // job copy's slack on a worker, none on the calling thread.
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
    std::unique_ptr<corvath::ThreadPool> pool;
    uint32_t poolWorkers = 0;

    // One handed-off macroblock: its copied bytes and reader words, and where
    // it goes.
    struct HandedOffMacroblock {
        MacroblockCopy copy;
        MacroblockSite site;
    };
    // The macroblocks of one pool job, in the order of their hand-offs, with
    // the logger for their byte sources. It is built on the calling thread
    // and then read only by the job, so a worker touches none of the
    // decoder's fields that the walk keeps writing (the reader words, the
    // staging fill level) while it decodes.
    struct JobBatch {
        ILogger* logger = nullptr;
        size_t count = 0;
        std::vector<HandedOffMacroblock> items;  // macroblocksPerJob of them
    };

    // Handed-off macroblocks per pool job of this codec: kMacroblocksPerJob
    // unless the codec sets another count in its constructor.
    size_t macroblocksPerJob = kMacroblocksPerJob;

    // Decodes the macroblocks of one batch on a pool worker, each in its own
    // job frame: a byte source over the copied bytes and a reader that
    // continues where the decoder's reader stopped. A fault of a payload is
    // recorded, never thrown; each copy's own buffer is freed.
    void DecodeJobBatch(JobBatch& batch, uint32_t workerIndex) noexcept;

private:
    // An empty batch for the current update. Batches are kept from update
    // to update: every update has waited for its jobs before the next one
    // starts, so none is still read then.
    JobBatch* NextJobBatch();
    // Queues the batch as one pool job; batch is null afterwards.
    void QueueBatch(JobBatch*& batch);

    std::vector<std::unique_ptr<JobBatch>> jobBatches;
    size_t jobBatchesUsed = 0;

    std::mutex jobFaultLock;
    bool jobFaulted = false;
    std::exception_ptr jobFault;
};

}  // namespace quendix
}  // namespace Velmora
