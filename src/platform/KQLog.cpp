// The process logger pointer and the line writer every layer logs through.
#include "platform/KQLog.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <unordered_map>

namespace {

std::atomic<zPLogger*> gProcessLogger{nullptr};

// The observer is read on every line, so a flag keeps the lock off the path of lines that
// no one observes.
std::atomic<bool> gObserved{false};
std::mutex gObserverMutex;
KQLogObserver gObserver;

void Notify(const std::string& text) {
    if (!gObserved.load(std::memory_order_acquire)) {
        return;
    }
    std::lock_guard<std::mutex> guard(gObserverMutex);
    if (gObserver.function != nullptr) {
        gObserver.function(gObserver.context, text);
    }
}

// The lines of KQLogRepeated: when each key last wrote and how many it left out since.
struct Repeats {
    struct Entry {
        long long lastMs = 0;
        unsigned long long leftOut = 0;
    };
    std::mutex mutex;
    std::unordered_map<std::string, Entry> entries;
};
constexpr long long kRepeatIntervalMs = 60 * 1000;
// Keys are few (a call, an error and a place each); the table is emptied if ever it
// grows past this, which costs at most one extra line per key.
constexpr std::size_t kMaxRepeatKeys = 1024;

Repeats& TheRepeats() {
    // Never destroyed: the library's static destructors log at exit.
    static Repeats* repeats = new Repeats;
    return *repeats;
}

} // namespace

void KQLogRepeated(const std::string& key, const std::string& text) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    KQLogRepeatedAt(key, text, std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void KQLogRepeatedAt(const std::string& key, const std::string& text, long long nowMs) {
    std::string line;
    try {
        Repeats& repeats = TheRepeats();
        std::lock_guard<std::mutex> guard(repeats.mutex);
        if (repeats.entries.size() >= kMaxRepeatKeys && repeats.entries.count(key) == 0) {
            repeats.entries.clear();
        }
        auto [it, made] = repeats.entries.try_emplace(key);
        Repeats::Entry& entry = it->second;
        if (!made && nowMs - entry.lastMs < kRepeatIntervalMs) {
            ++entry.leftOut;
            return;
        }
        line = text;
        if (entry.leftOut > 0) {
            line += " (repeated " + std::to_string(entry.leftOut) + " times since)";
        }
        entry.lastMs = nowMs;
        entry.leftOut = 0;
    } catch (...) {
        return;
    }
    KQLogText(line);
}

zPLogger* KQProcessLogger() {
    return gProcessLogger.load(std::memory_order_acquire);
}

void KQSetProcessLogger(zPLogger* logger) {
    gProcessLogger.store(logger, std::memory_order_release);
}

KQLogObserver KQSetLogObserver(KQLogObserver observer) {
    std::lock_guard<std::mutex> guard(gObserverMutex);
    const KQLogObserver previous = gObserver;
    gObserver = observer;
    gObserved.store(observer.function != nullptr, std::memory_order_release);
    return previous;
}

void KQLogText(const std::string& text) {
    try {
        Notify(text);
        if (zPLogger* logger = KQProcessLogger()) {
            logger->WriteLine(text, true, true);
        }
    } catch (...) {
        // A log line never disturbs its caller.
    }
}

void KQLogLine(const char* format, ...) {
    // The text is made in a buffer of this call. A buffer kept per thread would save one
    // allocation per line (little beside the line's write), but a thread_local object with
    // a destructor is gone before the static destructors run at exit, which log too (the
    // library's unload does), and it keeps the loader from unloading the library.
    std::string text;
    bool made = false;
    if (format != nullptr) {
        try {
            text.resize(text.capacity() < 255 ? 255 : text.capacity());
            for (int attempt = 0; attempt < 2 && !made; ++attempt) {
                va_list args;
                va_start(args, format);
                const int n = std::vsnprintf(text.data(), text.size() + 1, format, args);
                va_end(args);
                if (n < 0) {
                    break;
                }
                if (static_cast<std::size_t>(n) <= text.size()) {
                    text.resize(static_cast<std::size_t>(n));
                    made = true;
                } else {
                    text.resize(static_cast<std::size_t>(n));
                }
            }
        } catch (...) {
            made = false;
        }
    }
    if (!made) {
        text.clear();
    }
    KQLogText(text);
}
