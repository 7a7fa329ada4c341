// The common base layer: the line logger, string conversions, module directory and the
// length tolerance. The operating-system calls sit behind platform/KQBaseSystem.h.
#include "platform/zPCommonBase.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <new>

#include "platform/KQBaseSystem.h"

namespace {

// A file grows to this size before it is rotated; with the rotated files kept this bounds
// what one logger can ever take on disk, however long the host runs.
constexpr std::uint64_t kDefaultMaxFileBytes = 16u * 1024u * 1024u;
constexpr int kDefaultKeptFiles = 4;
// Files "<name>.log", "<name>-2.log" ... that concurrent processes take in turn.
constexpr int kLockedSlots = 16;
// A log that could not be opened is tried again at most this often, so a missing folder
// costs the callers nothing between attempts.
constexpr std::chrono::seconds kReopenInterval{5};

// Only plain characters of the logger's name reach the file name, so no name can lead
// out of the log folder.
std::string SafeFileName(const std::string& name) {
    std::string safe;
    for (const char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        safe += plain ? c : '_';
    }
    if (safe.empty() || safe.find_first_not_of('.') == std::string::npos) {
        safe = "log" + safe;
    }
    return safe;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian), after H. Hinnant's
// days_from_civil inverse; it keeps the time stamp free of the C library's time zone state.
void CivilFromDays(std::int64_t days, int& year, unsigned& month, unsigned& day) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0));
}

// Appends "YYYY-MM-DD HH:MM:SS.mmm [tid] " in UTC, or "... [pid/tid] " with the process
// id. The text of the second is kept per thread, since consecutive lines nearly always
// fall into the same second.
void AppendPrefix(std::string& out, bool withProcess) {
    thread_local std::int64_t cachedSecond = INT64_MIN;
    thread_local char secondText[64];
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const std::int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    std::int64_t second = ms / 1000;
    int milli = static_cast<int>(ms % 1000);
    if (milli < 0) {
        milli += 1000;
        --second;
    }
    if (second != cachedSecond) {
        std::int64_t days = second / 86400;
        std::int64_t inDay = second % 86400;
        if (inDay < 0) {
            inDay += 86400;
            --days;
        }
        int year = 0;
        unsigned month = 0;
        unsigned day = 0;
        CivilFromDays(days, year, month, day);
        std::snprintf(secondText, sizeof secondText, "%04d-%02u-%02u %02d:%02d:%02d", year, month,
                      day, static_cast<int>(inDay / 3600), static_cast<int>(inDay / 60 % 60),
                      static_cast<int>(inDay % 60));
        cachedSecond = second;
    }
    // The milliseconds and the thread id are written by hand: this runs for every line.
    char tail[32];
    char* p = tail;
    *p++ = '.';
    *p++ = static_cast<char>('0' + milli / 100);
    *p++ = static_cast<char>('0' + milli / 10 % 10);
    *p++ = static_cast<char>('0' + milli % 10);
    *p++ = ' ';
    *p++ = '[';
    char digits[24];
    int count = 0;
    if (withProcess) {
        for (auto pid = static_cast<std::uint64_t>(kqbase::CurrentProcessId());
             count == 0 || pid != 0; pid /= 10) {
            digits[count++] = static_cast<char>('0' + pid % 10);
        }
        while (count > 0) {
            *p++ = digits[--count];
        }
        *p++ = '/';
    }
    for (std::uint64_t tid = kqbase::CurrentThreadId(); count == 0 || tid != 0; tid /= 10) {
        digits[count++] = static_cast<char>('0' + tid % 10);
    }
    while (count > 0) {
        *p++ = digits[--count];
    }
    *p++ = ']';
    *p++ = ' ';
    out.append(secondText);
    out.append(tail, static_cast<std::size_t>(p - tail));
}

} // namespace

struct zPLogger::Impl {
    std::string directory;
    std::string name;
    std::uint64_t maxFileBytes = kDefaultMaxFileBytes;
    int keptFiles = kDefaultKeptFiles;
    bool shared = false;

    // Guards everything below. Held for one write, or for a rotation.
    mutable std::mutex mutex;
    kqbase::FileHandle file = kqbase::kNoFile;
    kqbase::FileHandle lock = kqbase::kNoFile;
    std::string stem; // directory + file name without ".log"
    std::uint64_t size = 0;
    std::chrono::steady_clock::time_point nextOpenAttempt{};

    std::string FileName() const { return stem + ".log"; }

    // Picks the first file no one else holds, then opens it. Called under the mutex.
    void Open() {
        nextOpenAttempt = std::chrono::steady_clock::now() + kReopenInterval;
        if (directory.empty() || !kqbase::MakeDirectory(directory)) {
            return;
        }
        if (stem.empty() && shared) {
            stem = directory + name;
        }
        if (stem.empty()) {
            for (int slot = 1; slot <= kLockedSlots && lock == kqbase::kNoFile; ++slot) {
                std::string candidate = directory + name;
                if (slot > 1) {
                    candidate += '-';
                    candidate += std::to_string(slot);
                }
                lock = kqbase::TryLockFile(candidate + ".lock");
                if (lock != kqbase::kNoFile) {
                    stem = candidate;
                }
            }
            if (stem.empty()) {
                stem = directory + name + "_" + std::to_string(kqbase::CurrentProcessId());
            }
        }
        file = kqbase::OpenAppendFile(FileName());
        size = kqbase::FileSize(file);
    }

