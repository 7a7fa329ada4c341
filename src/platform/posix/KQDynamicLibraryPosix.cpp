// Run-time loading of shared objects over the dynamic loader. The Windows twin is
// platform/win32/KQDynamicLibraryWin32.cpp.
#include "platform/KQDynamicLibrary.h"

#include <dlfcn.h>

namespace kqplatform {

KQHMODULE LoadDynamicLibrary(const std::string& path, std::string& error) {
    // RTLD_LOCAL keeps the library's symbols out of the global scope, as a host that
    // loads several plug-ins would; RTLD_NOW reports a missing symbol here, not later.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        error = reason != nullptr ? reason : "unknown error";
    }
    return handle;
}

void* FindLibrarySymbol(KQHMODULE library, const char* name) {
    if (library == nullptr || name == nullptr) {
        return nullptr;
    }
    return dlsym(library, name);
}

bool UnloadDynamicLibrary(KQHMODULE library) {
    return library != nullptr && dlclose(library) == 0;
}

} // namespace kqplatform
