// The fixed waits and limits of the client registry, in one place. The shipped library
// always uses the defaults below and reads no configuration; only the unit tests, which
// link the registry directly, shorten them, so that a test of a twenty-minute time-out
// or a one-hour idle limit runs in seconds. No export offers this.
#pragma once

#include <chrono>
#include <string>

struct KQTimings {
    // The request cycle: a result poll every 60 ms, at most 20000 polls.
    std::chrono::milliseconds resultPollStep{60};
    int resultPollLimit = 20000;
    // The window search after a launch: 5 looks, 200 ms apart.
    std::chrono::milliseconds windowSearchStep{200};
    int windowSearchTries = 5;
    // After those looks, a client that has shown a window of its own but not yet its
    // dispatch window is still looked for, the same step apart, until this much time has
    // passed since the launch.
    std::chrono::milliseconds windowSearchSlowLimit{20000};
    // The pause between asking a window to close and killing its process.
    std::chrono::milliseconds killDelay{200};
    // The step of the wait for a record's lock before the record is destroyed.
    std::chrono::milliseconds lockRetryStep{50};
    // The cleanup timer's period and the idle limit, in seconds.
    double cleanupPeriodSeconds = 600.0;
    double idleLimitSeconds = 3630.0;
    // The directory of the kernel client program, ending in a path separator; empty means
    // the directory of the library's own module.
    std::string clientDirectory;
};

// The process-wide timings. Tests change them before they make the registry.
KQTimings& KQClientTimings();
