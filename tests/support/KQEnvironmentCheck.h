// A check in a global test environment's set-up. GoogleTest runs no test after a failure
// there and reports every test as skipped, which a test run counts as passed; the program
// ends with a failure instead, naming what was missing.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace kqtest {

inline void RequireForEveryTest(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "test environment: %s\n", what);
        std::fflush(stderr);
        std::_Exit(1);
    }
}

} // namespace kqtest
