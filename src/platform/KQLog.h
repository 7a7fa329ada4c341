// The process logger and the printf-style line writer every layer logs through.
#pragma once

#include "platform/zPCommonBase.h"

// The process-wide logger, or null before it is made and after it is gone.
zPLogger* KQProcessLogger();
void KQSetProcessLogger(zPLogger* logger);

// Formats a line printf-style and writes it through the process logger with both flags
// true. When the text cannot be made an empty line is written instead. Never throws.
void KQLogLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes a ready text as one line.
void KQLogText(const std::string& text);
