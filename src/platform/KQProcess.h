// The process seam: starting the kernel client program, terminating a process without
// ever hitting an unrelated one, and the host's current directory.
//
// Implemented in platform/posix/KQProcessPosix.cpp and platform/win32/KQProcessWin32.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kqplatform {

// An opened process. It stays tied to the very process it was opened for, even when that
// process ends and its id is given to another one.
using ProcessHandle = std::intptr_t;
constexpr ProcessHandle kNoProcess = -1;

// What a launch needs. The executable is named by its full path and is started directly,
// never through a shell, so nothing in the texts below can change what runs.
// The environment variable through which a program started with a window namespace
// (ProcessLaunch::windowNamespace) learns it on POSIX systems.
constexpr const char* kWindowNamespaceVariable = "KQWEB_WINDOW_NAMESPACE";

struct ProcessLaunch {
    // Full path of the program file.
    std::string executable;
    // The whole command line as one text. Windows hands it to the process as is.
    std::string commandLine;
    // The same values as separate arguments (argv[1], argv[2], ...). Systems that start a
    // program with an argument vector pass these, so that no value needs quoting.
    std::vector<std::string> arguments;
    // The folder the program starts in; empty: the host's current directory.
    std::string workingDirectory;
    // The window namespace the program is to open its windows in; empty: the default one.
    // On POSIX systems the program finds it in its environment, KQWEB_WINDOW_NAMESPACE,
    // which is removed from the environment it gets for the default namespace; on Windows
    // the window titles carry it and the environment is the host's, unchanged.
    std::string windowNamespace;
};

// Starts the program in a session of its own, with the host's environment, in the launch's
// working directory (the host's current directory when it names none), holding none of the host's
// handles or descriptors beyond the standard three. The library never waits for it; the seam makes
// sure a process it started leaves no trace in the host once it has ended. Answers the process id,
// or 0 when the process could not be started (the reason is logged).
//
// With `handle` given, it receives an open handle of the new process with the right to
// terminate it (kNoProcess on failure), which the caller closes with CloseProcessHandle.
// Terminating through this handle is safe however long after the launch: unlike the
// process id, it can never come to name another process.
uint32_t LaunchProcess(const ProcessLaunch& launch, ProcessHandle* handle = nullptr);

// Opens the process with the right to terminate it; kNoProcess when it has ended already
// or access is denied.
ProcessHandle OpenProcessForTerminate(uint32_t pid);
// Terminates the opened process at once. On Windows its exit code is `exitCode`; POSIX
// systems end it with SIGKILL, which no process can catch or ignore.
bool TerminateProcess(ProcessHandle process, uint32_t exitCode);
void CloseProcessHandle(ProcessHandle process);

// Raises the process's soft limit of open descriptors to its hard limit, once, as several
// language runtimes do at start: a host with the common soft limit of 1,024 runs out of
// descriptors long before its channels reach that number otherwise. Logs the change; a
// process whose soft limit is already its hard limit is left alone. Nothing to do on
// Windows, whose handles have no such limit.
void RaiseDescriptorLimit();

// Opens another process only to see when it ends (the kernel client watches its host this
// way); kNoProcess when it has ended already or cannot be opened. Close with
// CloseProcessHandle.
ProcessHandle OpenProcessForWatch(uint32_t pid);
// Whether the watched process has ended; never waits.
bool HasProcessEnded(ProcessHandle process);
// The id of the process that started the calling one; 0 when the system cannot tell.
uint32_t ParentProcessId();
// Points the calling process's standard input, output and error at the null device, so
// that a long-running program no longer holds the pipes or the terminal it was started
// with (a pipeline that reads a host's output would otherwise wait for it).
void DetachStandardStreams();

// The calling process's command line as one text, as the system handed it over, where the
// system passes one text (Windows, in the ANSI code page like the program's narrow
// arguments); empty on POSIX systems, which pass the arguments one by one.
std::string OwnCommandLine();

// Whether the text is an absolute path of an existing folder (symbolic links followed).
bool IsAbsoluteFolder(const std::string& path);

// The calling process's current directory. False, with `directory` left as it was, when
// it cannot be read.
bool GetCurrentDirectory(std::string& directory);

// Ends the seam's own work before the library is unloaded: every process it started and
// that still runs is terminated and cleared up, and its helper thread (if any) is joined,
// so that no code of the library runs afterwards. Later launches start it again.
void StopProcessServices();

} // namespace kqplatform
