// The process seam on POSIX systems (twin: platform/win32/KQProcessWin32.cpp).
//
// Launching uses posix_spawn: no shell is involved, the executable is named by its path
// and the values travel as separate arguments, so no character in a title or a directory
// can change what runs. The child starts in a new session, with every descriptor above the
// standard three closed, the default signal dispositions and an empty signal mask.
//
// Reaping. The library runs inside someone else's process, so it must neither install a
// signal handler (SIGCHLD belongs to the host) nor leave zombies behind in a host that runs
// for days. Right after the spawn the seam opens a pidfd for the child: the child is ours
// and not yet reaped, so its id cannot have been reused in between. One helper thread,
// started with the first launch and with every signal blocked, sleeps in poll() on those
// pidfds and an eventfd; when a child ends its pidfd becomes readable and the thread reaps
// exactly that child with waitid(WNOHANG). It never calls waitpid(-1), so children the
// host started itself are left to the host. If the host ignores SIGCHLD or reaps our child
// itself, waitid answers ECHILD and the entry is simply dropped.
//
// Terminating goes through a pidfd as well: the reaper's own for our children, pidfd_open
// for a process found through its window. A pidfd names one process, never a later process
// that happens to get the same id, so a kill can never hit an unrelated process. The
// handle a launch hands out costs no descriptor of its own: it names the child in the
// reaper's table, and once the child has been reaped (its id free for reuse) it names
// nothing and terminates nothing. So a running client costs the host one descriptor here.
#include "platform/KQProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/KQLog.h"
#include "platform/KQNeverDestroyed.h"
#include "platform/posix/KQSyscalls.h"

namespace kqplatform {
namespace {

// Writes the failed call, its error number and where it happened; a failure that repeats
// (descriptors run out, and every launch fails alike) at most once a minute, with the
// number of repeats.
void LogFailure(const char* call, int error, int line) {
    char text[200];
    std::snprintf(text, sizeof text, "\t%s failed: error %d (%s) at KQProcessPosix.cpp:%d", call,
                  error, std::strerror(error), line);
    KQLogRepeated(text, text);
}

// The children this seam started and has not reaped yet, with their pidfds (-1 when the
// kernel offered none), and the helper thread that reaps them.
struct Reaper {
    std::mutex mutex;
    std::map<pid_t, int> children;
    std::thread thread;
    int wakeFd = -1;
    bool stopping = false;
};

// The handle of a launched child: a value below kNoProcess, never a descriptor.
constexpr ProcessHandle kFirstChildToken = kNoProcess - 1;

ProcessHandle ChildToken(pid_t pid) {
    return kFirstChildToken - static_cast<ProcessHandle>(pid);
}

bool IsChildToken(ProcessHandle handle) {
    return handle <= kFirstChildToken;
}

pid_t ChildOfToken(ProcessHandle handle) {
    return static_cast<pid_t>(kFirstChildToken - handle);
}

Reaper& TheReaper() {
    // Never destroyed: StopProcessServices ends the thread before the library goes away,
    // and a static destructor running at exit must not find a joinable thread.
    static KQNeverDestroyed<Reaper> reaper;
    return reaper.Get();
}

// The pidfd calls are made through syscall(2): the C library's wrappers are missing from
// older versions, and one of them shipped a header without C linkage.
int PidfdOpen(pid_t pid) {
    return kqsys::SysPidfdOpen(static_cast<int>(pid));
}

int PidfdKill(int pidfd) {
    return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0u));
}

void Wake(Reaper& r) {
    if (r.wakeFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(r.wakeFd, &one, sizeof one);
    }
}

// Reaps the child if it has ended; true when it is gone (reaped here or by someone else).
// Called with the mutex held.
bool ReapIfEnded(pid_t pid) {
    siginfo_t info{};
    for (;;) {
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG) == 0) {
            return info.si_pid != 0;
        }
        if (errno != EINTR) {
            return true; // ECHILD: the host reaped it or ignores SIGCHLD.
        }
    }
}

