// Tests of bounded work in a forked copy of the process: its answer comes back whole, work
// that runs past its bound is ended there, and work that fails is told apart from both.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/KQChildProcess.h"

namespace {

using kqplatform::ChildOutcome;
using kqplatform::RunInChildProcess;

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(ChildProcessTest, AnAnswerComesBackWholeAndLateOrFailedWorkIsToldApart) {
    // An answer larger than a pipe holds at once.
    std::string output;
    const std::string large(1 << 20, 'k');
    EXPECT_EQ(RunInChildProcess([&] { return large + "end"; }, 60, output), ChildOutcome::Finished);
    EXPECT_EQ(output, large + "end");

    // Work that never ends is given up at its bound, and nothing of it comes back.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunInChildProcess(
                  [] {
                      for (;;) {
                          std::this_thread::sleep_for(std::chrono::seconds(1));
                      }
                      return std::string();
                  },
                  0.3, output),
              ChildOutcome::TimedOut);
    EXPECT_TRUE(output.empty());
    EXPECT_LT(SecondsSince(start), 10) << "the bound is 0.3 s";

    const struct {
        const char* what;
        std::string (*work)();
    } failures[] = {
        {"an exception", []() -> std::string { throw std::runtime_error("no"); }},
        {"an abnormal end", []() -> std::string { std::_Exit(3); }},
    };
    for (const auto& failure : failures) {
        EXPECT_EQ(RunInChildProcess(failure.work, 60, output), ChildOutcome::Failed)
            << failure.what;
        EXPECT_TRUE(output.empty()) << failure.what;
    }
}

} // namespace
