// The common base layer's operating-system services on Windows
// (twin: platform/posix/KQBaseSystem.cpp).
//
// These calls serve the logger itself, so their failures are answered, never logged: a
// log line about a failed log write would only fail again.
#include "platform/KQBaseSystem.h"

#include <windows.h>

#include <atomic>
#include <string>

#include "platform/KQWindowSystem.h"
#include "platform/win32/KQSyscalls.h"
#include "platform/win32/KQWin32Path.h"

namespace kqbase {
namespace {

HANDLE ToHandle(FileHandle file) {
    return reinterpret_cast<HANDLE>(file);
}

FileHandle FromHandle(HANDLE handle) {
    return handle == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<FileHandle>(handle);
}

std::string DirectoryOf(const std::string& path) {
    const std::size_t separator = path.find_last_of("\\/");
    return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

} // namespace

namespace {

// The folder of the module that holds this code, from the loader's record of the module's
// own handle (never of the host program): a full path, in UTF-8, of any length.
std::string FindModuleDirectory() {
    HMODULE module = static_cast<HMODULE>(kqplatform::CurrentModuleHandle());
    if (module == nullptr) {
        return std::string();
    }
    // A path may be longer than MAX_PATH; the buffer grows until the whole name fits (a
    // name that fills the buffer exactly may have been cut).
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return std::string();
        }
        if (length < path.size()) {
            path.resize(length);
            // A program started by its short (8.3) path is known to the loader by that
            // path; the folder is kept in its long form.
            const std::wstring full =
                kqplatform::win32::WidePath(kqplatform::win32::Utf8Path(path));
            std::wstring longPath(full.size() + MAX_PATH, L'\0');
            const DWORD longLength = ::GetLongPathNameW(full.c_str(), longPath.data(),
                                                        static_cast<DWORD>(longPath.size()));
            if (longLength > 0 && longLength < longPath.size()) {
                longPath.resize(longLength);
                path = longPath;
            }
            return DirectoryOf(kqplatform::win32::Utf8Path(path));
        }
        if (path.size() >= 32768) {
            return std::string();
        }
        path.resize(path.size() * 2);
    }
}

// Resolved while the module is being loaded and kept for its life.
[[maybe_unused]] const bool kModuleDirectoryResolvedAtLoad = !ModuleDirectory().empty();

} // namespace

std::string ModuleDirectory() {
    static const std::string directory = FindModuleDirectory();
    return directory;
}

char PathSeparator() {
    return '\\';
}

int CurrentProcessId() {
    return static_cast<int>(::GetCurrentProcessId());
}

std::uint64_t CurrentThreadId() {
    return ::GetCurrentThreadId();
}

