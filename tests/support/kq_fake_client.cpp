// A stand-in for the kernel client program that the registry's tests start as a real
// process under the name KQWebKernelClient.exe.
//
// It takes its title from argv[1] ("title=<title>") and its behaviour from the file
// "<title>.mode" beside the path it was started under (argv[0]), one word and an optional
// number of milliseconds:
//
//   answer          show the titled window under an owner and answer every request (default)
//   late <ms>       the same, but answer each request <ms> milliseconds late
//   never           show the window, record requests, never answer
//   slow <ms>       wait <ms> milliseconds before showing the window, then answer
//   parentless      show the titled window without an owner, answer nothing
//   windowless      show no window at all
//
// At start it writes "<title>.start" beside itself: its arguments, its current directory,
// its open descriptors and whether it leads its own session. Every request it receives is
// appended to "<title>.requests" as its request id, one per line. An answer is 16 bytes:
// the request's code and id, then the 64-bit value id * 100.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "KQWebKernelServer/KQData.h"
#include "KQWebKernelServer/KQDataDispatchDlg.h"
#include "platform/KQWindowSystem.h"

namespace {

std::string gBase; // "<dir>/<title>"
int gLateMs = 0;
bool gAnswer = true;
KQDataDispatchDlg* gDialog = nullptr;

std::mutex gMutex;
std::condition_variable gWake;
std::deque<KQData*> gPending;

void Append(const std::string& suffix, const std::string& line) {
    std::ofstream out(gBase + suffix, std::ios::app);
    out << line << '\n';
}

int32_t ReadInt(const KQData* m, size_t at) {
    int32_t v = 0;
    if (m->Size() >= at + 4) {
        std::memcpy(&v, m->Data() + at, 4);
    }
    return v;
}

bool Receive(const KQData* message) {
    Append(".requests", std::to_string(ReadInt(message, 4)));
    if (!gAnswer) {
        delete message;
        return true;
    }
    {
        std::lock_guard<std::mutex> guard(gMutex);
        gPending.push_back(const_cast<KQData*>(message));
    }
    gWake.notify_one();
    return true;
}

// Answers on a thread of its own, so that the window's thread is never blocked by a send.
void Answerer() {
    for (;;) {
        KQData* request = nullptr;
        {
            std::unique_lock<std::mutex> lock(gMutex);
            gWake.wait(lock, [] { return !gPending.empty(); });
            request = gPending.front();
            gPending.pop_front();
        }
        if (gLateMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(gLateMs));
        }
        uint8_t body[16] = {};
        const int32_t code = ReadInt(request, 0);
        const int32_t id = ReadInt(request, 4);
        const int64_t value = static_cast<int64_t>(id) * 100;
        std::memcpy(body, &code, 4);
        std::memcpy(body + 4, &id, 4);
        std::memcpy(body + 8, &value, 8);
        auto* answer = new KQData(gDialog->HWnd(), sizeof body, body);
        answer->targetWnd = request->SourceWnd();
        delete request;
        if (!KQDataDispatchDlg::SendData(gDialog->HWnd(), answer, true)) {
            delete answer;
        }
    }
}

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
    for (int i = 3; i <= field && rest >> value; ++i) {
    }
    return value;
}

void WriteStartRecord(int argc, char** argv) {
    // Listed before the record is opened, so that only the listing's own descriptor is
    // added to those the process was born with.
    std::string fds;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        fds += entry.path().filename().string() + ' ';
    }
    std::ofstream out(gBase + ".start");
    for (int i = 0; i < argc; ++i) {
        out << "arg" << i << '=' << argv[i] << '\n';
    }
    out << "cwd=" << std::filesystem::current_path().string() << '\n';
    out << "fds=" << fds << '\n';
    // Field 6 of /proc/self/stat is the session id.
    out << "session-leader=" << (ProcStatField(1) == ProcStatField(6) ? "yes" : "no") << '\n';
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::strncmp(argv[1], "title=", 6) != 0) {
        return 2;
    }
    const std::string title = argv[1] + 6;
    const std::string self = argv[0];
    gBase = self.substr(0, self.rfind('/') + 1) + title;
    // Written first, so the descriptors listed are only those the process was born with
    // (and the one the listing itself uses).
    WriteStartRecord(argc, argv);

    std::string mode = "answer";
    int ms = 0;
    {
        std::ifstream in(gBase + ".mode");
        in >> mode >> ms;
        if (mode.empty()) {
            mode = "answer";
        }
    }
    if (mode == "windowless") {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::hours(1));
        }
    }
    if (mode == "slow") {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    gLateMs = mode == "late" ? ms : 0;
    gAnswer = mode != "never" && mode != "parentless";

    KQDataDispatchDlg::SetModuleHandle(kqplatform::CurrentModuleHandle());
    gDialog = new KQDataDispatchDlg(title, &Receive);
    std::thread(Answerer).detach();
    if (mode == "parentless") {
        // Without a parent the dialog runs on a thread of its own; this thread just waits.
        gDialog->CreateDlg(KQDataDispatchDlg::kDefaultResourceId, nullptr);
        for (;;) {
            std::this_thread::sleep_for(std::chrono::hours(1));
        }
    }
    KQHWND owner = kqplatform::CreateOwnerWindow(title + "-owner");
    if (owner == nullptr || !gDialog->CreateDlg(KQDataDispatchDlg::kDefaultResourceId, owner)) {
        return 3;
    }
    kqplatform::RunMessageLoop();
    std::_Exit(0);
}
