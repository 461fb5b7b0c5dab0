// The DLL entry point. Loading only runs the runtime's start-up, which builds
// the library's process-wide objects; no export needs an initialisation call.
#if defined(_WIN32)
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
    (void)module;
    (void)reason;
    (void)reserved;
    return TRUE;
}
#endif
