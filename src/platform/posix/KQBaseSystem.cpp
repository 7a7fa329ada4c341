// The common base layer's operating-system services on POSIX systems
// (twin: platform/win32/KQBaseSystem.cpp).
#include "platform/KQBaseSystem.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/posix/KQSyscalls.h"

namespace kqbase {
namespace {

// The address dladdr looks up: any function of this module will do.
void ModuleAnchor() {}

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

} // namespace

std::string ModuleDirectory() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ModuleAnchor), &info) != 0 && info.dli_fname != nullptr &&
        info.dli_fname[0] == '/') {
        return DirectoryOf(info.dli_fname);
    }
    // For the main program the loader reports the name it was started with, which may be
    // relative to a directory the process has since left; the kernel knows the real file.
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) {
        return std::string();
    }
    return DirectoryOf(std::string(buffer, static_cast<std::size_t>(length)));
}

char PathSeparator() {
    return '/';
}

int CurrentProcessId() {
    return static_cast<int>(getpid());
}

std::uint64_t CurrentThreadId() {
    thread_local const std::uint64_t id = static_cast<std::uint64_t>(syscall(SYS_gettid));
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

} // namespace kqbase
