// The process logger pointer and the line writer every layer logs through.
#include "platform/KQLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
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

} // namespace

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
