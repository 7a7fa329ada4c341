// The common base layer: line logger, string conversions, module directory and the
// modeling length tolerance. Every log line of the system goes through zPLogger.
#pragma once

#include <string>
#include <vector>

#include "KQWebKernelServer/KQTypes.h"

class zPLogger {
public:
    // One process-wide logger is made at load ("L-KQWebKernelServer" in the library,
    // the program's own name in the kernel client). The flags are kept for callers that
    // pass them; they do not change where lines go.
    zPLogger(const std::string& name, bool flagA, bool flagB);
    ~zPLogger();
    zPLogger(const zPLogger&) = delete;
    zPLogger& operator=(const zPLogger&) = delete;

    // Writes one line. Never throws, never blocks on a log that cannot be written.
    bool WriteLine(const std::string& text, bool flagA, bool flagB);

    // The file this logger writes to (empty when none could be opened).
    std::string FilePath() const;

private:
    struct Impl;
    Impl* impl_;
};

class zPStringConverter {
public:
    static std::vector<std::string> Split(const std::string& text, char separator);
    static std::string& Trim(std::string& text);
    // 16-bit code units to UTF-8.
    static std::string WString2String(const std::u16string& text);
};

class zPPahHelper {
public:
    // The directory of the loaded module whose file name is given, ending in a path
    // separator; on Linux the directory of the shared object that holds this code.
    static std::string GetExeDirectory(const std::string& moduleFileName);
};

class zPcbGeoAccuracy {
public:
    static bool EqualLengths(double a, double b);
};
