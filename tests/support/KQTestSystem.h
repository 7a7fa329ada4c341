// What the tests need to know of the operating system beyond the library's own seams:
// the system-call table of the system the test is built for with error numbers of that
// system, the error a failed call left, process states and the process's thread count.
// Implemented in KQTestSystem.cpp, the one test source with operating-system headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#ifdef _WIN32
#include "platform/win32/KQSyscalls.h"
#else
#include <cerrno>

#include "platform/posix/KQSyscalls.h"
#endif

namespace kqtest {

// Error numbers to arm the system-call table with, as each system's own calls give them.
#ifdef _WIN32
constexpr unsigned long kErrorAccessDenied = 5;   // ERROR_ACCESS_DENIED
constexpr unsigned long kErrorNoResources = 8;    // ERROR_NOT_ENOUGH_MEMORY
constexpr unsigned long kErrorDiskFull = 112;     // ERROR_DISK_FULL
constexpr unsigned long kErrorInputOutput = 1117; // ERROR_IO_DEVICE
// The start of the line a failed process launch logs.
constexpr const char* kLaunchFailureLine = "\tWin32: CreateProcessW failed, error ";
#else
constexpr int kErrorAccessDenied = EACCES;
constexpr int kErrorNoResources = EAGAIN;
constexpr int kErrorDiskFull = ENOSPC;
constexpr int kErrorInputOutput = EIO;
constexpr const char* kLaunchFailureLine = "\tposix_spawn failed: error ";
#endif

// The error number the last failed system call of this thread left (errno, or
// GetLastError on Windows).
unsigned long LastSystemError();

// The state letter of a process as the kernel shows it (R, S, Z, ...), or 0 when there is
// no such process any more: on Linux once it has ended and been reaped, on Windows once it
// has ended (its handles can no longer make it run). A process that ends while it is
// looked at counts as gone.
char ProcessState(uint32_t pid);

// The number of threads the current process has.
std::size_t ThreadCount();

#ifndef _WIN32
// The number of descriptors the current process has open (Windows counts its handles
// its own way).
std::size_t OpenDescriptorCount();
#endif

// The program file names (without folder) of every process this process can see: on
// Windows every process of the session (under Wine, of the prefix), on Linux the
// processes of /proc.
std::vector<std::string> ProcessNames();

// A file the process holds open in the form a started process would inherit if the launch
// let it (a descriptor without close-on-exec; an inheritable handle, whose value the
// process's environment names for the started program to look for).
class InheritableFile {
public:
    explicit InheritableFile(const std::string& path);
    ~InheritableFile();
    InheritableFile(const InheritableFile&) = delete;
    InheritableFile& operator=(const InheritableFile&) = delete;
    bool IsOpen() const;

private:
    std::intptr_t file_;
};

// What a started helper program tells of its start, as "key=value" lines: on Linux its
// open descriptors ("fds=0 1 2 3 ", the listing's own included) and whether it leads a
// session of its own; on Windows its command line as one text, how many processes share
// its console ("console-processes=1" on a console of its own) and whether it holds the
// handle of an InheritableFile of the program that started it ("inherited-handle=no").
std::string StartFacts();

} // namespace kqtest
