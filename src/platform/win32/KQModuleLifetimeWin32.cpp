// The unload state on Windows (twin: platform/posix/KQModuleLifetimePosix.cpp), taken
// from the loader's notifications to the library (DllMain).
//
// The loader calls DllMain, and after it the C runtime's destructors of the library's
// static objects, with its lock held. A thread that ends needs that lock as well, so an
// unload that waits for a thread of the library would wait forever. Two rules follow:
// - The library pins itself when it is loaded, so that FreeLibrary never unloads it and
//   its destructors run only when the process ends.
// - When the process ends, Windows has already ended every other thread, some perhaps in
//   the middle of a wait; DllMain records that, so the unload code can skip every wait.
// In a program that links this code statically (the kernel client) DllMain is never
// called and IsProcessEnding stays false.
#include "platform/KQModuleLifetime.h"

#include <windows.h>

#include <atomic>

#include "platform/win32/KQWin32Error.h"

namespace {

std::atomic<bool> gProcessEnding{false};

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        HMODULE pinned = nullptr;
        if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                      GET_MODULE_HANDLE_EX_FLAG_PIN,
                                  reinterpret_cast<LPCWSTR>(module), &pinned)) {
            KQ_WIN32_FAILED("GetModuleHandleExW");
        }
    } else if (reason == DLL_PROCESS_DETACH && reserved != nullptr) {
        // A null `reserved` means FreeLibrary, which the pin rules out; anything else is
        // the end of the process.
        gProcessEnding.store(true);
    }
    return TRUE;
}

namespace kqplatform {

bool IsProcessEnding() {
    return gProcessEnding.load();
}

} // namespace kqplatform
