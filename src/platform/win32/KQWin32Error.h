// Twin of nothing on Linux by name: the POSIX files report errno the same way in their own
// helper. Every failed Windows call of the platform layer is reported here, so that the
// log shows one uniform line with the call, the error number and the source line.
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
