// The routing of results: the server window hands each arriving message to the station's
// in-queue, whose worker gives it to the record whose window sent it.
#include <memory>
#include <mutex>

#include "KQWebKernelServer/classes/KQData.h"
#include "KQWebKernelServer/classes/KQDataStation.h"
#include "clients/KQClient.h"
#include "clients/KQClientManager.h"
#include "clients/KQServerStation.h"
#include "platform/KQLog.h"
#include "transport/KQDataQueue.h"

// --- Transport callbacks ---

bool KQClientManager::ReceiveData(const KQData* message) {
    if (message == nullptr) {
        return false;
    }
    std::unique_ptr<const KQData> owned(message);
    try {
        KQLogText("In Receive" + owned->Text());
        KQDataStation* station = ServerStation();
        if (station != nullptr && station->Push_InData(owned.get())) {
            (void)owned.release(); // the station owns it now
            return true;
        }
    } catch (...) {
        KQLogText("KQClientManager::ReceiveData: Unknown exception occurs.");
    }
    return false;
}

bool KQClientManager::ProcessInData(const KQData* message) {
    if (message == nullptr) {
        return false;
    }
    // The handler type hands the message over: it is owned here from now on.
    std::unique_ptr<KQData> owned = KQTakeOver(message);
    KQLogText("InData Proc" + owned->Text());
    std::lock_guard<std::recursive_mutex> guard(Lock());
    KQClientManager* registry = Instance();
    const KQHWND source = owned->SourceWnd();
    // A message without a source window belongs to no client, not even to a record whose
    // start failed and whose window is null.
    if (registry == nullptr || source == nullptr) {
        return false;
    }
    const auto it = registry->windows_.find(source);
    if (it == registry->windows_.end() || it->second->Window() != source) {
        return false;
    }
    return it->second->Push_InData(std::move(owned));
}

// --- The index from a client window to its record ---

void KQClientManager::SetClientWindow(KQClient* record, KQHWND window) {
    std::lock_guard<std::recursive_mutex> guard(Lock());
    UnindexWindow(record);
    record->SetWindow(window);
    // A record without window (its start failed) is reached by no result.
    if (window != nullptr) {
        windows_[window] = record;
    }
}

void KQClientManager::UnindexWindow(const KQClient* record) {
    const auto it = windows_.find(record->Window());
    if (it != windows_.end() && it->second == record) {
        windows_.erase(it);
    }
}

void KQClientManager::DropRecord(int channel, const KQClient* record) {
    std::lock_guard<std::recursive_mutex> guard(Lock());
    UnindexWindow(record);
    clients_.erase(channel);
}
