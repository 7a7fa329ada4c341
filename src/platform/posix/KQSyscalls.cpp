// The table of system calls that tests can make fail, on POSIX systems
// (twin: platform/win32/KQSyscalls.cpp).
#include "platform/posix/KQSyscalls.h"

#include "platform/KQSyscallTable.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kqsys {
namespace {

// Routes system calls through a table, so that a test can swap one function or make a chosen call
// fail while callers keep the usual calling convention. Each wrapper first lets SyscallShouldFail
// count the call; an armed failure returns there with errno set, otherwise the row's current
// function runs with the arguments unchanged. The Default functions restate the system signatures
// in plain types, and their exact pointer types are what the wrappers ask for. All state sits in
// gTable, whose row order must match SyscallId.
int DefaultOpen(const char* path, int flags, unsigned mode) {
    // The mode is passed on every call, but open reads it only when the flags ask for a file to be
    // created.
    return ::open(path, flags, static_cast<mode_t>(mode));
}

std::ptrdiff_t DefaultWrite(int fd, const void* data, std::size_t size) {
    return ::write(fd, data, size);
}

int DefaultMkdir(const char* path, unsigned mode) {
    return ::mkdir(path, static_cast<mode_t>(mode));
}

int DefaultSpawn(int* pid, const char* path, const void* fileActions, const void* attributes,
                 char* const argv[], char* const envp[]) {
    return ::posix_spawn(pid, path, static_cast<const posix_spawn_file_actions_t*>(fileActions),
                         static_cast<const posix_spawnattr_t*>(attributes), argv, envp);
}

int DefaultConnect(int fd, const void* address, unsigned length) {
    return ::connect(fd, static_cast<const struct sockaddr*>(address),
                     static_cast<socklen_t>(length));
}

std::ptrdiff_t DefaultSend(int fd, const void* data, std::size_t size, int flags) {
    return ::send(fd, data, size, flags);
}

int DefaultAccept(int fd, int flags) {
    return ::accept4(fd, nullptr, nullptr, flags);
}

// Through syscall(2): the C library's wrapper is missing from older versions.
int DefaultPidfdOpen(int pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u));
}

// One row per SyscallId, in the same order.
constinit SyscallTable<int, kSyscallCount> gTable = {{
    {"open", &AsAny<&DefaultOpen>, nullptr, {}, 0},
    {"write", &AsAny<&DefaultWrite>, nullptr, {}, 0},
    {"mkdir", &AsAny<&DefaultMkdir>, nullptr, {}, 0},
    {"spawn", &AsAny<&DefaultSpawn>, nullptr, {}, 0},
    {"connect", &AsAny<&DefaultConnect>, nullptr, {}, 0},
    {"send", &AsAny<&DefaultSend>, nullptr, {}, 0},
    {"accept", &AsAny<&DefaultAccept>, nullptr, {}, 0},
    {"pidfd_open", &AsAny<&DefaultPidfdOpen>, nullptr, {}, 0},
}};

// Fn must match the row's default function exactly, return type included, because calling through
// a different function type is undefined behaviour.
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

void FailSyscallAt(SyscallId id, long nth, int error, bool sticky) {
    gTable.Arm(id, nth, error, sticky);
}

void ResetSyscalls() {
    gTable.Reset();
}

bool SyscallShouldFail(SyscallId id) {
    int error = 0;
    if (!gTable.ShouldFail(id, error)) {
        return false;
    }
    // Set last, and only on the failing path, so a wrapper can return straight away with errno
    // intact.
    errno = error;
    return true;
}

int SysOpen(const char* path, int flags, unsigned mode) {
    if (SyscallShouldFail(kOpen)) {
        return -1;
    }
    return Current<int (*)(const char*, int, unsigned)>(kOpen)(path, flags, mode);
}

std::ptrdiff_t SysWrite(int fd, const void* data, std::size_t size) {
    if (SyscallShouldFail(kWrite)) {
        return -1;
    }
    return Current<std::ptrdiff_t (*)(int, const void*, std::size_t)>(kWrite)(fd, data, size);
}

int SysMkdir(const char* path, unsigned mode) {
    if (SyscallShouldFail(kMkdir)) {
        return -1;
    }
    return Current<int (*)(const char*, unsigned)>(kMkdir)(path, mode);
}

int SysSpawn(int* pid, const char* path, const void* fileActions, const void* attributes,
             char* const argv[], char* const envp[]) {
    if (SyscallShouldFail(kSpawn)) {
        // The error number itself is the result here: with EAGAIN armed for call 1, the first
        // SysSpawn returns EAGAIN, not -1.
        return errno;
    }
    using Fn = int (*)(int*, const char*, const void*, const void*, char* const[], char* const[]);
    return Current<Fn>(kSpawn)(pid, path, fileActions, attributes, argv, envp);
}

int SysConnect(int fd, const void* address, unsigned length) {
    if (SyscallShouldFail(kConnect)) {
        // An armed ECONNREFUSED has a side effect in OpenEndpoint and StartQuery: they take the
        // window for dead and unlink its socket name.
        return -1;
    }
    return Current<int (*)(int, const void*, unsigned)>(kConnect)(fd, address, length);
}

std::ptrdiff_t SysSend(int fd, const void* data, std::size_t size, int flags) {
    if (SyscallShouldFail(kSend)) {
        // Each send counts separately: for a body over 64 KiB, SendFrame sends the header first,
        // so nth = 2 fails the body once the header has gone out whole.
        return -1;
    }
    using Fn = std::ptrdiff_t (*)(int, const void*, std::size_t, int);
    return Current<Fn>(kSend)(fd, data, size, flags);
}

int SysAccept(int fd, int flags) {
    if (SyscallShouldFail(kAccept)) {
        // With a sticky EMFILE, AcceptAll rests its listeners for 50 ms, then 100, 200 and so on
        // up to 2000 ms.
        return -1;
    }
    using Fn = int (*)(int, int);
    return Current<Fn>(kAccept)(fd, flags);
}

int SysPidfdOpen(int pid) {
    if (SyscallShouldFail(kPidfdOpen)) {
        return -1;
    }
    return Current<int (*)(int)>(kPidfdOpen)(pid);
}

} // namespace kqsys
