// The process-wide registry and server station, and the registry's own construction and
// destruction. Its other jobs have their own files: launching and adopting clients
// (KQClientManagerLaunch.cpp), closing and killing them (KQClientManagerShutdown.cpp), the
// request cycle of a web call (KQClientManagerCall.cpp), the routing of results
// (KQClientManagerRouting.cpp) and the idle cleanup (KQClientManagerCleanup.cpp).
#include "clients/KQClientManager.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "KQWebKernelServer/classes/KQDataStation.h"
#include "clients/KQClient.h"
#include "clients/KQServerStation.h"
#include "clients/KQTimings.h"
#include "platform/KQNeverDestroyed.h"
#include "platform/KQWindowSystem.h"

namespace {

std::atomic<KQClientManager*> gRegistry{nullptr};

} // namespace

// --- Process-wide instances ---

std::recursive_mutex& KQClientManager::Lock() {
    // Never destroyed: a result routed while the registry goes away must still find the
    // lock.
    static KQNeverDestroyed<std::recursive_mutex> lock;
    return lock.Get();
}

KQClientManager* KQClientManager::Instance() {
    return gRegistry.load();
}

void KQClientManager::CreateInstance() {
    // The lock is held while the registry is made, so that the cleanup timer's first run,
    // which starts at once on its own thread, finds the registry in place.
    std::lock_guard<std::recursive_mutex> guard(Lock());
    if (gRegistry.load() == nullptr) {
        gRegistry.store(new KQClientManager);
    }
}

void KQClientManager::DestroyInstance() {
    KQClientManager* registry = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(Lock());
        registry = gRegistry.exchange(nullptr);
    }
    // Destroyed without the lock held: its destructor waits for the cleanup timer's thread,
    // which may itself be waiting for the lock.
    delete registry;
}

void KQClientManager::TerminateClientsAtProcessEnd() {
    KQClientManager* registry = gRegistry.exchange(nullptr);
    if (registry == nullptr) {
        return;
    }
    // No other thread runs any more, so the map is read without the lock.
    for (const auto& [channel, client] : registry->clients_) {
        const KQHWND window = client->Window();
        uint32_t pid = client->ProcessId();
        if (window != nullptr) {
            if (pid == 0) {
                pid = kqplatform::GetWindowProcessId(window);
            }
            const KQHWND parent = kqplatform::GetParentWindow(window);
            kqplatform::PostMessageAsync(window, kqplatform::kWmCommand, kqplatform::kIdOk, 0);
            if (parent != nullptr) {
                kqplatform::PostMessageAsync(parent, kqplatform::kWmClose, 0, 0);
            }
        }
        kqplatform::ProcessHandle process = client->LaunchedProcess();
        const bool opened = process == kqplatform::kNoProcess && pid != 0;
        if (opened) {
            process = kqplatform::OpenProcessForTerminate(pid);
        }
        if (process != kqplatform::kNoProcess) {
            kqplatform::TerminateProcess(process, 0);
        }
        if (opened && process != kqplatform::kNoProcess) {
            kqplatform::CloseProcessHandle(process);
        }
    }
}

KQDataStation* KQClientManager::ServerStation() {
    return kqserver::ServerStation();
}

void KQClientManager::CreateServerStation() {
    kqserver::CreateServerStation();
}

void KQClientManager::DestroyServerStation() {
    kqserver::DestroyServerStation();
}

void KQClientManager::StartServerWindow() {
    kqserver::StartServerWindow(&KQClientManager::ProcessInData, &KQClientManager::ReceiveData);
}

KQHWND KQClientManager::ServerWindow() {
    return kqserver::ServerWindow();
}

// --- Construction and destruction ---

KQClientManager::KQClientManager() {
    timer_.start(KQClientTimings().cleanupPeriodSeconds, &KQClientManager::DoCleanUpClients);
}

KQClientManager::~KQClientManager() {
    timer_.stop();
    // Every client is asked to close first, smallest channel first, then the kill delay is
    // waited once for all of them, and those still there are terminated: a host with many
    // channels unloads in the time of one delay, not of one delay per client. Each client
    // gets the lines of its own shutdown. Records a start adds meanwhile go in the next round.
    for (;;) {
        std::vector<int> channels;
        {
            std::lock_guard<std::recursive_mutex> guard(Lock());
            for (const auto& entry : clients_) {
                channels.push_back(entry.first);
            }
        }
        if (channels.empty()) {
            break;
        }
        ShutdownClients(channels);
    }
}
