// The data station: one dispatch window with its in-queue and out-queue.
#include "KQWebKernelServer/KQDataStation.h"

#include "KQWebKernelServer/KQData.h"
#include "KQWebKernelServer/KQDataDispatchDlg.h"
#include "platform/KQLog.h"
#include "platform/KQNeverDestroyed.h"
#include "transport/KQDataQueue.h"
#include "transport/KQDispatchGlobals.h"

#include <mutex>
#include <vector>

namespace {

// A queue with a processing function gets one worker; one without is a plain store.
KQDataQueue* MakeQueue(KQDataHandler fn) {
    if (fn == nullptr) {
        return new KQDataQueue(nullptr, 0);
    }
    // The exported handler type takes the message as a plain pointer, and owns it.
    return new KQDataQueue([fn](std::unique_ptr<KQData> m) { fn(m.release()); }, 1);
}

// Every dispatch dialog a station made. A station never deletes its dialog: the window and
// its thread may outlive the station, so the dialog must stay valid. Holding the pointers
// here keeps them reachable instead of losing them with the station object, until the
// library's unload has ended every dispatch window's thread and deletes them.
std::vector<KQDataDispatchDlg*>& StationDialogs() {
    static KQNeverDestroyed<std::vector<KQDataDispatchDlg*>> dialogs;
    return dialogs.Get();
}
std::mutex& StationDialogsLock() {
    static KQNeverDestroyed<std::mutex> lock;
    return lock.Get();
}

} // namespace

namespace kqdispatch {

void DeleteStationDialogs() {
    std::vector<KQDataDispatchDlg*> dialogs;
    {
        std::lock_guard<std::mutex> lock(StationDialogsLock());
        dialogs.swap(StationDialogs());
    }
    for (KQDataDispatchDlg* dialog : dialogs) {
        // The window is gone with its thread; forgetting its handle keeps the destructor
        // from sending to it.
        dialog->SetHWnd(nullptr);
        delete dialog;
    }
}

} // namespace kqdispatch

KQDataStation::KQDataStation() = default;

KQDataStation::~KQDataStation() {
    StopStation();
}

bool KQDataStation::StartStation(KQDataHandler inFn, KQDataHandler outFn, const std::string& title,
                                 KQDataHandler receive, uint16_t resourceId, KQHWND parent) {
    if (dialog_.load() != nullptr) {
        KQLogText("StartStation: has already been started.");
        return true;
    }
    KQLogText("StartStation: Make new one...");
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        inQueue_ = MakeQueue(inFn);
        outQueue_ = MakeQueue(outFn);
    }
    auto* dialog = new KQDataDispatchDlg(title, receive);
    {
        std::lock_guard<std::mutex> lock(StationDialogsLock());
        StationDialogs().push_back(dialog);
    }
    dialog_.store(dialog);
    // A window that cannot be made leaves the station started without a window handle;
    // the caller that needs the window checks the handle.
    dialog->CreateDlg(resourceId != 0 ? resourceId : KQDataDispatchDlg::kDefaultResourceId, parent);
    KQLogText("StartStation...finished");
    return true;
}

bool KQDataStation::StopStation() {
    KQLogText("StopStation");
    KQDataQueue* in = nullptr;
    KQDataQueue* out = nullptr;
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        std::swap(in, inQueue_);
        std::swap(out, outQueue_);
    }
    // Destroyed outside the lock: a queue's worker may be pushing into this station while
    // the queue waits for it to finish.
    delete in;
    delete out;
    return true;
}

bool KQDataStation::Push_InData(const KQData* message) {
    return PushTo(inQueue_, "S-Push In", message);
}

bool KQDataStation::Push_OutData(const KQData* message) {
    return PushTo(outQueue_, "S-Push Out", message);
}

bool KQDataStation::PushTo(KQDataQueue*& queue, const char* word, const KQData* message) {
    if (message == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> lock(queueLock_);
    if (queue == nullptr) {
        return false;
    }
    // The text is made before the message is handed over: a worker may process and delete
    // it as soon as the queue holds it.
    KQLogLine("%s%s", word, message->Text().c_str());
    queue->Push(KQTakeOver(message));
    return true;
}
