// The process seam on Windows (twin: platform/posix/KQProcessPosix.cpp).
//
// Launching names the executable explicitly (CreateProcessW's application name), so the
// command line is only the text the program gets and no search path or shell decides what
// runs. The process gets a console of its own, is shown normally, inherits no handle and
// starts with the host's environment in the launch's working directory (the host's current
// directory when it names none).
//
// A process id can be given to a new process once every handle to the old one is closed.
// So the seam keeps the handle of every process it started while that process runs: until
// it has ended, its id cannot name anyone else, and a later terminate by id reaches the
// process that was started. Handles of processes that have ended are closed at the next
// launch or open, so nothing of them stays in the host. A caller that asks for it gets a
// terminate handle of its own at the launch, which stays safe for as long as it keeps it.
#include "platform/KQProcess.h"

#include <windows.h>

// windows.h maps GetCurrentDirectory to its narrow or wide variant; the seam's function
// of that name is meant here.
#undef GetCurrentDirectory

#include <map>
#include <mutex>

#include "platform/KQLog.h"
#include "platform/KQModuleLifetime.h"
#include "platform/KQNeverDestroyed.h"
#include "platform/win32/KQSyscalls.h"
#include "platform/win32/KQWin32Error.h"
#include "platform/win32/KQWin32Path.h"

namespace kqplatform {
namespace {

// The processes this seam started, by id, with their process handles.
struct Children {
    std::mutex mutex;
    std::map<DWORD, HANDLE> handles;
};

Children& TheChildren() {
    // Never destroyed: a static destructor running at exit must not touch handles that
    // StopProcessServices has closed already.
    static KQNeverDestroyed<Children> children;
    return children.Get();
}

bool HasEnded(HANDLE process) {
    return ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
}

// Closes the handles of children that have ended. Called with the mutex held.
void ForgetEndedChildren(Children& children) {
    for (auto it = children.handles.begin(); it != children.handles.end();) {
        if (HasEnded(it->second)) {
            ::CloseHandle(it->second);
            it = children.handles.erase(it);
        } else {
            ++it;
        }
    }
}

HANDLE ToHandle(ProcessHandle process) {
    return reinterpret_cast<HANDLE>(process);
}

// Terminate handles also carry the right to wait, so that the seam can tell a process that
// has ended already from one it may not terminate.
constexpr DWORD kTerminateRights = PROCESS_TERMINATE | SYNCHRONIZE;

// A handle of the caller's own, so that its lifetime and the seam's list do not depend on
// each other.
ProcessHandle TerminateHandleOf(HANDLE process) {
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), process, ::GetCurrentProcess(), &copy,
                           kTerminateRights, FALSE, 0)) {
        KQ_WIN32_FAILED("DuplicateHandle");
        return kNoProcess;
    }
    return reinterpret_cast<ProcessHandle>(copy);
}

} // namespace

