// Work that may not stop by itself, run where it can be stopped: in a copy of the calling
// process that is ended when its time is up, so that neither its memory nor its thread
// outlives the bound.
//
// Implemented in platform/posix/KQChildProcessPosix.cpp and
// platform/win32/KQChildProcessWin32.cpp.
#pragma once

#include <functional>
#include <string>

namespace kqplatform {

enum class ChildOutcome {
    Finished, // the work ran to its end; `output` holds what it answered
    TimedOut, // it was still running after the bound and was ended
    Failed,   // it could not be started or ended otherwise (a crash, an exception)
};

// Runs `work` in a copy of the calling process (POSIX: a fork, which holds only the
// calling thread) and hands back the bytes it answers. The copy is ended after `seconds`
// and reaped before this returns, which takes at most the bound and a few milliseconds.
// `work` must not rely on other threads of the process, nor log: it answers through its
// bytes only. Where a system has no such copy (Windows), the work runs in the calling
// process without a bound.
ChildOutcome RunInChildProcess(const std::function<std::string()>& work, double seconds,
                               std::string& output);

} // namespace kqplatform
