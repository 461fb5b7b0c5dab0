#pragma once

#include <string>
#include <vector>

#include "csharp_binding/quendix_csharp.h"
#include "tests/support/scripted_host.h"

namespace quendix_test {

// What a client creates before it makes a decoder: a logger whose lines are
// collected, a stream buffer over the scripted host's callbacks and a
// renderer; deleted in reverse order. The lines and the host are
// process-wide (the callbacks are plain functions), so one set is live at a
// time.
class ClientHandles {
public:
    ClientHandles() {
        Lines().clear();
        ScriptedHost::Instance().Reset();
        logger = csharp_NativeImageDecodingHelper_createLogger(CollectLine);
        stream = csharp_NativeImageDecodingHelper_createStreambuffer(
            logger, ScriptedHost::ReadCallbackFunction, ScriptedHost::ReleaseCallbackFunction);
        renderer = csharp_NativeImageDecodingHelper_createRCRenderer(logger);
    }
    ~ClientHandles() {
        csharp_NativeImageDecodingHelper_deleteRCRenderer(renderer);
        csharp_NativeImageDecodingHelper_deleteStreambuffer(stream);
        csharp_NativeImageDecodingHelper_deleteLogger(logger);
    }
    ClientHandles(const ClientHandles&) = delete;
    ClientHandles& operator=(const ClientHandles&) = delete;

    // Every line the logger received since the last Clear.
    static std::vector<std::string>& Lines() {
        static std::vector<std::string> lines;
        return lines;
    }
    static ScriptedHost& Host() { return ScriptedHost::Instance(); }

    QuendixLogger* logger = nullptr;
    QuendixStreambuffer* stream = nullptr;
    QuendixRenderer* renderer = nullptr;

private:
    static void CollectLine(const char* message) { Lines().emplace_back(message); }
};

}  // namespace quendix_test
