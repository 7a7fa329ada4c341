// The table of system calls that tests can make fail (twin: platform/win32/KQSyscalls.h).
//
// Every operating-system call whose failure a test must be able to provoke goes through
// one entry of this table instead of being called directly. An entry holds the default
// function and the function in use; a test can put in its own function, or arm the entry
// so that the N-th call from then on fails with a chosen error number. The shipped code
// paths contain nothing else for testing. The header names no operating-system type, so
// tests can include it.
//
// To add a call: add an id before kSyscallCount, a row in the table in KQSyscalls.cpp, and
// a typed wrapper below that the platform code calls instead of the system function. The
// table itself is platform/KQSyscallTable.h, shared with Windows.
#pragma once

#include <cstddef>

#include "platform/KQSyscallTable.h"

namespace kqsys {

enum SyscallId : int {
    kOpen,      // open(2) of the log file
    kWrite,     // write(2) of a log line
    kMkdir,     // mkdir(2) of the log folder
    kSpawn,     // posix_spawn(3) of a kernel client process
    kConnect,   // connect(2) to a window endpoint
    kSend,      // send(2) of a window-message frame
    kAccept,    // accept4(2) of a connection to a window endpoint
    kPidfdOpen, // pidfd_open(2) of a launched kernel client or of a process to terminate
    kSyscallCount
};

// The entry's name ("open", "write", ...), or null for an id out of range.
const char* SyscallName(SyscallId id);
// The id of the entry with the given name, or kSyscallCount when none has it.
SyscallId FindSyscall(const char* name);

// Replaces the function of an entry; null puts the default back. The function must have
// the entry's own type (see the wrappers below).
void SetSyscall(SyscallId id, AnyFunction function);
AnyFunction GetSyscall(SyscallId id);

// Arms an entry: counting from the next call as 1, call number `nth` fails with `error`
// in errno without reaching the system; with `sticky` every later call fails too.
// nth <= 0 disarms the entry.
void FailSyscallAt(SyscallId id, long nth, int error, bool sticky = false);
// Disarms every entry and puts every default function back.
void ResetSyscalls();

// For wrappers: counts the call and answers true (with errno set) when it is to fail.
bool SyscallShouldFail(SyscallId id);

// Typed wrappers the platform code calls. They answer -1 with errno set on failure, as
// the system functions do.
int SysOpen(const char* path, int flags, unsigned mode);
std::ptrdiff_t SysWrite(int fd, const void* data, std::size_t size);
int SysMkdir(const char* path, unsigned mode);
// posix_spawn with the file actions and attributes passed as opaque pointers (to
// posix_spawn_file_actions_t and posix_spawnattr_t). Answers 0 or an error number, as
// posix_spawn does, instead of -1 and errno.
int SysSpawn(int* pid, const char* path, const void* fileActions, const void* attributes,
             char* const argv[], char* const envp[]);
// connect(2) with the address passed as an opaque pointer to a struct sockaddr.
int SysConnect(int fd, const void* address, unsigned length);
// send(2).
std::ptrdiff_t SysSend(int fd, const void* data, std::size_t size, int flags);
// accept4(2) without the peer's address.
int SysAccept(int fd, int flags);
// pidfd_open(2) without flags.
int SysPidfdOpen(int pid);

} // namespace kqsys
