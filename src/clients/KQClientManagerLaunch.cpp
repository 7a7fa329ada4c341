// Launching a channel's kernel client, or adopting one that already runs, and finding its
// dispatch window; the launch counts and client folders of the channels.
#include <chrono>
#include <mutex>
#include <string>

#include "clients/KQChannelStart.h"
#include "clients/KQClient.h"
#include "clients/KQClientManager.h"
#include "clients/KQTimings.h"
#include "clients/KQWindowNamespace.h"
#include "platform/KQLog.h"
#include "platform/KQWindowSystem.h"
#include "platform/zPCommonBase.h"

namespace {

constexpr const char* kClientTitlePrefix = "KQWebKernelClient_";
constexpr const char* kClientProgram = "KQWebKernelClient.exe";
// The text the current directory falls back to when the system cannot tell it.
constexpr const char* kDirectoryPreset = "C:\\Program Files (x86)\\NuGet";

bool VisitWindow(KQHWND window, void* context) {
    return KQClientManager::EnumClientWindowProc(
        window, static_cast<KQClientManager::SearchRecord*>(context));
}

} // namespace

using kqregistry::SleepStep;

std::string KQClientManager::ClientWindowTitle(int channel) {
    return kqserver::NamespacedTitle(kClientTitlePrefix + std::to_string(channel));
}

bool KQClientManager::IsAliveWindow(KQHWND window) {
    return window != nullptr && kqplatform::GetParentWindow(window) != nullptr;
}

int64_t KQClientManager::LaunchCount(int channel) {
    std::lock_guard<std::recursive_mutex> guard(Lock());
    const auto it = launches_.find(channel);
    return it != launches_.end() ? it->second : 0;
}

void KQClientManager::SetClientFolder(int channel, std::string folder) {
    std::lock_guard<std::recursive_mutex> guard(Lock());
    if (folder.empty()) {
        folders_.erase(channel);
    } else {
        folders_[channel] = std::move(folder);
    }
}

std::string KQClientManager::ClientFolder(int channel) {
    std::lock_guard<std::recursive_mutex> guard(Lock());
    const auto it = folders_.find(channel);
    return it != folders_.end() ? it->second : std::string();
}

KQClient* KQClientManager::FindClient(int channel) {
    std::lock_guard<std::recursive_mutex> guard(Lock());
    auto it = clients_.find(channel);
    return it != clients_.end() ? it->second : nullptr;
}

size_t KQClientManager::ClientCount() {
    std::lock_guard<std::recursive_mutex> guard(Lock());
    return clients_.size();
}

