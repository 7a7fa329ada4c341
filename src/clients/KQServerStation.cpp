// The process-wide server station and the lock that guards starting and taking it away.
#include "clients/KQServerStation.h"

#include <atomic>
#include <cstdint>
#include <mutex>

#include "KQWebKernelServer/classes/KQDataDispatchDlg.h"
#include "KQWebKernelServer/classes/KQDataStation.h"
#include "clients/KQWindowNamespace.h"
#include "platform/KQLog.h"
#include "platform/KQNeverDestroyed.h"
#include "platform/KQWindowSystem.h"

namespace {

constexpr const char* kServerTitle = "KQWebKernelServer";
constexpr uint16_t kServerDialogId = 101;

std::atomic<KQDataStation*> gStation{nullptr};

// Guards starting the server station and making its window, and taking the station away at
// unload. Never held together with the registry lock.
std::mutex& StationLock() {
    static KQNeverDestroyed<std::mutex> lock;
    return lock.Get();
}

} // namespace

namespace kqserver {

KQDataStation* ServerStation() {
    return gStation.load();
}

void CreateServerStation() {
    std::lock_guard<std::mutex> guard(StationLock());
    if (gStation.load() == nullptr) {
        gStation.store(new KQDataStation);
    }
}

void DestroyServerStation() {
    KQDataStation* station = nullptr;
    {
        std::lock_guard<std::mutex> guard(StationLock());
        station = gStation.exchange(nullptr);
    }
    if (station == nullptr) {
        return;
    }
    // Closing the window first ends its message loop, so that no receive call runs while
    // the queues go and no thread of the window is left in the library after unload. The
    // dialog object itself stays, as a late message may still look it up; the unload
    // deletes it once the window's thread has ended.
    if (KQDataDispatchDlg* dialog = station->InDataDispatchDlg();
        dialog != nullptr && dialog->HWnd() != nullptr) {
        dialog->CloseDlg();
    }
    delete station;
}

void StartServerWindow(KQDataHandler process, KQDataHandler receive) {
    std::lock_guard<std::mutex> guard(StationLock());
    KQDataStation* station = ServerStation();
    if (station == nullptr) {
        return;
    }
    station->StartStation(process, nullptr, NamespacedTitle(kServerTitle), receive, kServerDialogId,
                          nullptr);
    KQDataDispatchDlg* dialog = station->InDataDispatchDlg();
    const KQHWND window = dialog != nullptr ? dialog->HWnd() : nullptr;
    // A window whose endpoint has gone is made reachable again under its handle.
    if (window == nullptr || kqplatform::CheckOwnWindow(window, true) ||
        kqplatform::GetWindowProcessId(window) != 0) {
        return;
    }
    // The window is gone while the library is loaded (a close command from another
    // process, or its thread ended): the station gets a new one, its queues go on.
    KQLogText("StartStation: the server window is gone; make it again.");
    dialog->SetHWnd(nullptr);
    dialog->CreateDlg(kServerDialogId, nullptr);
}

KQHWND ServerWindow() {
    KQDataStation* station = ServerStation();
    KQDataDispatchDlg* dialog = station != nullptr ? station->InDataDispatchDlg() : nullptr;
    return dialog != nullptr ? dialog->HWnd() : nullptr;
}

} // namespace kqserver
