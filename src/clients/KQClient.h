// The library's record of one kernel client process: what is known of the process, the
// lock that lets one web call at a time talk to it, the request counter, and the two
// mailboxes through which requests go out and results come in.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "KQWebKernelServer/classes/KQHasTime.h"
#include "KQWebKernelServer/classes/KQTypes.h"
#include "platform/KQProcess.h"

class KQData;
class KQDataQueue;

class KQClient : public KQHasTime {
public:
    // A new record: channel 0, empty title, null window, process id 0, request counter 0,
    // an in-mailbox without worker and an out-mailbox whose one worker sends each request
    // with SendOutData. Access times are "now".
    KQClient();
    // Puts the out-mailbox on hold (dropping the requests still waiting), waits in fixed
    // steps until no web call holds the record's lock, then destroys the mailboxes.
    virtual ~KQClient();

    KQClient(const KQClient&) = delete;
    KQClient& operator=(const KQClient&) = delete;

    // Stamps the record's channel into the result message and queues it in the
    // in-mailbox; false for a null message. An answer whose request id this record has
    // never issued belongs to no call: it is dropped with a log line (false).
    bool Push_InData(std::unique_ptr<KQData> message);
    // Queues a request message for the out-mailbox's worker; false for a null message.
    bool Push_OutData(std::unique_ptr<KQData> message);
    // Resumes a held out-mailbox; nothing when it is not on hold.
    void StartSending();
    // Puts the out-mailbox on hold and drops the requests waiting in it; nothing when it
    // is already on hold.
    void StopSending();
    // The next request id of this record: 1 first, never reused within the record, also
    // across relaunches of its process.
    int NewRequestId();

    // The out-mailbox's processing function: sends one request from the server window to
    // the message's target window and destroys the message. A request that cannot be sent
    // is logged and noted in `record` (see UnsentRequest), when the request was made for
    // the record's present window. The record's out-mailbox passes itself.
    static bool SendOutData(std::unique_ptr<KQData> owned, KQClient* record = nullptr);

    // The lock held by one web call from its "Step in" to its return. Recursive: the
    // thread that holds it may take it again.
    std::recursive_mutex& Lock() { return lock_; }

    int Channel() const { return channel_.load(); }
    void SetChannel(int channel) { channel_.store(channel); }
    // Written and read only under the channel's start state.
    const std::string& Title() const { return title_; }
    void SetTitle(const std::string& title) { title_ = title; }
    KQHWND Window() const { return window_.load(); }
    void SetWindow(KQHWND window) {
        if (window != window_.load()) {
            closeRequested_.store(false);
        }
        window_.store(window);
    }
    uint32_t ProcessId() const { return processId_.load(); }
    void SetProcessId(uint32_t pid) { processId_.store(pid); }
    // The handle of the process launched for this record, kept from its launch so that
    // terminating it can never hit another process that has been given the same id.
    // kNoProcess when the record launched none. The record owns it: setting a new one
    // closes the old one. Written and read only under the channel's start state.
    kqplatform::ProcessHandle LaunchedProcess() const { return processHandle_; }
    void SetLaunchedProcess(kqplatform::ProcessHandle handle);

    // Set once the record's window has been asked to close, cleared when the record gets
    // a new window: a closing client may still answer for a moment, and must never be
    // taken for the channel's live one.
    bool CloseRequested() const { return closeRequested_.load(); }
    void SetCloseRequested(bool requested) { closeRequested_.store(requested); }

    // The highest request id whose sending failed, 0 when none has: the call that waits
    // for its answer gives up at its next poll instead of waiting for an answer that cannot
    // come.
    int UnsentRequest() const { return unsentRequest_.load(std::memory_order_relaxed); }
    void NoteUnsentRequest(int requestId);

    // The result mailbox that the request cycle searches by request id.
    KQDataQueue* InMailbox() const { return inMailbox_.get(); }
    // True while the out-mailbox is on hold.
    bool IsSendingStopped() const;

private:
    // The window handle, process id and channel are read by web calls and the routing
    // thread while the registry may write them, so they are atomic.
    std::atomic<int> channel_{0};
    std::string title_;
    std::atomic<KQHWND> window_{nullptr};
    std::atomic<bool> closeRequested_{false};
    std::recursive_mutex lock_;
    std::atomic<uint32_t> processId_{0};
    std::atomic<uint32_t> requestCounter_{0};
    std::atomic<int> unsentRequest_{0};
    kqplatform::ProcessHandle processHandle_ = kqplatform::kNoProcess;
    std::unique_ptr<KQDataQueue> inMailbox_;
    std::unique_ptr<KQDataQueue> outMailbox_;
};
