// Closing a client's window, killing its process after the kill delay, and shutting down
// and removing a channel's record, one channel or many together.
#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "clients/KQChannelStart.h"
#include "clients/KQClient.h"
#include "clients/KQClientManager.h"
#include "clients/KQTimings.h"
#include "platform/KQLog.h"
#include "platform/KQWindowSystem.h"

using kqregistry::SleepStep;

void KQClientManager::ShutdownClients(const std::vector<int>& channels) {
    struct Closing {
        int channel;
        std::unique_ptr<KQClient> record;
        ClosingWindow window;
    };
    std::vector<Closing> closing;
    for (int channel : channels) {
        // Asked to close and taken out of the map under the channel's start state, so that
        // no start hands the record out again; from then on the record is this loop's alone.
        ChannelStart start(*this, channel);
        KQLogLine("\t\tShutdown Client: %d ...", channel);
        KQClient* record = FindClient(channel);
        if (record == nullptr) {
            KQLogText("\tNo need to shutdown for the dest-client is not exist.");
            continue;
        }
        ClosingWindow window = AskToClose(record, nullptr);
        DropRecord(channel, record);
        closing.push_back({channel, std::unique_ptr<KQClient>(record), window});
    }
    if (std::any_of(closing.begin(), closing.end(),
                    [](const Closing& entry) { return entry.window.asked; })) {
        SleepStep(KQClientTimings().killDelay);
    }
    for (const Closing& entry : closing) {
        if (entry.window.asked) {
            TerminateClosed(entry.window);
        }
        KQLogLine("\tClient %d ( PID = %d ) has been Shutdown.", entry.channel,
                  static_cast<int>(entry.record->ProcessId()));
    }
    // Each destruction waits until no call holds the record's lock; no start state is held.
    closing.clear();
}

void KQClientManager::CloseOldWindow(KQClient* record, KQHWND window, bool terminate) {
    const ClosingWindow closing = AskToClose(record, window);
    if (terminate && closing.asked) {
        SleepStep(KQClientTimings().killDelay);
        TerminateClosed(closing);
    }
}

KQClientManager::ClosingWindow KQClientManager::AskToClose(KQClient* record, KQHWND window) {
    ClosingWindow closing;
    if (record == nullptr && window == nullptr) {
        return closing;
    }
    if (record != nullptr) {
        record->StopSending();
        closing.pid = record->ProcessId();
        closing.launched = record->LaunchedProcess();
        window = record->Window();
    }
    if (window == nullptr) {
        return closing;
    }
    if (record != nullptr) {
        record->SetCloseRequested(true);
    }
    if (closing.pid == 0) {
        closing.pid = kqplatform::GetWindowProcessId(window);
        if (closing.pid == 0) {
            KQLogText("\tFailed to get process-id of the failed-closed old-window!");
        }
    }
    KQLogText("\tTry closing the old-window by sending message...");
    KQHWND parent = kqplatform::GetParentWindow(window);
    kqplatform::PostMessageAsync(window, kqplatform::kWmCommand, kqplatform::kIdOk, 0);
    if (parent != nullptr) {
        kqplatform::PostMessageAsync(parent, kqplatform::kWmClose, 0, 0);
    }
    closing.asked = true;
    return closing;
}

void KQClientManager::TerminateClosed(const ClosingWindow& closing) {
    KQLogText("\tTry terminating the process of the old-window if it still exist...");
    KillProcess(closing.pid, closing.launched);
}

void KQClientManager::KillProcess(uint32_t pid, kqplatform::ProcessHandle launched) {
    if (pid == 0) {
        return;
    }
    const kqplatform::ProcessHandle process =
        launched != kqplatform::kNoProcess ? launched : kqplatform::OpenProcessForTerminate(pid);
    if (process == kqplatform::kNoProcess) {
        KQLogLine("\tFailed to open process: %lld", static_cast<long long>(pid));
        return;
    }
    const bool terminated = kqplatform::TerminateProcess(process, 0);
    if (process != launched) {
        kqplatform::CloseProcessHandle(process);
    }
    // A refusal has been logged by the process seam with its reason.
    if (terminated) {
        KQLogLine("\tTerminated process: %lld", static_cast<long long>(pid));
    }
}

bool KQClientManager::ShutdownClient(int channel, bool terminate, bool remove) {
    std::unique_ptr<KQClient> removed;
    {
        ChannelStart start(*this, channel);
        KQLogLine("\t\tShutdown Client: %d ...", channel);
        KQClient* record = FindClient(channel);
        if (record == nullptr) {
            KQLogText("\tNo need to shutdown for the dest-client is not exist.");
            return false;
        }
        CloseOldWindow(record, nullptr, terminate);
        KQLogLine("\tClient %d ( PID = %d ) has been Shutdown.", channel,
                  static_cast<int>(record->ProcessId()));
        if (remove) {
            DropRecord(channel, record);
            removed.reset(record);
        }
    }
    // Destroyed once the channel's start state is free again: the destruction waits until
    // no call holds the record's lock, and such a call (KQWeb_StopModeler) may itself be
    // waiting for the start state.
    removed.reset();
    return true;
}
