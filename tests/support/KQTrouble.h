// Trouble that the isolation tests and the benchmark make for one channel while the others
// keep calling: the server window of the library loaded in this process, stopping and
// resuming a process, the window folder, and the misbehaving peer of tests/support
// (kq_hostile_peer). Stopping processes and the window folder exist on Linux only.
#pragma once

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#if !defined(_WIN32)
#include <signal.h>
#endif

#include "KQTestProcesses.h"
#include "platform/KQBaseSystem.h"
#include "platform/KQWindowSystem.h"

namespace kqtest {

// The window titled "KQWebKernelServer" that a library loaded into this process shows;
// null when there is none.
inline KQHWND ServerWindowOfThisProcess() {
    struct Search {
        uint32_t pid;
        KQHWND found = nullptr;
    } search{static_cast<uint32_t>(kqbase::CurrentProcessId())};
    kqplatform::EnumTopLevelWindows(
        [](KQHWND window, void* context) {
            auto* wanted = static_cast<Search*>(context);
            char title[64];
            if (kqplatform::GetWindowProcessId(window) == wanted->pid &&
                kqplatform::GetWindowTitle(window, title, sizeof title) >= 0 &&
                std::string(title) == "KQWebKernelServer") {
                wanted->found = window;
                return false;
            }
            return true;
        },
        &search);
    return search.found;
}

// A window handle as the hexadecimal text kq_hostile_peer takes.
inline std::string HandleText(KQHWND window) {
    char text[24];
    std::snprintf(text, sizeof text, "%016" PRIx64,
                  static_cast<uint64_t>(reinterpret_cast<uintptr_t>(window)));
    return text;
}

#if !defined(_WIN32)

inline bool StopProcess(uint32_t pid) {
    return pid != 0 && ::kill(static_cast<pid_t>(pid), SIGSTOP) == 0;
}

inline bool ContinueProcess(uint32_t pid) {
    return pid != 0 && ::kill(static_cast<pid_t>(pid), SIGCONT) == 0;
}

// The folder of the window layer's endpoints, as the processes started from here see it.
inline fs::path WindowFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return (runtime != nullptr && runtime[0] == '/')
               ? fs::path(runtime) / "kqwindows"
               : fs::path("/tmp/kqwindows-" + std::to_string(::geteuid()));
}

// The number of endpoints in the window folder.
inline size_t EndpointCount() {
    std::error_code error;
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(WindowFolder(), error)) {
        count += entry.path().filename().string().rfind("w-", 0) == 0 ? 1 : 0;
    }
    return count;
}

#endif

} // namespace kqtest
