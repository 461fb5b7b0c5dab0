#include "csharp_binding/logger_csharp.h"

namespace Velmora {
namespace quendix {

void LoggerCSharp::Log(const char* message) {
    callback(message);
}

}  // namespace quendix
}  // namespace Velmora
