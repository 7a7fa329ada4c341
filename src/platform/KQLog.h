// The process logger and the printf-style line writer every layer logs through.
#pragma once

#include <string>

#include "platform/zPCommonBase.h"

// The process-wide logger, or null before it is made and after it is gone.
zPLogger* KQProcessLogger();
void KQSetProcessLogger(zPLogger* logger);

// Formats a line printf-style and writes it through the process logger with both flags
// true. When the text cannot be made an empty line is written instead. Never throws.
void KQLogLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes a ready text as one line.
void KQLogText(const std::string& text);

// Writes a line that a failure may repeat many times a second (a resource that has run
// out): the first line of a key is written at once, later ones of the same key at most
// once a minute, each with the number of lines left out since the last one written
// (" (repeated N times since)"). `now` is the monotonic time in milliseconds; the
// overload without it reads the clock. Keys are texts such as a call and its error.
void KQLogRepeated(const std::string& key, const std::string& text);
void KQLogRepeatedAt(const std::string& key, const std::string& text, long long nowMs);

// An observer sees the text of every line written through KQLogLine and KQLogText, exactly
// as given (before the time stamp is added), whether or not a process logger is set. It is
// called under a lock of its own, so it must not log itself. Tests use it through
// tests/support/KQLogCapture.h to assert exact log lines.
struct KQLogObserver {
    void (*function)(void* context, const std::string& text) = nullptr;
    void* context = nullptr;
};
// Installs an observer (a null function removes it) and answers the one it replaces. Once
// it returns, the replaced observer is not called any more.
KQLogObserver KQSetLogObserver(KQLogObserver observer);
