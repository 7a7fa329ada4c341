// The client record: its mailboxes, the hold of its sending, the request counter and its
// careful destruction.
#include "clients/KQClient.h"

#include <chrono>
#include <thread>

#include "KQWebKernelServer/classes/KQData.h"
#include "KQWebKernelServer/classes/KQDataDispatchDlg.h"
#include "KQWebKernelServer/classes/KQDataStation.h"
#include "clients/KQServerStation.h"
#include "clients/KQTimings.h"
#include "platform/KQLog.h"
#include "transport/KQDataQueue.h"
#include "wire/KQMessageHeader.h"

KQClient::KQClient()
    : inMailbox_(std::make_unique<KQDataQueue>(nullptr, 0)),
      outMailbox_(std::make_unique<KQDataQueue>(
          [this](std::unique_ptr<KQData> message) { SendOutData(std::move(message), this); }, 1)) {}

KQClient::~KQClient() {
    StopSending();
    // A web call holds the lock from its "Step in" to its return, and may still take from
    // the in-mailbox; the mailboxes go only once no call is inside. The wait sleeps in
    // fixed steps rather than blocking on the lock.
    const auto step = KQClientTimings().lockRetryStep;
    while (!lock_.try_lock()) {
        std::this_thread::sleep_until(std::chrono::steady_clock::now() + step);
    }
    lock_.unlock();
    inMailbox_.reset();
    // Ends the worker; a send in progress finishes first.
    outMailbox_.reset();
    SetLaunchedProcess(kqplatform::kNoProcess);
}

bool KQClient::Push_InData(std::unique_ptr<KQData> message) {
    UpdateAccessTime();
    if (message == nullptr) {
        return false;
    }
    message->channel = Channel();
    // Ids are drawn before their requests are sent, so the answer to any request of this
    // record carries an id it has issued. One with a higher id answers no call: kept, it
    // would stand at the front of the mailbox and tell every call up to its id that its
    // own answer is lost.
    if (const int32_t id = kqwire::RequestIdOf(message->Data(), message->Size());
        id > static_cast<int32_t>(requestCounter_.load())) {
        KQLogText("C-Push In: Dropped an answer to a request never sent" + message->Text());
        return false;
    }
    KQLogText("C-Push In" + message->Text());
    inMailbox_->Push(std::move(message));
    return true;
}

bool KQClient::Push_OutData(std::unique_ptr<KQData> message) {
    UpdateAccessTime();
    if (message == nullptr) {
        return false;
    }
    KQLogText("C-Push Out" + message->Text());
    outMailbox_->Push(std::move(message));
    return true;
}

void KQClient::StartSending() {
    UpdateAccessTime();
    if (outMailbox_->IsStopped()) {
        KQLogLine("\t\tC-%d: Start Sending", Channel());
        outMailbox_->Resume();
    }
}

void KQClient::StopSending() {
    UpdateAccessTime();
    if (!outMailbox_->IsStopped()) {
        KQLogLine("\t\tC-%d: Stop Sending", Channel());
        outMailbox_->Stop();
    }
}

int KQClient::NewRequestId() {
    UpdateAccessTime();
    return static_cast<int>(requestCounter_.fetch_add(1) + 1);
}

bool KQClient::IsSendingStopped() const {
    return outMailbox_->IsStopped();
}

void KQClient::SetLaunchedProcess(kqplatform::ProcessHandle handle) {
    if (processHandle_ != kqplatform::kNoProcess && processHandle_ != handle) {
        kqplatform::CloseProcessHandle(processHandle_);
    }
    processHandle_ = handle;
}

bool KQClient::SendOutData(std::unique_ptr<KQData> owned, KQClient* record) {
    // The worker hands the message over; it is destroyed here whatever happens.
    if (owned == nullptr) {
        return false;
    }
    KQLogText("C-Pop Out" + owned->Text());
    KQDataStation* station = kqserver::ServerStation();
    KQDataDispatchDlg* dialog = station != nullptr ? station->InDataDispatchDlg() : nullptr;
    // Sent from the station's window the request was made for, so that a window made
    // again meanwhile never sends a request whose answer its call no longer awaits.
    if (dialog == nullptr || !KQDataDispatchDlg::SendData(owned->SourceWnd(), owned.get(), false)) {
        KQLogText("\tThe request could not be sent to the client" + owned->Text());
        // Noted only when the request was made for the record's present window.
        if (record != nullptr && record->Window() == owned->targetWnd) {
            record->NoteUnsentRequest(kqwire::RequestIdOf(owned->Data(), owned->Size()));
        }
    }
    return true;
}

void KQClient::NoteUnsentRequest(int requestId) {
    int known = unsentRequest_.load();
    while (requestId > known && !unsentRequest_.compare_exchange_weak(known, requestId)) {
    }
}
