// A test fixture that records the text of every line written through the process logger
// (KQLogLine / KQLogText), so tests can assert exact log lines.
//
//   KQLogCapture capture;
//   ... code under test ...
//   EXPECT_TRUE(capture.Contains("S-Push In"));
//   EXPECT_EQ(capture.Count("C-Pop In: Found"), 1u);   // exact line, not a prefix
//   EXPECT_TRUE(capture.WaitFor("Step out: ...\n", std::chrono::seconds(10)));
//
// The recorded text is the line exactly as it was given to the logger: with its leading
// tabs and its trailing "\n" where the line has one, without time stamp or thread id.
// Lines from every thread are recorded. While a capture lives, a capture made before it
// keeps recording too, and it is put back when the newer one ends.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "platform/KQLog.h"

class KQLogCapture {
public:
    KQLogCapture() { previous_ = KQSetLogObserver(KQLogObserver{&KQLogCapture::Record, this}); }
    ~KQLogCapture() { KQSetLogObserver(previous_); }
    KQLogCapture(const KQLogCapture&) = delete;
    KQLogCapture& operator=(const KQLogCapture&) = delete;

    // Every line recorded so far, in the order they were written.
    std::vector<std::string> Lines() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return lines_;
    }

    // How many recorded lines equal the text exactly.
    std::size_t Count(const std::string& line) const {
        std::lock_guard<std::mutex> guard(mutex_);
        return static_cast<std::size_t>(std::count(lines_.begin(), lines_.end(), line));
    }
    bool Contains(const std::string& line) const { return Count(line) > 0; }

    // How many recorded lines begin with the text.
    std::size_t CountPrefix(const std::string& prefix) const {
        std::lock_guard<std::mutex> guard(mutex_);
        return static_cast<std::size_t>(
            std::count_if(lines_.begin(), lines_.end(), [&](const std::string& line) {
                return line.compare(0, prefix.size(), prefix) == 0;
            }));
    }

    // Waits until a line equal to the text has been recorded `times` times in all, or the
    // time is up; answers whether it was.
    bool WaitFor(const std::string& line, std::chrono::milliseconds timeout,
                 std::size_t times = 1) const {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            return static_cast<std::size_t>(std::count(lines_.begin(), lines_.end(), line)) >=
                   times;
        });
    }

    void Clear() {
        std::lock_guard<std::mutex> guard(mutex_);
        lines_.clear();
    }

private:
    static void Record(void* context, const std::string& text) {
        auto* self = static_cast<KQLogCapture*>(context);
        {
            std::lock_guard<std::mutex> guard(self->mutex_);
            self->lines_.push_back(text);
        }
        self->changed_.notify_all();
        if (self->previous_.function != nullptr) {
            self->previous_.function(self->previous_.context, text);
        }
    }

    KQLogObserver previous_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> lines_;
};
