// The table of system calls that tests can make fail, on Windows (twin:
// platform/posix/KQSyscalls.cpp).
#include "platform/win32/KQSyscalls.h"

#include "platform/KQSyscallTable.h"
#include "platform/win32/KQWin32Path.h"

#include <windows.h>

#include <string>

namespace kqsys {
namespace {

void* DefaultOpenAppend(const char* path) {
    // Appending only: every write lands at the end, even when another process appends to
    // the same file; its size and identity can be read (a shared log asks both). The handle
    // is not inherited by the processes the library starts.
    return ::CreateFileW(kqplatform::win32::WidePath(path).c_str(),
                         FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool DefaultWrite(void* file, const void* data, std::uint32_t size, std::uint32_t* written) {
    DWORD done = 0;
    const BOOL ok = ::WriteFile(file, data, size, &done, nullptr);
    *written = done;
    return ok != FALSE;
}

bool DefaultMkdir(const char* path) {
    return ::CreateDirectoryW(kqplatform::win32::WidePath(path).c_str(), nullptr) != FALSE;
}

bool DefaultSpawn(const char* application, char* commandLine, const char* directory,
                  std::uint32_t creationFlags, void* startupInfo, void* processInformation) {
    // The wide call, so that a folder of any name works; it may write into its command line.
    std::wstring wideCommandLine = kqplatform::win32::WideFromUtf8(commandLine);
    // Process creation does not take the long form of a path: a program whose path is
    // MAX_PATH characters or more is named by its short (8.3) path, where the volume has
    // one.
    std::wstring program = kqplatform::win32::WidePath(application);
    if (program.rfind(L"\\\\?\\", 0) == 0) {
        const DWORD needed = ::GetShortPathNameW(program.c_str(), nullptr, 0);
        std::wstring shortPath(needed, L'\0');
        const DWORD length =
            needed == 0 ? 0 : ::GetShortPathNameW(program.c_str(), shortPath.data(), needed);
        if (length > 0 && length < needed) {
            shortPath.resize(length);
            program = kqplatform::win32::WideFromUtf8(kqplatform::win32::Utf8Path(shortPath));
        }
    }
    const std::wstring folder =
        directory != nullptr ? kqplatform::win32::WidePath(directory) : std::wstring();
    return ::CreateProcessW(program.c_str(), wideCommandLine.data(), nullptr, nullptr, FALSE,
                            creationFlags, nullptr, directory != nullptr ? folder.c_str() : nullptr,
                            static_cast<STARTUPINFOW*>(startupInfo),
                            static_cast<PROCESS_INFORMATION*>(processInformation)) != FALSE;
}

// One row per SyscallId, in the same order.
constinit SyscallTable<unsigned long, kSyscallCount> gTable = {{
    {"open", &AsAny<&DefaultOpenAppend>, nullptr, {}, 0},
    {"write", &AsAny<&DefaultWrite>, nullptr, {}, 0},
    {"mkdir", &AsAny<&DefaultMkdir>, nullptr, {}, 0},
    {"spawn", &AsAny<&DefaultSpawn>, nullptr, {}, 0},
}};

template <class Fn> Fn Current(SyscallId id) {
    return gTable.Current<Fn>(id);
}

} // namespace

const char* SyscallName(SyscallId id) {
    return gTable.Name(id);
}

SyscallId FindSyscall(const char* name) {
    return static_cast<SyscallId>(gTable.Find(name));
}

void SetSyscall(SyscallId id, AnyFunction function) {
    gTable.Set(id, function);
}

AnyFunction GetSyscall(SyscallId id) {
    return gTable.Get(id);
}

void FailSyscallAt(SyscallId id, long nth, unsigned long error, bool sticky) {
    gTable.Arm(id, nth, error, sticky);
}

void ResetSyscalls() {
    gTable.Reset();
}

bool SyscallShouldFail(SyscallId id) {
    unsigned long error = 0;
    if (!gTable.ShouldFail(id, error)) {
        return false;
    }
    ::SetLastError(error);
    return true;
}

void* SysOpenAppend(const char* path) {
    if (SyscallShouldFail(kOpen)) {
        return INVALID_HANDLE_VALUE;
    }
    return Current<decltype(&DefaultOpenAppend)>(kOpen)(path);
}

bool SysWrite(void* file, const void* data, std::uint32_t size, std::uint32_t* written) {
    *written = 0;
    if (SyscallShouldFail(kWrite)) {
        return false;
    }
    return Current<decltype(&DefaultWrite)>(kWrite)(file, data, size, written);
}

bool SysMkdir(const char* path) {
    if (SyscallShouldFail(kMkdir)) {
        return false;
    }
    return Current<decltype(&DefaultMkdir)>(kMkdir)(path);
}

bool SysSpawn(const char* application, char* commandLine, const char* directory,
              std::uint32_t creationFlags, void* startupInfo, void* processInformation) {
    if (SyscallShouldFail(kSpawn)) {
        return false;
    }
    return Current<decltype(&DefaultSpawn)>(kSpawn)(application, commandLine, directory,
                                                    creationFlags, startupInfo, processInformation);
}

} // namespace kqsys
