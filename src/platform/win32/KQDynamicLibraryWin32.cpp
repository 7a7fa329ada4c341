// Run-time loading of DLLs over KERNEL32. The Linux twin is
// platform/posix/KQDynamicLibraryPosix.cpp.
#include "platform/KQDynamicLibrary.h"

#include <windows.h>

namespace kqplatform {

KQHMODULE LoadDynamicLibrary(const std::string& path, std::string& error) {
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) {
        error = "LoadLibraryA failed with error " + std::to_string(GetLastError());
    }
    return reinterpret_cast<KQHMODULE>(module);
}

void* FindLibrarySymbol(KQHMODULE library, const char* name) {
    if (library == nullptr || name == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

bool UnloadDynamicLibrary(KQHMODULE library) {
    return library != nullptr && FreeLibrary(static_cast<HMODULE>(library)) != 0;
}

} // namespace kqplatform
