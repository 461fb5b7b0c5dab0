/*
 * Makes a logger, a stream buffer and a renderer through the exported functions and ties their
 * callbacks to behaviours that can be swapped while the objects live. Empty behaviours are filled
 * in before the first object is made, and later by each setter. Kept lines are added, copied and
 * cleared under one lock.
 */
#include "tests/support/export_client.h"

#include <utility>

namespace quendix_test {

// Members are initialised in the order the class declares them: WithOwnBehaviour needs host
// already made, and the logger must exist before the stream buffer and renderer that take it.
ExportClient::ExportClient(ClientObjects objects, HostBehaviour behaviour)
    : madeStreambuffer(objects.streambuffer),
      callbacks(WithOwnBehaviour(std::move(behaviour))),
      logger(objects.logger ? csharp_NativeImageDecodingHelper_createLogger(callbacks.Log())
                            : nullptr),
      stream(objects.streambuffer ? csharp_NativeImageDecodingHelper_createStreambuffer(
                                        logger, callbacks.Read(),
                                        objects.releaseCallback ? callbacks.Release() : nullptr)
                                  : nullptr),
      renderer(csharp_NativeImageDecodingHelper_createRCRenderer(logger)) {}

ExportClient::~ExportClient() {
    csharp_NativeImageDecodingHelper_deleteRCRenderer(renderer);
    // The flag decides, not the pointer, so a null stream buffer is still passed on when one was
    // asked for.
    if (madeStreambuffer) {
        csharp_NativeImageDecodingHelper_deleteStreambuffer(stream);
    }
    csharp_NativeImageDecodingHelper_deleteLogger(logger);
}

void ExportClient::SetRead(std::function<int32_t(uint8_t*, int32_t)> read) {
    callbacks.SetRead(read ? std::move(read) : host.Behaviour().read);
}

void ExportClient::SetRelease(std::function<void(uint8_t*, int32_t, int32_t)> release) {
    callbacks.SetRelease(release ? std::move(release) : host.Behaviour().release);
}

void ExportClient::SetLog(std::function<void(const char*)> log) {
    callbacks.SetLog(log ? std::move(log) : KeepLines());
}

HostBehaviour ExportClient::WithOwnBehaviour(HostBehaviour behaviour) {
    HostBehaviour own = host.Behaviour();
    if (!behaviour.read) {
        behaviour.read = std::move(own.read);
    }
    if (!behaviour.release) {
        behaviour.release = std::move(own.release);
    }
    if (!behaviour.log) {
        behaviour.log = KeepLines();
    }
    return behaviour;
}

std::function<void(const char*)> ExportClient::KeepLines() {
    // The function holds this, so it must not be called once the client is gone.
    return [this](const char* line) {
        std::lock_guard<std::mutex> hold(linesLock);
        lines.emplace_back(line);
    };
}

std::vector<std::string> ExportClient::Lines() const {
    std::lock_guard<std::mutex> hold(linesLock);
    return lines;
}

void ExportClient::ClearLines() {
    std::lock_guard<std::mutex> hold(linesLock);
    lines.clear();
}

}  // namespace quendix_test
