// Short time limits of the Linux window layer for its tests, so that a test of a deadline
// waits out a few seconds instead of the shipped ones.
//
// A test program calls ShortenWindowLimits() during static initialisation, before any
// window is made. It also puts the limits into the environment, which every peer program
// the test starts inherits; a peer program calls TakeWindowLimitsFromEnvironment() before
// it makes a window, so that both ends of a test keep the same limits. The limits stay long enough
// that a loaded machine trips none of them where a test expects no trip: a live peer writes a frame
// and answers a query within milliseconds.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/posix/window/KQWindowLimits.h"

namespace kqtest {

// The variable that carries the limits to the peer programs: "<frame>,<query>,<first>" in
// seconds.
constexpr const char* kWindowLimitsVariable = "KQ_TEST_WINDOW_LIMITS";

// Takes the limits from the environment when it names them; false when it does not.
inline bool TakeWindowLimitsFromEnvironment() {
    const char* text = std::getenv(kWindowLimitsVariable);
    int frame = 0;
    int query = 0;
    int first = 0;
    if (text == nullptr || std::sscanf(text, "%d,%d,%d", &frame, &query, &first) != 3 ||
        frame <= 0 || query <= 0 || first <= 0) {
        return false;
    }
    kqplatform::KQWindowLimits& limits = kqplatform::WindowLimits();
    limits.frameDeadline = std::chrono::seconds(frame);
    limits.queryReply = std::chrono::seconds(query);
    limits.firstFrame = std::chrono::seconds(first);
    return true;
}

// Shortens this process's limits (4 s each, the idle limit of query connections as it is)
// and hands them on to the peers it starts; answers the limits in force.
inline const kqplatform::KQWindowLimits& ShortenWindowLimits() {
    ::setenv(kWindowLimitsVariable, "4,4,4", 1);
    (void)TakeWindowLimitsFromEnvironment();
    return kqplatform::WindowLimits();
}

} // namespace kqtest
