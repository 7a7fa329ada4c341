// Run-time loading of DLLs over KERNEL32. The Linux twin is
// platform/posix/KQDynamicLibraryPosix.cpp.
#include "platform/KQDynamicLibrary.h"

#include <windows.h>

#include "platform/win32/KQWin32Path.h"

namespace kqplatform {

// Loads a DLL and hands its module to the lookup and unload calls below; null means failure, and
// only then is `error` written.
KQHMODULE LoadDynamicLibrary(const std::string& path, std::string& error) {
    HMODULE module = LoadLibraryW(win32::WidePath(path).c_str());
    if (module == nullptr) {
        error = "LoadLibraryW failed with error " + std::to_string(GetLastError());
    }
    return reinterpret_cast<KQHMODULE>(module);
}

// Null covers both a null argument and a name that is not exported.
void* FindLibrarySymbol(KQHMODULE library, const char* name) {
    if (library == nullptr || name == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

// Gives back one load: the DLL stays mapped while other references remain, so true does not prove
// it is gone.
bool UnloadDynamicLibrary(KQHMODULE library) {
    return library != nullptr && FreeLibrary(static_cast<HMODULE>(library)) != 0;
}

} // namespace kqplatform
