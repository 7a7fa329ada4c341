// Bounded work in a forked copy of the process (twin: platform/win32/KQChildProcessWin32.cpp).
//
// The child runs the work, writes its answer into a pipe and leaves with _exit, so that
// nothing of the parent's (atexit handlers, static destructors, buffered streams, the leak
// checker of sanitizer builds) runs twice. The parent reads the pipe until it closes or
// the bound passes, then ends the child with SIGKILL if it still runs and reaps exactly
// that child, so that no zombie and no process is left behind.
#include "platform/KQChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/KQLog.h"

namespace kqplatform {
namespace {

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

void LogFailure(const char* call, int error) {
    char text[160];
    std::snprintf(text, sizeof text, "\t%s failed: error %d (%s) in KQChildProcessPosix.cpp", call,
                  error, std::strerror(error));
    KQLogRepeated(text, text);
}

} // namespace

ChildOutcome RunInChildProcess(const std::function<std::string()>& work, double seconds,
                               std::string& output) {
    output.clear();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        LogFailure("pipe2", errno);
        return ChildOutcome::Failed;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        LogFailure("fork", errno);
        close(fds[0]);
        close(fds[1]);
        return ChildOutcome::Failed;
    }
    if (pid == 0) {
        close(fds[0]);
        int code = 0;
        try {
            const std::string answer = work();
            code = WriteAll(fds[1], answer.data(), answer.size()) ? 0 : 1;
        } catch (...) {
            code = 2;
        }
        _exit(code);
    }
    close(fds[1]);
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(seconds > 0 ? seconds : 0));
    bool timedOut = false;
    char buffer[65536];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd ready{fds[0], POLLIN, 0};
        const int polled =
            poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (polled < 0 && errno != EINTR) {
            LogFailure("poll", errno);
            timedOut = true; // ended below like a late child
            break;
        }
        if (polled <= 0) {
            continue;
        }
        const ssize_t got = read(fds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break; // the child closed its end: it has finished
        }
        output.append(buffer, static_cast<size_t>(got));
    }
    close(fds[0]);
    if (timedOut) {
        kill(pid, SIGKILL);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timedOut) {
        output.clear();
        return ChildOutcome::TimedOut;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        output.clear();
        return ChildOutcome::Failed;
    }
    return ChildOutcome::Finished;
}

} // namespace kqplatform
