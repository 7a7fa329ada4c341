// A peer process for the dispatch window tests and the send benchmark: it opens one
// dispatch window titled by its second argument and answers what arrives there.
//
//   kq_dispatch_peer echo <title>     window on a thread of its own; the receive function
//                                     answers each message at once, from inside the window
//                                     procedure
//   kq_dispatch_peer station <title>  a KQDataStation: the receive function queues each
//                                     message and the in-queue's worker answers it, as the
//                                     kernel client program does
//   kq_dispatch_peer owner <title>    the window belongs to the main thread under an owner
//                                     window, and the main thread runs the message loop
//   kq_dispatch_peer quiet <title>    the receive function deletes the message and answers
//                                     nothing (the benchmark measures plain delivery)
//
// An answer goes to the message's source window and holds the received size (32-bit
// little-endian), one byte that is 1 when the message had bytes, then the bytes. The peer
// ends when its window is closed, or after kLifetime so that it never outlives a test run
// that was killed.
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "KQWebKernelServer/classes/KQData.h"
#include "KQWebKernelServer/classes/KQDataDispatchDlg.h"
#include "KQWebKernelServer/classes/KQDataStation.h"
#include "platform/KQWindowSystem.h"

namespace {

constexpr std::chrono::seconds kLifetime{300};

KQDataDispatchDlg* gDialog = nullptr;
KQDataStation* gStation = nullptr;

bool Answer(const KQData* message) {
    const uint32_t size = message->Size();
    std::vector<uint8_t> body(5 + size);
    for (int i = 0; i < 4; ++i) {
        body[i] = static_cast<uint8_t>(size >> (8 * i));
    }
    body[4] = message->Data() != nullptr ? 1 : 0;
    if (size != 0) {
        std::memcpy(body.data() + 5, message->Data(), size);
    }
    KQHWND own = gStation != nullptr ? gStation->InDataDispatchDlg()->HWnd() : gDialog->HWnd();
    auto* answer = new KQData(own, static_cast<uint32_t>(body.size()), body.data());
    answer->targetWnd = message->SourceWnd();
    delete message;
    if (!KQDataDispatchDlg::SendData(own, answer, true)) {
        delete answer;
    }
    return true;
}

bool Drop(const KQData* message) {
    delete message;
    return true;
}

bool QueueIn(const KQData* message) {
    if (!gStation->Push_InData(message)) {
        delete message;
    }
    return true;
}

// Waits until the window is gone or the lifetime is over.
void WaitForClose(KQHWND window) {
    const auto end = std::chrono::steady_clock::now() + kLifetime;
    while (window != nullptr && kqplatform::GetWindowProcessId(window) != 0 &&
           std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        return 2;
    }
    const std::string mode = argv[1];
    const std::string title = argv[2];
    KQDataDispatchDlg::SetModuleHandle(kqplatform::CurrentModuleHandle());

    if (mode == "station") {
        gStation = new KQDataStation();
        gStation->StartStation(&Answer, nullptr, title, &QueueIn, 0, nullptr);
        WaitForClose(gStation->InDataDispatchDlg()->HWnd());
        return 0;
    }
    if (mode == "owner") {
        KQHWND owner = kqplatform::CreateOwnerWindow(title + "_owner");
        gDialog = new KQDataDispatchDlg(title, &Answer);
        if (owner == nullptr || !gDialog->CreateDlg(KQDataDispatchDlg::kDefaultResourceId, owner)) {
            return 3;
        }
        return kqplatform::RunMessageLoop() == 0 ? 0 : 4;
    }
    if (mode == "echo" || mode == "quiet") {
        gDialog = new KQDataDispatchDlg(title, mode == "echo" ? &Answer : &Drop);
        if (!gDialog->CreateDlg(KQDataDispatchDlg::kDefaultResourceId, nullptr)) {
            return 3;
        }
        WaitForClose(gDialog->HWnd());
        return 0;
    }
    return 2;
}
