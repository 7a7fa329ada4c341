// The process logger pointer and the line writer every layer logs through.
#include "platform/KQLog.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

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

// The lines of KQLogRepeated: when each key last wrote and how many it left out since. A
// fixed table in the module's static storage, without any heap memory, so that neither
// the library's unload nor the end of the process leaves anything behind; keys are few (a
// call, an error and a place each), and when the table is full the key written longest
// ago gives way, which costs at most one extra line for it.
struct RepeatEntry {
    char key[192];
    long long lastMs;
    unsigned long long leftOut;
    bool used;
};
constexpr long long kRepeatIntervalMs = 60 * 1000;
constexpr std::size_t kRepeatKeys = 64;
std::mutex gRepeatMutex;
RepeatEntry gRepeats[kRepeatKeys];

} // namespace

void KQLogRepeated(const std::string& key, const std::string& text) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    KQLogRepeatedAt(key, text, std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void KQLogRepeatedAt(const std::string& key, const std::string& text, long long nowMs) {
    std::string line;
    try {
        std::lock_guard<std::mutex> guard(gRepeatMutex);
        const std::size_t length = std::min(key.size(), sizeof(RepeatEntry::key) - 1);
        RepeatEntry* entry = nullptr;
        RepeatEntry* oldest = &gRepeats[0];
        for (RepeatEntry& candidate : gRepeats) {
            if (candidate.used && std::strncmp(candidate.key, key.c_str(), length) == 0 &&
                candidate.key[length] == '\0') {
                entry = &candidate;
                break;
            }
            if (!candidate.used || (oldest->used && candidate.lastMs < oldest->lastMs)) {
                oldest = &candidate;
            }
        }
        if (entry != nullptr && nowMs - entry->lastMs < kRepeatIntervalMs) {
            ++entry->leftOut;
            return;
        }
        line = text;
        if (entry == nullptr) {
            entry = oldest;
            std::memcpy(entry->key, key.c_str(), length);
            entry->key[length] = '\0';
            entry->used = true;
            entry->leftOut = 0;
        }
        if (entry->leftOut > 0) {
            line += " (repeated " + std::to_string(entry->leftOut) + " times since)";
        }
        entry->lastMs = nowMs;
        entry->leftOut = 0;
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
