// Windows has no copy of a running process: the work runs in the calling process (twin:
// platform/posix/KQChildProcessPosix.cpp).
#include "platform/KQChildProcess.h"

#include <exception>

namespace kqplatform {

ChildOutcome RunInChildProcess(const std::function<std::string()>& work, double,
                               std::string& output) {
    try {
        output = work();
        return ChildOutcome::Finished;
    } catch (...) {
        return ChildOutcome::Failed;
    }
}

} // namespace kqplatform
