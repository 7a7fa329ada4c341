// The table of system calls that tests can make fail, on Windows (twin:
// platform/posix/KQSyscalls.h, whose comment explains the table).
//
// The entries carry the same names as on POSIX ("open", "write", "mkdir", "spawn"), so a
// test names a call the same way on both systems. The POSIX entries "connect" and "send"
// belong to the Linux window layer's sockets and have no counterpart here, where USER32
// carries the window messages. An armed failure sets its error number
// as the thread's last error (SetLastError) instead of errno. The header names no Windows
// type: handles are passed as void*, the start-up structures of a process as opaque
// pointers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/KQSyscallTable.h"

namespace kqsys {

enum SyscallId : int {
    kOpen,  // CreateFileW of the log file
    kWrite, // WriteFile of a log line
    kMkdir, // CreateDirectoryW of the log folder
    kSpawn, // CreateProcessW of a kernel client process
    kSyscallCount
};

const char* SyscallName(SyscallId id);
SyscallId FindSyscall(const char* name);
void SetSyscall(SyscallId id, AnyFunction function);
AnyFunction GetSyscall(SyscallId id);
// Counting from the next call as 1, call number `nth` fails with the Windows error number
// `error`; with `sticky` every later call fails too. nth <= 0 disarms the entry.
void FailSyscallAt(SyscallId id, long nth, unsigned long error, bool sticky = false);
void ResetSyscalls();
// For wrappers: counts the call and answers true (with the last error set) when it is to
// fail.
bool SyscallShouldFail(SyscallId id);

// Typed wrappers the platform code calls; each answers as the Windows function does.
// Opens (creating when needed) a file for appending, shared with readers, writers and
// renamers; INVALID_HANDLE_VALUE on failure.
void* SysOpenAppend(const char* path);
bool SysWrite(void* file, const void* data, std::uint32_t size, std::uint32_t* written);
bool SysMkdir(const char* path);
// CreateProcessW (the UTF-8 application and command line made wide) without inherited
// handles, with the host's environment, in `directory` (null: the host's current
// directory); startupInfo points to a STARTUPINFOW, processInformation to a
// PROCESS_INFORMATION.
bool SysSpawn(const char* application, char* commandLine, const char* directory,
              std::uint32_t creationFlags, void* startupInfo, void* processInformation);

} // namespace kqsys
