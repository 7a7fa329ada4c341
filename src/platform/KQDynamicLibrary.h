// Loading and unloading a shared library at run time, the way a website back end loads
// KQWebKernelServer. The end-to-end tests and the benchmarks load the real library through
// this seam, so that they can unload it again and watch what its unload does.
//
// Implemented in platform/posix/KQDynamicLibraryPosix.cpp and
// platform/win32/KQDynamicLibraryWin32.cpp.
#pragma once

#include <string>

#include "KQWebKernelServer/classes/KQTypes.h"

namespace kqplatform {

// Loads the library at `path` with all of its symbols bound at once and kept local to it.
// Answers its handle, or null with the system's reason in `error`.
KQHMODULE LoadDynamicLibrary(const std::string& path, std::string& error);

// The address of the exported symbol `name` of a loaded library, or null.
void* FindLibrarySymbol(KQHMODULE library, const char* name);

// Unloads the library; its unload notification runs before this returns. True on success.
bool UnloadDynamicLibrary(KQHMODULE library);

} // namespace kqplatform
