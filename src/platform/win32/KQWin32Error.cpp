// Error reporting of the Windows platform files; its POSIX counterparts are the errno
// helpers named in KQWin32Error.h.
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