    // Shifts "<stem>.log" to "<stem>.log.1", ".1" to ".2" and so on, dropping the oldest,
    // and starts a new file. Called under the mutex.
    void Rotate() {
        kqbase::CloseFile(file);
        file = kqbase::kNoFile;
        if (!shared) {
            ShiftFiles();
        } else {
            // Another process may have rotated the file since this one last wrote: only a
            // file that is still the one under the name and still full is shifted. The
            // size is asked again under the lock, as another process may have rotated the
            // file between this write and the lock.
            const kqbase::FileHandle turn = kqbase::WaitLockFile(stem + ".lock");
            const kqbase::FileHandle named = kqbase::OpenAppendFile(FileName());
            if (named != kqbase::kNoFile && kqbase::FileSize(named) >= maxFileBytes) {
                kqbase::CloseFile(named);
                ShiftFiles();
            } else {
                kqbase::CloseFile(named);
            }
            kqbase::ReleaseLockFile(turn);
        }
        file = kqbase::OpenAppendFile(FileName());
        size = kqbase::FileSize(file);
        nextOpenAttempt = std::chrono::steady_clock::now() + kReopenInterval;
    }

    // A shared file that another process has rotated away is left for the new one.
    void FollowRotation() {
        if (shared && file != kqbase::kNoFile && !kqbase::IsSameFile(file, FileName())) {
            kqbase::CloseFile(file);
            file = kqbase::OpenAppendFile(FileName());
        }
    }

    void ShiftFiles() const {
        const std::string current = FileName();
        if (keptFiles <= 0) {
            kqbase::RemoveFile(current);
        } else {
            kqbase::RemoveFile(current + "." + std::to_string(keptFiles));
            for (int i = keptFiles - 1; i >= 1; --i) {
                kqbase::RenameFile(current + "." + std::to_string(i),
                                   current + "." + std::to_string(i + 1));
            }
            kqbase::RenameFile(current, current + ".1");
        }
    }
};

zPLogger::zPLogger(const std::string& name, bool /*flagA*/, bool /*flagB*/)
    : zPLogger(name,
               kqbase::ModuleDirectory().empty()
                   ? std::string()
                   : kqbase::ModuleDirectory() + "logs" + kqbase::PathSeparator(),
               kDefaultMaxFileBytes, kDefaultKeptFiles) {}

zPLogger::zPLogger(const std::string& name, Sharing sharing)
    : zPLogger(name,
               kqbase::ModuleDirectory().empty()
                   ? std::string()
                   : kqbase::ModuleDirectory() + "logs" + kqbase::PathSeparator(),
               kDefaultMaxFileBytes, kDefaultKeptFiles, sharing) {}

zPLogger::zPLogger(const std::string& name, const std::string& directory,
                   std::uint64_t maxFileBytes, int keptFiles, Sharing sharing)
    : impl_(new Impl) {
    impl_->shared = sharing == Sharing::kShared;
    impl_->directory = directory;
    impl_->name = SafeFileName(name);
    impl_->maxFileBytes = maxFileBytes > 0 ? maxFileBytes : kDefaultMaxFileBytes;
    impl_->keptFiles = keptFiles;
    std::lock_guard<std::mutex> guard(impl_->mutex);
    impl_->Open();
}

zPLogger::~zPLogger() {
    kqbase::CloseFile(impl_->file);
    kqbase::ReleaseLockFile(impl_->lock);
    delete impl_;
}

bool zPLogger::WriteLine(const std::string& text, bool /*flagA*/, bool /*flagB*/) {
    // The line is made outside the lock, so the lock is held only for the one write. The
    // buffer is this call's own: a thread_local one would be destroyed before the static
    // destructors that log at exit (the library's unload) have run.
    std::string line;
    try {
        line.reserve(text.size() + 64);
        AppendPrefix(line, impl_->shared);
        line.append(text);
        if (line.empty() || line.back() != '\n') {
            line.push_back('\n');
        }
    } catch (...) {
        return false;
    }
    std::lock_guard<std::mutex> guard(impl_->mutex);
    if (impl_->file == kqbase::kNoFile) {
        if (std::chrono::steady_clock::now() < impl_->nextOpenAttempt) {
            return false;
        }
        impl_->Open();
        if (impl_->file == kqbase::kNoFile) {
            return false;
        }
    }
    impl_->FollowRotation();
    const bool written = kqbase::WriteFile(impl_->file, line.data(), line.size());
    if (written) {
        // Other processes write into a shared file too, so its own size tells.
        impl_->size = impl_->shared ? kqbase::FileSize(impl_->file) : impl_->size + line.size();
        if (impl_->size >= impl_->maxFileBytes) {
            impl_->Rotate();
        }
    }
    return written;
}

std::string zPLogger::FilePath() const {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    return impl_->file == kqbase::kNoFile ? std::string() : impl_->FileName();
}

std::vector<std::string> zPStringConverter::Split(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    if (text.empty()) {
        return pieces;
    }
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = text.find(separator, begin);
        if (end == std::string::npos) {
            pieces.push_back(text.substr(begin));
            return pieces;
        }
        pieces.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
}

std::string& zPStringConverter::Trim(std::string& text) {
    static const char* const kSpace = " \t\r\n\f\v";
    const std::size_t last = text.find_last_not_of(kSpace);
    if (last == std::string::npos) {
        text.clear();
        return text;
    }
    text.erase(last + 1);
    text.erase(0, text.find_first_not_of(kSpace));
    return text;
}

std::string zPStringConverter::WString2String(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // A lone half of a pair cannot be written as UTF-8; the replacement character
            // keeps the rest of the text readable.
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

std::string zPPahHelper::GetExeDirectory(const std::string& /*moduleFileName*/) {
    // The system only ever asks for the module that holds this code, whose file name
    // differs between systems; the loader knows that module's file directly.
    return kqbase::ModuleDirectory();
}

bool zPcbGeoAccuracy::EqualLengths(double a, double b) {
    return a == b || std::fabs(a - b) <= kLengthTolerance;
}
