#include "quendix2/ilogger.h"

#include <cstdarg>
#include <cstdio>

namespace Velmora {
namespace quendix {

void LogPrintf(ILogger* logger, const char* format, ...) {
    if (logger == nullptr) {
        return;
    }
    // A buffer of this call's own: concurrent callers share nothing, and
    // nothing is allocated on the heap.
    char buffer[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    // Some C runtimes leave a cut message unterminated.
    buffer[sizeof(buffer) - 1] = '\0';
    logger->Log(buffer);
}

}  // namespace quendix
}  // namespace Velmora