void ReaperLoop(Reaper& r) {
    std::vector<pollfd> fds;
    std::vector<pid_t> pids;
    for (;;) {
        bool polling = false;
        {
            std::lock_guard<std::mutex> guard(r.mutex);
            if (r.stopping) {
                return;
            }
            fds.assign(1, pollfd{r.wakeFd, POLLIN, 0});
            pids.assign(1, 0);
            for (const auto& [pid, pidfd] : r.children) {
                if (pidfd >= 0) {
                    fds.push_back(pollfd{pidfd, POLLIN, 0});
                    pids.push_back(pid);
                } else {
                    polling = true;
                }
            }
        }
        // Children without a pidfd (a kernel without pidfds) are looked at once a second.
        const int ready = poll(fds.data(), fds.size(), polling ? 1000 : -1);
        if (ready < 0 && errno != EINTR) {
            LogFailure("poll", errno, __LINE__);
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        if ((fds[0].revents & POLLIN) != 0) {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = read(r.wakeFd, &count, sizeof count);
        }
        std::lock_guard<std::mutex> guard(r.mutex);
        for (size_t i = 1; i < fds.size(); ++i) {
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            auto it = r.children.find(pids[i]);
            if (it != r.children.end() && ReapIfEnded(it->first)) {
                close(it->second);
                r.children.erase(it);
            }
        }
        if (polling) {
            for (auto it = r.children.begin(); it != r.children.end();) {
                if (it->second < 0 && ReapIfEnded(it->first)) {
                    it = r.children.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }
}

// Starts the helper thread when it is not running. Called with the mutex held.
void EnsureReaper(Reaper& r) {
    if (r.thread.joinable()) {
        return;
    }
    if (r.wakeFd < 0) {
        r.wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (r.wakeFd < 0) {
            LogFailure("eventfd", errno, __LINE__);
            return;
        }
    }
    r.stopping = false;
    // The thread is born with every signal blocked, so that no signal meant for the host
    // is ever handled on it.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    try {
        r.thread = std::thread(ReaperLoop, std::ref(r));
    } catch (const std::exception&) {
        LogFailure("std::thread", EAGAIN, __LINE__);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// The environment of the program: the host's, with the window namespace variable set to
// the launch's namespace, or left out for the default one. Empty when the host's own
// environment serves unchanged (the default namespace, and no such variable in it).
std::vector<std::string> ProgramEnvironment(const ProcessLaunch& launch) {
    const std::string prefix = std::string(kWindowNamespaceVariable) + "=";
    bool present = false;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        present = present || std::strncmp(*entry, prefix.c_str(), prefix.size()) == 0;
    }
    std::vector<std::string> values;
    if (!present && launch.windowNamespace.empty()) {
        return values;
    }
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0) {
            values.emplace_back(*entry);
        }
    }
    if (!launch.windowNamespace.empty()) {
        values.push_back(prefix + launch.windowNamespace);
    }
    return values;
}

// Starts the program; 0 or the error number, as posix_spawn answers.
int Spawn(const ProcessLaunch& launch, pid_t& pid) {
    std::vector<std::string> values;
    values.reserve(launch.arguments.size() + 1);
    values.push_back(launch.executable);
    values.insert(values.end(), launch.arguments.begin(), launch.arguments.end());
    std::vector<char*> argv;
    argv.reserve(values.size() + 1);
    for (std::string& value : values) {
        argv.push_back(value.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    int error = posix_spawn_file_actions_init(&actions);
    if (error != 0) {
        return error;
    }
    error = posix_spawnattr_init(&attributes);
    if (error != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return error;
    }
    // Nothing the host has open (sockets, files, pipes) reaches the client.
    error = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (error == 0 && !launch.workingDirectory.empty()) {
        error = posix_spawn_file_actions_addchdir_np(&actions, launch.workingDirectory.c_str());
    }
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    if (error == 0) {
        error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                                          POSIX_SPAWN_SETSIGDEF);
    }
    if (error == 0) {
        error = posix_spawnattr_setsigmask(&attributes, &none);
    }
    if (error == 0) {
        error = posix_spawnattr_setsigdefault(&attributes, &all);
    }
    std::vector<std::string> environment = ProgramEnvironment(launch);
    std::vector<char*> envp;
    if (!environment.empty()) {
        envp.reserve(environment.size() + 1);
        for (std::string& value : environment) {
            envp.push_back(value.data());
        }
        envp.push_back(nullptr);
    }
    if (error == 0) {
        error = kqsys::SysSpawn(&pid, launch.executable.c_str(), &actions, &attributes, argv.data(),
                                envp.empty() ? environ : envp.data());
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error;
}

} // namespace

uint32_t LaunchProcess(const ProcessLaunch& launch, ProcessHandle* handle) {
    if (handle != nullptr) {
        *handle = kNoProcess;
    }
    // The spawn and the pidfd are made without the reaper's lock: posix_spawn is safe to
    // call from several threads at once and inherits only the standard three descriptors,
    // so launches of different channels overlap instead of waiting for each other's
    // program to be started. The reaper reaps only the children in its table, and this one
    // enters it below, so nothing can reap it (and free its id) before its pidfd is open.
    Reaper& r = TheReaper();
    pid_t pid = 0;
    const int error = Spawn(launch, pid);
    if (error != 0) {
        LogFailure("posix_spawn", error, __LINE__);
        return 0;
    }
    int pidfd = PidfdOpen(pid);
    bool kept = true;
    if (pidfd < 0) {
        // ENOSYS: a kernel without pidfds; the child is then looked at once a second.
        // Any other failure (descriptors or memory run out) leaves the launch without the
        // means to end the process safely later, so the launch fails and the process goes.
        const int error = errno;
        LogFailure("pidfd_open", error, __LINE__);
        kept = error == ENOSYS;
    }
    if (!kept) {
        // Not reaped yet, so the id still names this child and nothing else.
        kill(pid, SIGKILL);
        siginfo_t info{};
        while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED) != 0 && errno == EINTR) {
        }
        if (pidfd >= 0) {
            close(pidfd);
        }
        KQLogLine("\tEnded process %d again: the launch could not be completed.",
                  static_cast<int>(pid));
        return 0;
    }
    std::lock_guard<std::mutex> guard(r.mutex);
    r.children[pid] = pidfd;
    if (handle != nullptr) {
        *handle = ChildToken(pid);
    }
    EnsureReaper(r);
    Wake(r);
    return static_cast<uint32_t>(pid);
}

ProcessHandle OpenProcessForTerminate(uint32_t pid) {
    if (pid == 0 || pid > static_cast<uint32_t>(INT32_MAX)) {
        return kNoProcess;
    }
    {
        Reaper& r = TheReaper();
        std::lock_guard<std::mutex> guard(r.mutex);
        auto it = r.children.find(static_cast<pid_t>(pid));
        if (it != r.children.end() && it->second >= 0) {
            const int copy = fcntl(it->second, F_DUPFD_CLOEXEC, 0);
            if (copy < 0) {
                LogFailure("fcntl(F_DUPFD_CLOEXEC)", errno, __LINE__);
                return kNoProcess;
            }
            return copy;
        }
    }
    // Not one of ours (a client adopted through its window): open it by id.
    const int pidfd = PidfdOpen(static_cast<pid_t>(pid));
    if (pidfd < 0) {
        return kNoProcess;
    }
    return pidfd;
}

bool TerminateProcess(ProcessHandle process, uint32_t /*exitCode*/) {
    if (IsChildToken(process)) {
        Reaper& r = TheReaper();
        std::lock_guard<std::mutex> guard(r.mutex);
        auto it = r.children.find(ChildOfToken(process));
        if (it == r.children.end()) {
            return true; // reaped: it has ended, and its id may name another process now
        }
        // Not reaped yet, so its pidfd, or else its id, names this child alone.
        const int result = it->second >= 0 ? PidfdKill(it->second) : kill(it->first, SIGKILL);
        if (result == 0 || errno == ESRCH) {
            return true;
        }
        LogFailure("pidfd_send_signal", errno, __LINE__);
        return false;
    }
    if (process < 0) {
        return false;
    }
    if (PidfdKill(static_cast<int>(process)) == 0) {
        return true;
    }
    // A process that has ended already has nothing left to terminate.
    if (errno == ESRCH) {
        return true;
    }
    LogFailure("pidfd_send_signal", errno, __LINE__);
    return false;
}

void CloseProcessHandle(ProcessHandle process) {
    // A launched child's handle holds nothing to close.
    if (process >= 0) {
        close(static_cast<int>(process));
    }
}

void RaiseDescriptorLimit() {
    static std::once_flag once;
    std::call_once(once, [] {
        rlimit limit{};
        if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
            LogFailure("getrlimit", errno, __LINE__);
            return;
        }
        if (limit.rlim_cur >= limit.rlim_max) {
            return;
        }
        const unsigned long long before = limit.rlim_cur;
        limit.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            LogFailure("setrlimit", errno, __LINE__);
            return;
        }
        KQLogLine("Raised the limit of open descriptors from %llu to %llu.", before,
                  static_cast<unsigned long long>(limit.rlim_max));
    });
}

