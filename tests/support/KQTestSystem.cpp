/*
 * Reads facts about processes, threads and inherited handles straight from the system, with one
 * implementation on Win32 calls and one on /proc. A parent keeps an InheritableFile open while it
 * starts a program, and StartFacts, run inside that program, reports as "key=value" lines what
 * arrived there. On Windows the handle's value travels in an environment variable; on Linux the
 * list of open descriptors shows it directly. The other functions take a fresh reading on each
 * call and keep nothing between calls.
 */
#include "support/KQTestSystem.h"

#include <string>

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>

#include <tlhelp32.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#endif

namespace kqtest {

#ifdef _WIN32

unsigned long LastSystemError() {
    return ::GetLastError();
}

// Answers only 0 or 'R' here, since Windows has no zombie state to report; ProcessRuns accepts
// both systems' answers.
char ProcessState(uint32_t pid) {
    HANDLE process = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) {
        return 0;
    }
    // An ended process can still be opened while someone holds a handle to it, so a successful
    // open does not prove that it runs. The process object is signalled once it ends, and the zero
    // timeout makes this a poll.
    const bool ended = ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    ::CloseHandle(process);
    return ended ? 0 : 'R';
}

// The environment variable through which a started program learns the handle value.
constexpr const char* kInheritableVariable = "KQ_TEST_INHERITABLE_HANDLE";

InheritableFile::InheritableFile(const std::string& path) {
    // The TRUE marks the handle as inheritable; without it no started program could receive the
    // file. An inherited handle has the same value in the child, which is why passing the number
    // on is enough.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    file_ = reinterpret_cast<std::intptr_t>(file);
    if (file != INVALID_HANDLE_VALUE) {
        ::SetEnvironmentVariableA(kInheritableVariable, std::to_string(file_).c_str());
    }
}

InheritableFile::~InheritableFile() {
    if (IsOpen()) {
        ::SetEnvironmentVariableA(kInheritableVariable, nullptr);
        ::CloseHandle(reinterpret_cast<HANDLE>(file_));
    }
}

bool InheritableFile::IsOpen() const {
    return reinterpret_cast<HANDLE>(file_) != INVALID_HANDLE_VALUE;
}

std::string StartFacts() {
    std::string facts = std::string("command-line=") + ::GetCommandLineA() + "\n";
    // On a console of its own the process is the only one attached to it.
    DWORD attached[8];
    facts += "console-processes=" + std::to_string(::GetConsoleProcessList(attached, 8)) + "\n";
    const char* value = std::getenv(kInheritableVariable);
    if (value != nullptr) {
        // The handle is inherited when the same value names a disk file in this process.
        HANDLE handle = reinterpret_cast<HANDLE>(std::strtoll(value, nullptr, 10));
        DWORD flags = 0;
        // The first call rejects a number that is no handle in this process, the second one that
        // happens to name another kind of object, such as an event or a pipe.
        const bool held =
            ::GetHandleInformation(handle, &flags) && ::GetFileType(handle) == FILE_TYPE_DISK;
        facts += std::string("inherited-handle=") + (held ? "yes" : "no") + "\n";
    }
    return facts;
}

std::vector<std::string> ProcessNames() {
    std::vector<std::string> names;
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return names;
    }
    PROCESSENTRY32 entry{};
    // Process32First fails unless the size is filled in beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32First(snapshot, &entry); more;
         more = ::Process32Next(snapshot, &entry)) {
        names.emplace_back(entry.szExeFile);
    }
    ::CloseHandle(snapshot);
    return names;
}

std::size_t ThreadCount() {
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return 0;
    }
    std::size_t count = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot, &entry); more;
         more = ::Thread32Next(snapshot, &entry)) {
        // A thread snapshot covers the whole system whatever process id it is given, so the owner
        // is compared here.
        count += entry.th32OwnerProcessID == ::GetCurrentProcessId() ? 1 : 0;
    }
    ::CloseHandle(snapshot);
    return count;
}

#else

unsigned long LastSystemError() {
    return static_cast<unsigned long>(errno);
}

char ProcessState(uint32_t pid) {
    // A process that ends while its file is read makes the read fail (the stream library
    // then throws); that counts as gone as well.
    std::string text;
    try {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        text.assign(std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        return 0;
    }
    // The name may itself contain ')', so the last one is sought: "812 (a) b) Z 1" gives 'Z', two
    // characters after it. A process that does not exist leaves the text empty and the answer 0.
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : 0;
}

// Opened without O_CLOEXEC, so the descriptor survives an exec into a started program.
InheritableFile::InheritableFile(const std::string& path)
    : file_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)) {}

InheritableFile::~InheritableFile() {
    if (IsOpen()) {
        ::close(static_cast<int>(file_));
    }
}

bool InheritableFile::IsOpen() const {
    return file_ >= 0;
}

namespace {

std::string ProcStatField(int field) {
    std::ifstream in("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name in parentheses may hold blanks; fields are counted after it.
    const size_t close = text.rfind(')');
    if (field == 1) {
        return text.substr(0, text.find(' '));
    }
    std::istringstream rest(text.substr(close + 2));
    std::string value;
    // The text after the name starts at field 3, the state. For field 6, "S 1 70 70" is read word
    // by word and the fourth, 70, is the answer.
    for (int i = 3; i <= field && rest >> value; ++i) {
    }
    return value;
}

} // namespace

std::string StartFacts() {
    // Listed first, so that only the listing's own descriptor is added to those the process
    // was born with.
    std::string fds;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        fds += entry.path().filename().string() + ' ';
    }
    // Field 6 of /proc/self/stat is the session id.
    const bool leader = ProcStatField(1) == ProcStatField(6);
    return "fds=" + fds + "\nsession-leader=" + (leader ? "yes" : "no") + "\n";
}

std::vector<std::string> ProcessNames() {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        // A process that ended since the folder was listed yields no line and is left out.
        if (std::getline(comm, name)) {
            names.push_back(name);
        }
    }
    return names;
}

namespace {

std::size_t EntriesIn(const char* folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) {
        ++count;
    }
    return count;
}

} // namespace

std::size_t ThreadCount() {
    return EntriesIn("/proc/self/task");
}

// The count includes the descriptor that the listing itself opens, so it suits comparing two
// readings.
std::size_t OpenDescriptorCount() {
    return EntriesIn("/proc/self/fd");
}

#endif

} // namespace kqtest