uint32_t LaunchProcess(const ProcessLaunch& launch, ProcessHandle* handle) {
    if (handle != nullptr) {
        *handle = kNoProcess;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION info{};
    // The command line is copied, since the wide call may write into its own.
    std::string commandLine = launch.commandLine;
    // Made without the list's lock: the process inherits no handle, so launches of
    // different channels may overlap. Its id is not given to anyone else while its handle
    // is open, which it stays until it enters the list below.
    const char* directory =
        launch.workingDirectory.empty() ? nullptr : launch.workingDirectory.c_str();
    if (!kqsys::SysSpawn(launch.executable.c_str(), commandLine.data(), directory,
                         CREATE_NEW_CONSOLE, &startup, &info)) {
        KQ_WIN32_FAILED("CreateProcessW");
        return 0;
    }
    ::CloseHandle(info.hThread);
    Children& children = TheChildren();
    std::lock_guard<std::mutex> guard(children.mutex);
    ForgetEndedChildren(children);
    const auto [it, added] = children.handles.emplace(info.dwProcessId, info.hProcess);
    if (!added) {
        // An id still listed belongs to a child that ended since the sweep above; the new
        // process has taken its place.
        ::CloseHandle(it->second);
        it->second = info.hProcess;
    }
    if (handle != nullptr) {
        *handle = TerminateHandleOf(info.hProcess);
    }
    return info.dwProcessId;
}

ProcessHandle OpenProcessForTerminate(uint32_t pid) {
    if (pid == 0) {
        return kNoProcess;
    }
    {
        Children& children = TheChildren();
        std::lock_guard<std::mutex> guard(children.mutex);
        ForgetEndedChildren(children);
        auto it = children.handles.find(pid);
        if (it != children.handles.end()) {
            return TerminateHandleOf(it->second);
        }
    }
    // Not one of ours (a client adopted through its window): open it by id.
    HANDLE process = ::OpenProcess(kTerminateRights, FALSE, pid);
    if (process == nullptr && ::GetLastError() == ERROR_ACCESS_DENIED) {
        // Some processes grant termination but not waiting.
        process = ::OpenProcess(PROCESS_TERMINATE, FALSE, pid);
    }
    if (process == nullptr) {
        // ERROR_INVALID_PARAMETER means no process has that id: it has ended already.
        const DWORD error = ::GetLastError();
        if (error != ERROR_INVALID_PARAMETER) {
            win32::LogError("OpenProcess", error, __LINE__);
        }
        return kNoProcess;
    }
    // A process that has ended stays openable while anyone still holds a handle of it.
    if (HasEnded(process)) {
        ::CloseHandle(process);
        return kNoProcess;
    }
    return reinterpret_cast<ProcessHandle>(process);
}

bool TerminateProcess(ProcessHandle process, uint32_t exitCode) {
    if (process == kNoProcess || process == 0) {
        return false;
    }
    if (!::TerminateProcess(ToHandle(process), exitCode)) {
        const DWORD error = ::GetLastError();
        // A process that has ended already has nothing left to terminate.
        if (HasEnded(ToHandle(process))) {
            return true;
        }
        return win32::LogError("TerminateProcess", error, __LINE__);
    }
    return true;
}

void CloseProcessHandle(ProcessHandle process) {
    if (process != kNoProcess && process != 0) {
        ::CloseHandle(ToHandle(process));
    }
}

void RaiseDescriptorLimit() {
    // Windows handles have no per-process soft limit to raise.
}

ProcessHandle OpenProcessForWatch(uint32_t pid) {
    if (pid == 0) {
        return kNoProcess;
    }
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
    return process != nullptr ? reinterpret_cast<ProcessHandle>(process) : kNoProcess;
}

bool HasProcessEnded(ProcessHandle process) {
    if (process == kNoProcess) {
        return true;
    }
    return ::WaitForSingleObject(reinterpret_cast<HANDLE>(process), 0) == WAIT_OBJECT_0;
}

uint32_t ParentProcessId() {
    // Windows keeps no live parent link that a process could watch; the kernel client
    // watches the host through the windows that send it requests instead.
    return 0;
}

void DetachStandardStreams() {
    // The kernel client runs in a console of its own on Windows, so it holds nothing of
    // the host's; there is nothing to detach.
}

std::string OwnCommandLine() {
    // The same text the C runtime splits into the program's narrow arguments.
    const char* text = ::GetCommandLineA();
    return text != nullptr ? std::string(text) : std::string();
}

bool IsAbsoluteFolder(const std::string& path) {
    // A drive and a root (C:\...), or a share (\\server\share\...); a path relative to a
    // drive's current folder (C:folder) or to the current drive's root (\folder) is not
    // absolute.
    const bool drive = path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
    const bool share = path.size() >= 3 && (path[0] == '\\' || path[0] == '/') &&
                       (path[1] == '\\' || path[1] == '/');
    if (!(drive || share) || path.find('\0') != std::string::npos) {
        return false;
    }
    const DWORD attributes = ::GetFileAttributesW(win32::WidePath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool GetCurrentDirectory(std::string& directory) {
    // The first call tells the size including the terminating zero; the directory may
    // change between the calls, so a second answer that does not fit is asked again. The
    // text is UTF-8, as every path of the library on Windows.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD needed = ::GetCurrentDirectoryW(0, nullptr);
        if (needed == 0) {
            return KQ_WIN32_FAILED("GetCurrentDirectoryW");
        }
        std::wstring buffer(needed, L'\0');
        const DWORD length = ::GetCurrentDirectoryW(needed, buffer.data());
        if (length == 0) {
            return KQ_WIN32_FAILED("GetCurrentDirectoryW");
        }
        if (length < needed) {
            buffer.resize(length);
            directory = win32::Utf8Path(buffer);
            return true;
        }
    }
    return win32::LogError("GetCurrentDirectoryW", ERROR_INSUFFICIENT_BUFFER, __LINE__);
}

void StopProcessServices() {
    // Every child still running is terminated, so that no process of the library outlives
    // its unload unseen; the wait is short, since termination cannot be refused.
    constexpr DWORD kExitWaitMs = 5000;
    Children& children = TheChildren();
    // When the process is ending, a thread that Windows ended in the middle of a launch
    // may hold the lock for ever; the children are then left to the system.
    std::unique_lock<std::mutex> guard(children.mutex, std::defer_lock);
    if (IsProcessEnding()) {
        if (!guard.try_lock()) {
            return;
        }
    } else {
        guard.lock();
    }
    for (const auto& [pid, process] : children.handles) {
        if (!HasEnded(process)) {
            if (!::TerminateProcess(process, 0)) {
                KQ_WIN32_FAILED("TerminateProcess");
            }
            ::WaitForSingleObject(process, kExitWaitMs);
        }
        ::CloseHandle(process);
    }
    children.handles.clear();
}

} // namespace kqplatform
