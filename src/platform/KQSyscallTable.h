// The armed failures of the system-call table, the same on every system: an entry can be
// made to fail at its N-th call from now, once or (sticky) at that call and every later
// one. The tables of platform/posix/KQSyscalls.cpp and platform/win32/KQSyscalls.cpp keep
// one of these per entry, and one count of armed entries so that an unarmed table costs
// a single load per call.
#pragma once

#include <atomic>

namespace kqsys {

struct SyscallFailure {
    // Calls left until the armed failure; 0 when the entry is not armed.
    std::atomic<long> countdown{0};
    std::atomic<bool> sticky{false};

    // Arms the entry to fail at its nth call from now (nth <= 0 disarms it), keeping the
    // table's count of armed entries in step.
    void Arm(long nth, bool failForGood, std::atomic<int>& armedCount) {
        sticky.store(failForGood);
        const long previous = countdown.exchange(nth > 0 ? nth : 0);
        if (previous == 0 && nth > 0) {
            armedCount.fetch_add(1);
        } else if (previous != 0 && nth <= 0) {
            armedCount.fetch_sub(1);
        }
    }

    // Counts one call; true when this call is the one that fails.
    bool Take(std::atomic<int>& armedCount) {
        long left = countdown.load();
        while (left > 0) {
            // A sticky entry stays at 1 once it is reached, so every later call fails too.
            const long next = (left == 1 && sticky.load()) ? 1 : left - 1;
            if (countdown.compare_exchange_weak(left, next)) {
                if (left != 1) {
                    return false;
                }
                if (next == 0) {
                    armedCount.fetch_sub(1);
                }
                return true;
            }
        }
        return false;
    }
};

} // namespace kqsys