bool MakeDirectory(const std::string& path) {
    if (!kqsys::SysMkdir(path.c_str()) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        return false;
    }
    const DWORD attributes = ::GetFileAttributesW(kqplatform::win32::WidePath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

FileHandle OpenAppendFile(const std::string& path) {
    return FromHandle(kqsys::SysOpenAppend(path.c_str()));
}

bool WriteFile(FileHandle file, const char* data, std::size_t size) {
    if (file == kNoFile) {
        return false;
    }
    // WriteFile takes 32-bit sizes, so a larger block goes in pieces.
    while (size > 0) {
        const std::uint32_t piece =
            size > 0x40000000u ? 0x40000000u : static_cast<std::uint32_t>(size);
        std::uint32_t written = 0;
        if (!kqsys::SysWrite(ToHandle(file), data, piece, &written) || written == 0) {
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

std::uint64_t FileSize(FileHandle file) {
    LARGE_INTEGER size{};
    if (file == kNoFile || !::GetFileSizeEx(ToHandle(file), &size) || size.QuadPart < 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(size.QuadPart);
}

void CloseFile(FileHandle file) {
    if (file != kNoFile) {
        ::CloseHandle(ToHandle(file));
    }
}

bool RenameFile(const std::string& from, const std::string& to) {
    return ::MoveFileExW(kqplatform::win32::WidePath(from).c_str(),
                         kqplatform::win32::WidePath(to).c_str(),
                         MOVEFILE_REPLACE_EXISTING) != FALSE;
}

void RemoveFile(const std::string& path) {
    // A file that another process still holds open keeps its name until the last handle
    // closes, and a name that is still taken makes the next rename onto it fail (a shared
    // log's rotation would stop there and the file outgrow its bound). So the file first
    // moves to a name no one else uses, which frees its name at once, and is removed
    // there: the system drops it when its last holder lets go.
    static std::atomic<unsigned> removals{0};
    const std::wstring wide = kqplatform::win32::WidePath(path);
    const std::wstring doomed =
        kqplatform::win32::WidePath(path + ".removed-" + std::to_string(::GetCurrentProcessId()) +
                                    "-" + std::to_string(++removals));
    if (::MoveFileExW(wide.c_str(), doomed.c_str(), 0)) {
        ::DeleteFileW(doomed.c_str());
    } else {
        ::DeleteFileW(wide.c_str());
    }
}

FileHandle TryLockFile(const std::string& path) {
    HANDLE lock =
        ::CreateFileW(kqplatform::win32::WidePath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (lock == INVALID_HANDLE_VALUE) {
        return kNoFile;
    }
    // The lock belongs to the handle, so a second logger of the same process is refused
    // just as another process is. Windows drops it when the holder ends.
    OVERLAPPED whole{};
    if (!::LockFileEx(lock, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
        ::CloseHandle(lock);
        return kNoFile;
    }
    return FromHandle(lock);
}

FileHandle WaitLockFile(const std::string& path) {
    HANDLE lock =
        ::CreateFileW(kqplatform::win32::WidePath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (lock == INVALID_HANDLE_VALUE) {
        return kNoFile;
    }
    OVERLAPPED whole{};
    if (!::LockFileEx(lock, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &whole)) {
        ::CloseHandle(lock);
        return kNoFile;
    }
    return FromHandle(lock);
}

bool IsSameFile(FileHandle file, const std::string& path) {
    if (file == kNoFile) {
        return false;
    }
    HANDLE named = ::CreateFileW(kqplatform::win32::WidePath(path).c_str(), 0,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (named == INVALID_HANDLE_VALUE) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION a{};
    BY_HANDLE_FILE_INFORMATION b{};
    const bool same = ::GetFileInformationByHandle(ToHandle(file), &a) &&
                      ::GetFileInformationByHandle(named, &b) &&
                      a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
                      a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
    ::CloseHandle(named);
    return same;
}

void ReleaseLockFile(FileHandle lock) {
    if (lock != kNoFile) {
        OVERLAPPED whole{};
        ::UnlockFileEx(ToHandle(lock), 0, 1, 0, &whole);
        ::CloseHandle(ToHandle(lock));
    }
}

std::u16string WidenNarrowText(std::string_view text) {
    // The system converts in pieces of at most 2^30 bytes, as its sizes are ints; a piece
    // boundary inside a character of a multi-byte code page costs that one character.
    std::u16string wide;
    while (!text.empty()) {
        const int piece = text.size() > 0x40000000u ? 0x40000000 : static_cast<int>(text.size());
        const int units = ::MultiByteToWideChar(CP_ACP, 0, text.data(), piece, nullptr, 0);
        if (units <= 0) {
            wide.append(static_cast<std::size_t>(piece), u'\uFFFD');
        } else {
            const std::size_t start = wide.size();
            wide.resize(start + static_cast<std::size_t>(units));
            static_assert(sizeof(wchar_t) == sizeof(char16_t));
            ::MultiByteToWideChar(CP_ACP, 0, text.data(), piece,
                                  reinterpret_cast<wchar_t*>(wide.data() + start), units);
        }
        text.remove_prefix(static_cast<std::size_t>(piece));
    }
    return wide;
}

unsigned NarrowTextCodePage() {
    return ::GetACP();
}

} // namespace kqbase
