#pragma once

#include <cstdint>

#include "csharp_binding/quendix_csharp.h"
#include "quendix2/ilogger.h"
#include "quendix2/istreambuffer.h"
#include "quendix2/zeroed_buffer.h"

namespace Velmora {
namespace quendix {

// The byte source through which a decoder pulls an update from the client.
// It owns one buffer that the client's read callback fills in place, always
// from its start and with the whole byte count of the update as the size;
// after the decode the bytes that were not consumed go back to the client
// through the release callback.
//
// The buffer grows to the largest size ever prepared (new bytes zero) and
// never shrinks, so a stream of similar updates allocates only once. The
// added bytes come zeroed from the system and only the bytes already there
// are copied, so a byte count far above what the client delivers costs
// only the bytes delivered.
class StreambufferCSharp : public IStreambuffer {
public:
    StreambufferCSharp(ILogger* logger, ReadCallback readCallback, ReleaseCallback releaseCallback);
    ~StreambufferCSharp() override;

    // Makes the object ready for one update of size bytes: counters 0,
    // endOfData false, data at the start of the buffer (grown if needed).
    // A size beyond what the buffer can ever hold, such as a negative byte
    // count sign-extended, raises std::length_error before anything changes;
    // a failed allocation raises std::bad_alloc.
    void Prepare(uint64_t size);

    // Asks the read callback for the next bytes of the update. A negative
    // result, or one larger than the size it was given, raises
    // ImageDecoderException("Unable to read from csharp buffer!"). Changes
    // no field.
    uint64_t Read() override;

    // Hands the unconsumed tail of the last chunk (position to filled) to the
    // release callback, if there is a tail and a callback, and resets the
    // counters; endOfData keeps its value until the next Prepare.
    void Finish();

    const ZeroedBuffer& Buffer() const { return buffer; }

private:
    // The address handed to the callbacks: null while the buffer is empty.
    uint8_t* BufferStart() { return buffer.empty() ? nullptr : buffer.data(); }

    ZeroedBuffer buffer;
    const ReadCallback readCallback;
    const ReleaseCallback releaseCallback;
};

}  // namespace quendix
}  // namespace Velmora
