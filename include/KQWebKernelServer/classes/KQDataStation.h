// The bundle of what one process needs to take part in the transport: a dispatch window
// that receives messages, an in-queue for what arrives and an out-queue for what is to go
// out, each queue with its own processing function.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "KQWebKernelServer/classes/KQTypes.h"

class KQDataDispatchDlg;
class KQDataQueue;

class KQ_EXPORT KQDataStation {
public:
    KQDataStation();
    // Runs StopStation. The dispatch dialog is left alive: its window outlives the station.
    virtual ~KQDataStation();

    // Nothing copies a station; a copy would share the owned queues.
    KQDataStation(const KQDataStation&) = delete;
    KQDataStation& operator=(const KQDataStation&) = delete;

    // Makes the two queues (a queue gets one worker when its processing function is given,
    // none otherwise), then the dispatch dialog with `title` and `receive`, and creates its
    // window from template `resourceId` (0 means the default template) under `parent`.
    // Runs once per station: a later call only logs. Always answers true; a caller that
    // needs the window checks InDataDispatchDlg()->HWnd().
    bool StartStation(KQDataHandler inFn, KQDataHandler outFn, const std::string& title,
                      KQDataHandler receive, uint16_t resourceId, KQHWND parent);

    // Removes both queues (their workers end, waiting messages are deleted). The dialog
    // stays, so the station counts as started for good and refuses pushes from then on.
    // The library runs it at unload. Always answers true.
    bool StopStation();

    // Hand a message to the in-queue / out-queue, which owns it from then on. False, with
    // the message left to the caller, for a null message or when the queue is absent.
    bool Push_InData(const KQData* message);
    bool Push_OutData(const KQData* message);

    // The station's dispatch dialog, or null before the station is started.
    KQDataDispatchDlg* InDataDispatchDlg() const { return dialog_.load(); }

private:
    bool PushTo(KQDataQueue*& queue, const char* word, const KQData* message);

    // Guards the two queue pointers: a push on the window's thread may meet StopStation at
    // unload, and must not use a queue that is being destroyed.
    std::mutex queueLock_;
    KQDataQueue* inQueue_ = nullptr;
    KQDataQueue* outQueue_ = nullptr;
    std::atomic<KQDataDispatchDlg*> dialog_{nullptr};
};
