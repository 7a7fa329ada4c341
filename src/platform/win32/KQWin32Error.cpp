// Windows side of the platform layer's error reporting (the POSIX files report errno
// through their own helper). See KQWin32Error.h.
#include "platform/win32/KQWin32Error.h"

#include <windows.h>

#include "platform/KQLog.h"

namespace kqplatform::win32 {

bool LogError(const char* call, unsigned long error, int line) {
    KQLogLine("\tWin32: %s failed, error %lu, line %d", call ? call : "?", error, line);
    return false;
}

bool LogLastError(const char* call, int line) {
    const DWORD error = ::GetLastError();
    return LogError(call, error, line);
}

} // namespace kqplatform::win32
