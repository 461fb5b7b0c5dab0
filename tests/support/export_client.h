#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "csharp_binding/quendix_csharp.h"
#include "tests/support/callback_slot.h"
#include "tests/support/scripted_host.h"

namespace quendix_test {

// Which objects an ExportClient makes, for clients that leave some out.
struct ClientObjects {
    bool logger = true;           // false: the other objects are made without a logger
    bool streambuffer = true;     // false: no stream buffer (a client that only draws)
    bool releaseCallback = true;  // false: the stream buffer is made without one

    // A client that only draws: a logger and a renderer.
    static ClientObjects DrawingOnly() {
        ClientObjects objects;
        objects.streambuffer = false;
        return objects;
    }
};

// A client of the exported functions as the managed one is: a logger, a
// stream buffer and a renderer made through the exports with callbacks of
// its own (an entry of the CallbackSlot table), deleted in reverse order
// (the logger also when it is null, the stream buffer only when one was to
// be made). Any number of clients may be alive at once, on any threads, each
// getting only its own reads, releases and lines.
//
// What the host does is given as behaviours, here or later (also from inside
// a callback). A behaviour left empty is the client's own: reads and
// releases go to Host(), a ScriptedHost (one calling thread at a time), and
// lines are kept for Lines() (from any thread).
class ExportClient {
public:
    explicit ExportClient(ClientObjects objects = {}, HostBehaviour behaviour = {});
    ~ExportClient();
    ExportClient(const ExportClient&) = delete;
    ExportClient& operator=(const ExportClient&) = delete;

    // Each replaces what its callback does from the next call on; an empty
    // function gives the client's own behaviour back.
    void SetRead(std::function<int32_t(uint8_t*, int32_t)> read);
    void SetRelease(std::function<void(uint8_t*, int32_t, int32_t)> release);
    void SetLog(std::function<void(const char*)> log);

    // The script and record of the client's own reads and releases.
    ScriptedHost& Host() { return host; }
    // The lines that the client's own log behaviour kept since the last
    // ClearLines.
    std::vector<std::string> Lines() const;
    void ClearLines();

    // The client's callbacks, for objects a test makes itself.
    const CallbackSlot& Callbacks() const { return callbacks; }

private:
    // The behaviours given, the client's own where one is empty.
    HostBehaviour WithOwnBehaviour(HostBehaviour behaviour);
    // The client's own log behaviour.
    std::function<void(const char*)> KeepLines();

    // Made before the handles below, which call back through them.
    const bool madeStreambuffer;
    ScriptedHost host;
    mutable std::mutex linesLock;
    std::vector<std::string> lines;
    CallbackSlot callbacks;

public:
    QuendixLogger* const logger;
    QuendixStreambuffer* const stream;
    QuendixRenderer* const renderer;
};

}  // namespace quendix_test
