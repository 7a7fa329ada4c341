// The one place where the Windows platform files report a failed system call: one log
// line with the call, the error number and the source line. Its POSIX counterparts are the
// errno helpers inside the POSIX files (LogSystemError in
// platform/posix/window/KQWindowState.cpp, LogFailure in platform/posix/KQProcessPosix.cpp).
#pragma once

namespace kqplatform::win32 {

// Logs "\tWin32: <call> failed, error <n>, line <line>" for the calling thread's last
// error. Reads the error first, so nothing in between can overwrite it; answers false so
// that a failing path can end with `return KQ_WIN32_FAILED("...")`.
bool LogLastError(const char* call, int line);

// Logs the same line for an error number the caller already has.
bool LogError(const char* call, unsigned long error, int line);

} // namespace kqplatform::win32

#define KQ_WIN32_FAILED(call) ::kqplatform::win32::LogLastError(call, __LINE__)
