// The common base layer's operating-system services on POSIX systems
// (twin: platform/win32/KQBaseSystem.cpp).
#include "platform/KQBaseSystem.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/posix/KQSyscalls.h"

namespace kqbase {
namespace {

// The address the module is looked up by: any function of this module will do (code always
// lies in a mapping of the module's file).
void ModuleAnchor() {}

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file of the mapping that holds `address`, as the kernel names it in /proc/self/maps:
// absolute, with every symbolic link resolved, whatever name the loader was given and
// wherever the process has gone since. Empty when /proc is not there.
std::string MappedFileOf(const void* address) {
    std::FILE* maps = std::fopen("/proc/self/maps", "re");
    if (maps == nullptr) {
        return {};
    }
    const auto wanted = reinterpret_cast<std::uintptr_t>(address);
    std::string found;
    char line[PATH_MAX + 256];
    while (found.empty() && std::fgets(line, sizeof line, maps) != nullptr) {
        unsigned long long begin = 0;
        unsigned long long end = 0;
        int pathAt = 0;
        // start-end perms offset dev inode path
        if (std::sscanf(line, "%llx-%llx %*s %*s %*s %*s %n", &begin, &end, &pathAt) < 2 ||
            pathAt == 0 || wanted < begin || wanted >= end || line[pathAt] != '/') {
            continue;
        }
        found = line + pathAt;
        while (!found.empty() && (found.back() == '\n' || found.back() == '\r')) {
            found.pop_back();
        }
        // A file replaced or removed since it was mapped keeps its old name with this mark;
        // its folder is still the one it was loaded from.
        static const std::string kDeleted = " (deleted)";
        if (found.size() > kDeleted.size() &&
            found.compare(found.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
            found.resize(found.size() - kDeleted.size());
        }
    }
    std::fclose(maps);
    return found;
}

// The canonical folder of `path` (relative names against the current directory), ending
// in a separator; empty when the file cannot be found.
std::string CanonicalDirectoryOf(const char* path) {
    char resolved[PATH_MAX];
    if (path == nullptr || path[0] == '\0' || ::realpath(path, resolved) == nullptr) {
        return {};
    }
    return DirectoryOf(resolved);
}

// Finds the folder of the module that holds this code. The kernel's record of the mapping
// comes first. Without /proc the dynamic loader's record serves: the name it was given
// (relative names are still valid while the library is being loaded, before the host can
// have changed its current directory), or for the main program the file the kernel
// started.
std::string FindModuleDirectory() {
    const std::string mapped = MappedFileOf(reinterpret_cast<const void*>(&ModuleAnchor));
    if (!mapped.empty()) {
        return DirectoryOf(mapped);
    }
    Dl_info info{};
    if (::dladdr(reinterpret_cast<const void*>(&ModuleAnchor), &info) == 0) {
        return {};
    }
    if (info.dli_fname != nullptr && std::strchr(info.dli_fname, '/') != nullptr) {
        return CanonicalDirectoryOf(info.dli_fname);
    }
    // The main program's record carries no name (or the bare name it was started by).
    return CanonicalDirectoryOf(reinterpret_cast<const char*>(::getauxval(AT_EXECFN)));
}

// Resolved while the module is being loaded, so that later changes of the host's current
// directory cannot matter.
[[maybe_unused]] const bool kModuleDirectoryResolvedAtLoad = !ModuleDirectory().empty();

} // namespace

std::string ModuleDirectory() {
    static const std::string directory = FindModuleDirectory();
    return directory;
}

char PathSeparator() {
    return '/';
}

int CurrentProcessId() {
    return static_cast<int>(getpid());
}

std::uint64_t CurrentThreadId() {
    thread_local const auto id = static_cast<std::uint64_t>(syscall(SYS_gettid));
    return id;
}

bool MakeDirectory(const std::string& path) {
    if (kqsys::SysMkdir(path.c_str(), 0755) == 0 || errno == EEXIST) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    return false;
}

FileHandle OpenAppendFile(const std::string& path) {
    // Close-on-exec keeps the kernel client processes the library starts from holding the
    // log open after the host has moved on.
    for (;;) {
        const int fd =
            kqsys::SysOpen(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            return fd;
        }
        if (errno != EINTR) {
            return kNoFile;
        }
    }
}

bool WriteFile(FileHandle file, const char* data, std::size_t size) {
    if (file == kNoFile) {
        return false;
    }
    while (size > 0) {
        const std::ptrdiff_t written = kqsys::SysWrite(static_cast<int>(file), data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (written == 0) {
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

std::uint64_t FileSize(FileHandle file) {
    struct stat st {};
    if (file == kNoFile || fstat(static_cast<int>(file), &st) != 0 || st.st_size < 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(st.st_size);
}

void CloseFile(FileHandle file) {
    if (file != kNoFile) {
        close(static_cast<int>(file));
    }
}

bool RenameFile(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

void RemoveFile(const std::string& path) {
    unlink(path.c_str());
}

FileHandle TryLockFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return kNoFile;
    }
    // flock belongs to the open file, so a second logger of the same process is refused
    // just as another process is.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return kNoFile;
    }
    return fd;
}

FileHandle WaitLockFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return kNoFile;
    }
    int result = 0;
    while ((result = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (result != 0) {
        close(fd);
        return kNoFile;
    }
    return fd;
}

bool IsSameFile(FileHandle file, const std::string& path) {
    struct stat open {};
    struct stat named {};
    return file != kNoFile && fstat(static_cast<int>(file), &open) == 0 &&
           stat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
           open.st_ino == named.st_ino;
}

void ReleaseLockFile(FileHandle lock) {
    if (lock != kNoFile) {
        flock(static_cast<int>(lock), LOCK_UN);
        close(static_cast<int>(lock));
    }
}

namespace {

// The code point of the UTF-8 sequence at `at` and its length; length 0 when the bytes there
// are no valid sequence (a stray continuation byte, a cut sequence, an overlong form, a
// surrogate or a code point beyond U+10FFFF).
char32_t DecodeUtf8(std::string_view text, std::size_t at, std::size_t& length) {
    const auto lead = static_cast<unsigned char>(text[at]);
    length = 0;
    if (lead < 0x80) {
        length = 1;
        return lead;
    }
    std::size_t needed = 0;
    char32_t point = 0;
    char32_t lowest = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 2;
        point = lead & 0x1Fu;
        lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 3;
        point = lead & 0x0Fu;
        lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 4;
        point = lead & 0x07u;
        lowest = 0x10000;
    } else {
        return 0;
    }
    if (text.size() - at < needed) {
        return 0;
    }
    for (std::size_t i = 1; i < needed; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0u) != 0x80u) {
            return 0;
        }
        point = (point << 6) | (next & 0x3Fu);
    }
    if (point < lowest || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
        return 0;
    }
    length = needed;
    return point;
}

} // namespace

std::u16string WidenNarrowText(std::string_view text) {
    std::u16string wide;
    wide.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = 0;
        const char32_t point = DecodeUtf8(text, at, length);
        if (length == 0) {
            wide.push_back(u'\uFFFD');
            ++at;
            continue;
        }
        if (point >= 0x10000) {
            wide.push_back(static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10)));
            wide.push_back(static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF)));
        } else {
            wide.push_back(static_cast<char16_t>(point));
        }
        at += length;
    }
    return wide;
}

unsigned NarrowTextCodePage() {
    return 65001;
}

} // namespace kqbase
