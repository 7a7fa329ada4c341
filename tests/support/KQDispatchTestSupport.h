// Shared pieces of the dispatch window and station tests: an inbox that receive functions
// fill, peer processes (tests/support/kq_dispatch_peer.cpp) and bounded waits.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KQWebKernelServer/classes/KQData.h"
#include "KQWebKernelServer/classes/KQDataDispatchDlg.h"
#include "platform/KQBaseSystem.h"
#include "platform/KQProcess.h"
#include "platform/KQWindowSystem.h"
#include "support/KQTestProcesses.h"

namespace kqtest {

// Every wait of these tests: long enough for a slow shared machine, short enough that a
// hang fails the test instead of the test run.
constexpr std::chrono::seconds kWait{30};

template <typename Predicate> bool WaitUntil(Predicate done) {
    const auto end = std::chrono::steady_clock::now() + kWait;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The messages that receive functions and queue workers were given, in arrival order.
class Inbox {
public:
    static Inbox& Instance() {
        static Inbox inbox;
        return inbox;
    }
    // A KQDataHandler: keeps the message.
    static bool Collect(const KQData* message) {
        Inbox& self = Instance();
        std::lock_guard<std::mutex> lock(self.mutex_);
        self.messages_.emplace_back(message);
        return true;
    }
    size_t Size() {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_.size();
    }
    bool WaitForSize(size_t n) {
        return WaitUntil([&] { return Size() >= n; });
    }
    std::vector<std::unique_ptr<const KQData>> Take() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::move(messages_);
    }
    void Clear() { Take(); }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<const KQData>> messages_;
};

inline std::vector<uint8_t> Bytes(const KQData& message) {
    if (message.Data() == nullptr) {
        return {};
    }
    return std::vector<uint8_t>(message.Data(), message.Data() + message.Size());
}

// A body with the common header (operation code, request id) and a few payload bytes.
inline std::vector<uint8_t> Body(int32_t code, int32_t requestId, size_t payload) {
    std::vector<uint8_t> body(8 + payload);
    for (int i = 0; i < 4; ++i) {
        body[i] = static_cast<uint8_t>(static_cast<uint32_t>(code) >> (8 * i));
        body[4 + i] = static_cast<uint8_t>(static_cast<uint32_t>(requestId) >> (8 * i));
    }
    for (size_t i = 0; i < payload; ++i) {
        body[8 + i] = static_cast<uint8_t>(i * 7 + 1);
    }
    return body;
}

// What the peer answers for a message it received: the size, whether it had bytes, and
// the bytes.
inline std::vector<uint8_t> PeerAnswerFor(const std::vector<uint8_t>& received) {
    std::vector<uint8_t> answer(5);
    const auto size = static_cast<uint32_t>(received.size());
    for (int i = 0; i < 4; ++i) {
        answer[i] = static_cast<uint8_t>(size >> (8 * i));
    }
    answer[4] = received.empty() ? 0 : 1;
    answer.insert(answer.end(), received.begin(), received.end());
    return answer;
}

// A window title no other test process on the machine uses.
inline std::string UniqueTitle(const std::string& what) {
    static std::atomic<int> counter{0};
    return "KQDispatchTest_" + std::to_string(kqbase::CurrentProcessId()) + "_" + what + "_" +
           std::to_string(counter.fetch_add(1));
}

// One running kq_dispatch_peer, terminated when it goes out of scope.
class PeerProcess {
public:
    PeerProcess(const std::string& mode, const std::string& title) : title_(title) {
        kqplatform::ProcessLaunch launch;
        launch.executable = ProgramPath("kq_dispatch_peer").string();
        launch.commandLine = launch.executable + " " + mode + " " + title;
        launch.arguments = {mode, title};
        pid_ = kqplatform::LaunchProcess(launch, &handle_);
        if (pid_ != 0) {
            WaitUntil([&] { return (window_ = kqplatform::FindWindowByTitle(title_)) != nullptr; });
        }
    }
    ~PeerProcess() {
        if (handle_ != kqplatform::kNoProcess) {
            kqplatform::TerminateProcess(handle_, 0);
            kqplatform::CloseProcessHandle(handle_);
        }
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    KQHWND Window() const { return window_; }
    const std::string& Title() const { return title_; }
    bool HasEnded() const {
        kqplatform::ProcessHandle process = kqplatform::OpenProcessForTerminate(pid_);
        if (process == kqplatform::kNoProcess) {
            return true;
        }
        kqplatform::CloseProcessHandle(process);
        return false;
    }

private:
    std::string title_;
    uint32_t pid_ = 0;
    // Terminating through the handle can never hit another process that got the same id.
    kqplatform::ProcessHandle handle_ = kqplatform::kNoProcess;
    KQHWND window_ = nullptr;
};

// Every test of the dispatch windows needs the module whose dialog template they use.
class DispatchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        KQDataDispatchDlg::SetModuleHandle(kqplatform::CurrentModuleHandle());
    }
    void SetUp() override { Inbox::Instance().Clear(); }
    void TearDown() override { Inbox::Instance().Clear(); }
};

// A dispatch window of the test process whose receive function fills the inbox. The
// dialog is deleted at the end, which closes its window.
inline std::unique_ptr<KQDataDispatchDlg> OpenInboxWindow(const std::string& what) {
    auto dialog = std::make_unique<KQDataDispatchDlg>(UniqueTitle(what), &Inbox::Collect);
    EXPECT_TRUE(dialog->CreateDlg(KQDataDispatchDlg::kDefaultResourceId, nullptr));
    return dialog;
}

} // namespace kqtest
