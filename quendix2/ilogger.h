#pragma once

namespace Velmora {
namespace quendix {

// The sink of the library's messages. The client supplies it; every object
// that is given a logger uses it without owning it.
class ILogger {
public:
    virtual ~ILogger() = default;
    // Delivers one finished, NUL-terminated message. The text is valid only
    // during the call; an implementation copies what it keeps.
    virtual void Log(const char* message) = 0;
};

// Formats a printf-style message into a buffer of 2048 bytes (longer output
// is cut after 2047 characters) and hands it to logger->Log() unchanged: no
// prefix, level or line ending is added. A null logger drops the message:
// a client may create any object without a logger and run it silently.
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void LogPrintf(ILogger* logger, const char* format, ...);

}  // namespace quendix
}  // namespace Velmora