ProcessHandle OpenProcessForWatch(uint32_t pid) {
    if (pid == 0 || pid > static_cast<uint32_t>(INT32_MAX)) {
        return kNoProcess;
    }
    const int pidfd = PidfdOpen(static_cast<pid_t>(pid));
    return pidfd >= 0 ? pidfd : kNoProcess;
}

bool HasProcessEnded(ProcessHandle process) {
    if (process < 0) {
        return true;
    }
    // A pidfd becomes readable when its process ends (also while it is not yet reaped).
    pollfd polled{static_cast<int>(process), POLLIN, 0};
    int ready = 0;
    while ((ready = poll(&polled, 1, 0)) < 0 && errno == EINTR) {
    }
    return ready > 0;
}

uint32_t ParentProcessId() {
    return static_cast<uint32_t>(getppid());
}

void DetachStandardStreams() {
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) {
        LogFailure("open(/dev/null)", errno, __LINE__);
        return;
    }
    for (int stream = 0; stream <= 2; ++stream) {
        while (dup2(null, stream) < 0 && errno == EINTR) {
        }
    }
    close(null);
}

std::string OwnCommandLine() {
    return {};
}

bool IsAbsoluteFolder(const std::string& path) {
    struct stat status {};
    return !path.empty() && path.front() == '/' && path.find('\0') == std::string::npos &&
           stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool GetCurrentDirectory(std::string& directory) {
    std::vector<char> buffer(4096);
    for (;;) {
        if (getcwd(buffer.data(), buffer.size()) != nullptr) {
            directory = buffer.data();
            return true;
        }
        if (errno != ERANGE || buffer.size() >= (1u << 20)) {
            LogFailure("getcwd", errno, __LINE__);
            return false;
        }
        buffer.resize(buffer.size() * 2);
    }
}

void StopProcessServices() {
    Reaper& r = TheReaper();
    std::thread thread;
    {
        std::lock_guard<std::mutex> guard(r.mutex);
        r.stopping = true;
        Wake(r);
        thread = std::move(r.thread);
    }
    if (thread.joinable()) {
        thread.join();
    }
    std::lock_guard<std::mutex> guard(r.mutex);
    // Once the thread is gone nobody would reap what still runs, so every remaining child
    // is terminated and reaped here; waiting is short, since SIGKILL cannot be refused.
    for (const auto& [pid, pidfd] : r.children) {
        if (pidfd >= 0) {
            PidfdKill(pidfd);
        } else {
            kill(pid, SIGKILL);
        }
        siginfo_t info{};
        while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED) != 0 && errno == EINTR) {
        }
        if (pidfd >= 0) {
            close(pidfd);
        }
    }
    r.children.clear();
    if (r.wakeFd >= 0) {
        close(r.wakeFd);
        r.wakeFd = -1;
    }
    r.stopping = false;
}

} // namespace kqplatform
