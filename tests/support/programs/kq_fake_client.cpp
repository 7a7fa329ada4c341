// A stand-in for the kernel client program that the registry's tests start as a real
// process under the name KQWebKernelClient.exe.
//
// It reads its command line as the kernel client does (title and directory) and takes its
// behaviour from the file "<title>.mode" beside its program file, one word and an optional
// number of milliseconds:
//
//   answer          show the titled window under an owner and answer every request (default)
//   late <ms>       the same, but answer each request <ms> milliseconds late
//   never           show the window, record requests, never answer
//   slow <ms>       wait <ms> milliseconds before showing the window, then answer
//   ownerfirst <ms> show the owner window, <ms> milliseconds later the titled one, answer
//   parentless      show the titled window without an owner, answer nothing
//   overlapped      show the titled window as an owned overlapped window (dialog template
//                   102, Windows only), answer every request
//   windowless      show no window at all
//
// At start it writes "<title>.start" beside itself: its arguments, the title and directory
// it read, its current directory and what the system tells of its start (StartFacts: the
// open descriptors and its session on Linux; the command line and inherited handles on
// Windows). Without a title it ends at once. Every request it receives is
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

#include "KQClientCommandLine.h"
#include "KQWebKernelServer/classes/KQData.h"
#include "KQWebKernelServer/classes/KQDataDispatchDlg.h"
#include "platform/KQBaseSystem.h"
#include "platform/KQWindowSystem.h"
#include "support/KQTestSystem.h"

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

void WriteStartRecord(int argc, char** argv, const kqclient::CommandLine& commandLine) {
    // Taken before the record is opened, so that the descriptors listed are only those the
    // process was born with.
    const std::string facts = kqtest::StartFacts();
    std::ofstream out(gBase + ".start");
    for (int i = 0; i < argc; ++i) {
        out << "arg" << i << '=' << argv[i] << '\n';
    }
    out << "title=" << commandLine.title << '\n';
    out << "dir=" << commandLine.directory << '\n';
    out << "cwd=" << std::filesystem::current_path().string() << '\n';
    out << facts;
}

} // namespace

int main(int argc, char** argv) {
    kqclient::CommandLine commandLine;
    if (!kqclient::ParseCommandLine(argc, argv, commandLine)) {
        return 2;
    }
    const std::string title = commandLine.title;
    gBase = kqbase::ModuleDirectory() + title;
    WriteStartRecord(argc, argv, commandLine);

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
    if (mode == "ownerfirst") {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    // Template 102 of this program is overlapped; the default one is a pop-up.
    constexpr uint16_t kOverlappedTemplate = 102;
    const uint16_t resource =
        mode == "overlapped" ? kOverlappedTemplate : KQDataDispatchDlg::kDefaultResourceId;
    if (owner == nullptr || !gDialog->CreateDlg(resource, owner)) {
        return 3;
    }
    kqplatform::RunMessageLoop();
    std::_Exit(0);
}
