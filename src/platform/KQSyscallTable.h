// The generic half of the system-call table, the same on every system: its rows (a name,
// the default function, the function in use and an armed failure each), the lookups by id
// and by name, replacing a row's function, and arming a row to fail at its N-th call from
// now, once or (sticky) at that call and every later one. platform/posix/KQSyscalls.cpp
// and platform/win32/KQSyscalls.cpp each hold one table of their own calls, and set the
// error number of a failing call the way their system does (errno, SetLastError). One
// count of armed rows lets an unarmed table cost a single load per call.
#pragma once

#include <atomic>
#include <cstring>

namespace kqsys {

// The common type under which the table stores every function; each wrapper converts back
// to the row's own type.
using AnyFunction = void (*)();

// A row's default in the table's common type. The table stores this function rather than
// the converted pointer, because a conversion between function types is not a constant
// expression, and the table must be complete before any static initializer of the library
// runs: the library's load work runs from one of them.
template <auto F> AnyFunction AsAny() {
    return reinterpret_cast<AnyFunction>(F);
}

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

// One row: `Error` is the system's error number type.
template <class Error> struct SyscallRow {
    const char* name = nullptr;
    AnyFunction (*defaultFunction)() = nullptr;
    // The function in use; null while it is the default.
    std::atomic<AnyFunction> current;
    SyscallFailure failure;
    std::atomic<Error> error;
};

// The table of `Count` rows, one per id of the system's SyscallId, in the same order. An
// aggregate, so that a table of constant rows is complete before any static initializer.
template <class Error, int Count> struct SyscallTable {
    SyscallRow<Error> rows[Count];
    // Armed rows are rare, so calls test this before touching a row's counter.
    std::atomic<int> armedCount{0};

    static bool Valid(int id) { return id >= 0 && id < Count; }

    // The row's name, or null for an id out of range.
    const char* Name(int id) const { return Valid(id) ? rows[id].name : nullptr; }

    // The id of the row with the given name, or Count when none has it.
    int Find(const char* name) const {
        for (int i = 0; name != nullptr && i < Count; ++i) {
            if (std::strcmp(rows[i].name, name) == 0) {
                return i;
            }
        }
        return Count;
    }

    // The function in use; the caller has checked the id.
    AnyFunction InUse(int id) const {
        const AnyFunction function = rows[id].current.load(std::memory_order_acquire);
        return function != nullptr ? function : rows[id].defaultFunction();
    }

    template <class Fn> Fn Current(int id) const { return reinterpret_cast<Fn>(InUse(id)); }

    // Replaces the function of a row; null puts the default back.
    void Set(int id, AnyFunction function) {
        if (Valid(id)) {
            rows[id].current.store(function, std::memory_order_release);
        }
    }

    AnyFunction Get(int id) const { return Valid(id) ? InUse(id) : nullptr; }

    void Arm(int id, long nth, Error error, bool sticky) {
        if (!Valid(id)) {
            return;
        }
        rows[id].error.store(error);
        rows[id].failure.Arm(nth, sticky, armedCount);
    }

    // Disarms every row and puts every default function back.
    void Reset() {
        for (int i = 0; i < Count; ++i) {
            Arm(i, 0, Error{}, false);
            Set(i, nullptr);
        }
    }

    // Counts the call; true (with `error` set to the armed error number) when it is to
    // fail.
    bool ShouldFail(int id, Error& error) {
        if (armedCount.load(std::memory_order_relaxed) == 0 || !Valid(id)) {
            return false;
        }
        if (!rows[id].failure.Take(armedCount)) {
            return false;
        }
        error = rows[id].error.load();
        return true;
    }
};

} // namespace kqsys
