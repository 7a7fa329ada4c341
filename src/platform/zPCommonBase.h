// The common base layer: line logger, string conversions, module directory and the
// modeling length tolerance. Every log line of the system goes through zPLogger.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KQWebKernelServer/classes/KQTypes.h"

class zPLogger {
public:
    // One process-wide logger is made at load ("L-KQWebKernelServer" in the library,
    // the program's own name in the kernel client). The flags are kept for callers that
    // pass them; they do not change where lines go.
    // Lines go to "<module directory>/logs/<name>.log", rotated by size into
    // "<name>.log.1" ... "<name>.log.4". The file is held under a lock for the logger's
    // life; while another process (or logger) holds it, the next free of
    // "<name>-2.log" ... "<name>-16.log" is used, and when all are held "<name>_<pid>.log".
    zPLogger(const std::string& name, bool flagA, bool flagB);

    // How a logger shares its file with other processes of the same name.
    enum class Sharing {
        // The file is held for the logger's life, as described above.
        kExclusive,
        // Every process appends to the one file "<name>.log", each line carrying the
        // process id beside the thread id ("[pid/tid]"); whichever process finds it full
        // rotates it, under the lock file "<name>.lock", into the same ".log.1" ... ".log.4"
        // as an exclusive logger. The kernel client programs log this way, so that however
        // many of them run and start, their logs take a fixed set of files.
        kShared,
    };
    // The logger of the module directory's "logs" folder with the given sharing.
    zPLogger(const std::string& name, Sharing sharing);
    // The same in a chosen directory (ending in a separator) with a chosen rotation size and
    // number of rotated files kept: for tests and tools, never used by the system itself.
    zPLogger(const std::string& name, const std::string& directory, std::uint64_t maxFileBytes,
             int keptFiles, Sharing sharing = Sharing::kExclusive);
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
    // The pieces between separators: "a,,b," gives "a", "", "b", "". An empty text gives no
    // piece at all.
    static std::vector<std::string> Split(const std::string& text, char separator);
    // Removes leading and trailing white space (space, tab, CR, LF, FF, VT) in place.
    static std::string& Trim(std::string& text);
    // 16-bit code units to UTF-8. A surrogate without its partner becomes U+FFFD.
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
    // The absolute modeling tolerance of lengths, in model units.
    static constexpr double kLengthTolerance = 1e-6;

    // True when the two lengths differ by no more than the tolerance. Not-a-number values
    // are equal to nothing; infinities only to themselves.
    static bool EqualLengths(double a, double b);
};