KQClient* KQClientManager::StartClient(int channel) {
    // Only this channel's calls wait while its client is looked for, closed, killed,
    // launched and searched for; the map is touched under the registry lock alone.
    ChannelStart start(*this, channel);
    KQLogLine("Start Client: %d ...", channel);
    KQClient* record = FindClient(channel);
    const std::string title = ClientWindowTitle(channel);
    // A window found by its title belongs to a client started earlier, for example by a
    // former instance of the library.
    KQHWND window = record != nullptr ? record->Window() : kqplatform::FindWindowByTitle(title);
    // A client found by its title, without a record, is new to this library.
    bool newClient = record == nullptr && IsAliveWindow(window);
    uint32_t pid = 0;
    kqplatform::ProcessHandle launched = kqplatform::kNoProcess;
    // A window that was asked to close is on its way out even while it still answers: its
    // client must never be taken for the channel's next one.
    const bool closing = record != nullptr && record->CloseRequested();
    if (closing || !IsAliveWindow(window)) {
        CloseOldWindow(record, window, true);
        // The old handle is not kept: once its window is gone the window system may give
        // the same handle to another window.
        window = nullptr;
        pid = LaunchClientProcess(title, &launched, ClientFolder(channel));
        const KQTimings& timings = KQClientTimings();
        // A client that has shown a window but not yet its dispatch window is on its way
        // (a host starting many clients at once shares the processor among them all): it
        // is looked for beyond the fixed looks, up to the slow-start limit.
        const auto slowEnd = std::chrono::steady_clock::now() + timings.windowSearchSlowLimit;
        bool starting = false;
        for (int look = 0; pid != 0 && window == nullptr; ++look) {
            if (look >= timings.windowSearchTries &&
                (!starting || std::chrono::steady_clock::now() >= slowEnd)) {
                break;
            }
            SleepStep(timings.windowSearchStep);
            SearchRecord search;
            search.pid = pid;
            search.title = title;
            // Only the launched process's windows are asked: many starts at once then
            // cost each one query per window of its own client, not one per window of all.
            kqplatform::EnumProcessWindows(pid, &VisitWindow, &search);
            window = search.found;
            starting = search.seen > 0;
        }
        if (pid == 0 || !IsAliveWindow(window)) {
            KQLogText("Failed to find the hWnd of KQWebKernelClient.exe!");
            // A process whose window was not found can never be reached, and nothing
            // would end it later (a record without window closes nothing), so it goes now.
            // The record keeps no trace of it.
            if (pid != 0) {
                KillProcess(pid, launched);
                kqplatform::CloseProcessHandle(launched);
                launched = kqplatform::kNoProcess;
                pid = 0;
                window = nullptr;
            }
        }
    }
    if (record == nullptr) {
        record = new KQClient;
    }
    record->SetChannel(channel);
    record->SetTitle(title);
    if (pid != 0) {
        record->SetProcessId(pid);
        record->SetLaunchedProcess(launched);
        KQLogLine("Client %d ( PID = %d ) is new-started.", channel, static_cast<int>(pid));
    }
    newClient = newClient || pid != 0;
    {
        std::lock_guard<std::recursive_mutex> guard(Lock());
        clients_[channel] = record;
        SetClientWindow(record, window);
        if (newClient) {
            ++launches_[channel];
        }
    }
    return record;
}

uint32_t KQClientManager::LaunchClientProcess(const std::string& title,
                                              kqplatform::ProcessHandle* handle,
                                              const std::string& folder) {
    std::string currentDirectory = kDirectoryPreset;
    kqplatform::GetCurrentDirectory(currentDirectory);
    KQLogText("\tCurrentDirectory is: " + currentDirectory);
    if (!folder.empty()) {
        KQLogText("\tThe client starts in its channel's folder: " + folder);
        currentDirectory = folder;
    }

    const std::string& configured = KQClientTimings().clientDirectory;
    const std::string directory =
        configured.empty() ? zPPahHelper::GetExeDirectory("KQWebKernelServer.dll") : configured;
    kqplatform::ProcessLaunch launch;
    launch.executable = directory + kClientProgram;
    launch.commandLine = launch.executable + " title=" + title + ", dir=" + currentDirectory;
    launch.arguments = {"title=" + title, "dir=" + currentDirectory};
    launch.workingDirectory = folder;
    launch.windowNamespace = kqserver::UseWindowNamespace();
    // Without the library's own directory the program name alone would be looked up in
    // whatever directory the host happens to be in; nothing is started then.
    if (directory.empty()) {
        KQLogText("\tThe folder of the library is unknown: no kernel client is started.");
    }
    const uint32_t pid = directory.empty() ? 0 : kqplatform::LaunchProcess(launch, handle);
    if (pid == 0) {
        KQLogText("Failed to start KQWebKernelClient.exe!");
    }
    return pid;
}

bool KQClientManager::EnumClientWindowProc(KQHWND window, SearchRecord* search) {
    if (search == nullptr || kqplatform::GetWindowProcessId(window) != search->pid) {
        return true;
    }
    ++search->seen;
    char text[256];
    const int length = kqplatform::GetWindowTitle(window, text, sizeof text);
    if (length < 0) {
        return true;
    }
    if (search->title == std::string(text, static_cast<size_t>(length))) {
        search->found = window;
        return false;
    }
    return true;
}
