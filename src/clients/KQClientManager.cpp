// The client registry: kernel client process control, the request cycle, the routing of
// results and the idle cleanup, with the process-wide registry and server station.
#include "clients/KQClientManager.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <memory>
#include <thread>
#include <vector>

#include "KQWebKernelServer/classes/KQApiCode.h"
#include "KQWebKernelServer/classes/KQData.h"
#include "KQWebKernelServer/classes/KQDataStation.h"
#include "clients/KQClient.h"
#include "clients/KQServerStation.h"
#include "clients/KQTimings.h"
#include "clients/KQWindowNamespace.h"
#include "platform/KQLog.h"
#include "platform/KQNeverDestroyed.h"
#include "platform/KQWindowSystem.h"
#include "platform/zPCommonBase.h"
#include "transport/KQDataQueue.h"
#include "wire/KQMessageHeader.h"

namespace {

constexpr const char* kClientTitlePrefix = "KQWebKernelClient_";
constexpr const char* kClientProgram = "KQWebKernelClient.exe";
// The text the current directory falls back to when the system cannot tell it.
constexpr const char* kDirectoryPreset = "C:\\Program Files (x86)\\NuGet";

std::atomic<KQClientManager*> gRegistry{nullptr};
// Sleeps one fixed step, measured on the monotonic clock.
void SleepStep(std::chrono::milliseconds step) {
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + step);
}

// Sleeps until the next multiple of the step on the monotonic clock. Every waiting call
// polls on the same grid, so the system wakes them all from one timer expiry instead of one
// each at scattered moments, which costs a waiting call less than a plain sleep of the same
// step does. The polls of one call stay one step apart; only the first comes sooner.
// Answers the number of the grid step it woke at.
int64_t SleepToGrid(std::chrono::milliseconds step) {
    using Clock = std::chrono::steady_clock;
    if (step.count() <= 0) {
        return Clock::now().time_since_epoch().count();
    }
    const Clock::duration since = Clock::now().time_since_epoch();
    const auto grid = std::chrono::duration_cast<Clock::duration>(step);
    const int64_t next = since / grid + 1;
    std::this_thread::sleep_until(Clock::time_point(next * grid));
    return next;
}

// Whether the server window can still be reached, looked at once per grid step for all
// waiting calls together: they all wake at the same step, and the look (a name lookup in
// the file system on Linux) would otherwise be made by each of them. The step's number and
// the answer are kept in one value, so that no call reads the answer of another step.
std::atomic<int64_t> gServerCheck{-1};

bool ServerWindowReachable(KQHWND server, int64_t step) {
    if (step < 0) {
        return kqplatform::CheckOwnWindow(server, false);
    }
    const int64_t kept = gServerCheck.load(std::memory_order_acquire);
    if (kept >= 0 && (kept >> 1) == step) {
        return (kept & 1) != 0;
    }
    const bool reachable = kqplatform::CheckOwnWindow(server, false);
    gServerCheck.store((step << 1) | (reachable ? 1 : 0), std::memory_order_release);
    return reachable;
}

bool VisitWindow(KQHWND window, void* context) {
    return KQClientManager::EnumClientWindowProc(
        window, static_cast<KQClientManager::SearchRecord*>(context));
}

} // namespace

// Holds a channel's start state for the life of the object. The registry lock is taken only
// to find or make the state and to drop it again, never while the state is awaited, so a
// thread never waits for a channel while it holds the registry lock.
class KQClientManager::ChannelStart {
public:
    ChannelStart(KQClientManager& registry, int channel) : registry_(registry), channel_(channel) {
        {
            std::lock_guard<std::recursive_mutex> guard(Lock());
            std::unique_ptr<StartState>& slot = registry_.starts_[channel];
            if (slot == nullptr) {
                slot = std::make_unique<StartState>();
            }
            ++slot->users;
            state_ = slot.get();
        }
        state_->mutex.lock();
    }
    ~ChannelStart() {
        state_->mutex.unlock();
        std::lock_guard<std::recursive_mutex> guard(Lock());
        if (--state_->users == 0) {
            registry_.starts_.erase(channel_);
        }
    }
    ChannelStart(const ChannelStart&) = delete;
    ChannelStart& operator=(const ChannelStart&) = delete;

private:
    KQClientManager& registry_;
    int channel_;
    StartState* state_ = nullptr;
};

// --- Process-wide instances ---

std::recursive_mutex& KQClientManager::Lock() {
    // Never destroyed, for the same reason: a result routed while the registry goes away
    // must still find the lock.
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
        {
            std::lock_guard<std::recursive_mutex> guard(Lock());
            clients_.erase(channel);
        }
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

// --- Process control ---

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
    record->SetWindow(window);
    if (pid != 0) {
        record->SetProcessId(pid);
        record->SetLaunchedProcess(launched);
        KQLogLine("Client %d ( PID = %d ) is new-started.", channel, static_cast<int>(pid));
    }
    newClient = newClient || pid != 0;
    {
        std::lock_guard<std::recursive_mutex> guard(Lock());
        clients_[channel] = record;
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
            std::lock_guard<std::recursive_mutex> guard(Lock());
            clients_.erase(channel);
            removed.reset(record);
        }
    }
    // Destroyed once the channel's start state is free again: the destruction waits until
    // no call holds the record's lock, and such a call (KQWeb_StopModeler) may itself be
    // waiting for the start state.
    removed.reset();
    return true;
}

// --- One web call ---

KQClientManager::CallResult::CallResult(std::unique_lock<std::recursive_mutex> lock, int channel,
                                        std::unique_ptr<KQData> answer)
    : lock_(std::move(lock)), channel_(channel) {
    if (answer != nullptr) {
        reader_ = std::make_unique<KQDataReader>(answer.get(), true);
        (void)answer.release(); // the reader owns it now
    }
}

KQClientManager::CallResult KQClientManager::Call(const CallRequest& request) {
    KQClient* client = API_Start(request.channel, request.userId);
    if (client == nullptr) {
        return {};
    }
    const int channel = client->Channel();
    KQLogLine("Try step in: %s, C-%d, U-%d", request.apiName, channel, request.userId);
    // Held until the caller lets the result go, across the whole wait for the answer, so
    // that the calls of one channel reach its client one at a time. Unwinding releases it.
    std::unique_lock<std::recursive_mutex> lock(client->Lock());
    KQLogLine("Step in: %s, C-%d, U-%d", request.apiName, channel, request.userId);
    const int requestId = client->NewRequestId();
    std::unique_ptr<KQData> message(request.package(requestId, ServerWindow()));
    std::unique_ptr<KQData> answer = API_End(client, std::move(message), requestId, request.userId);
    return {std::move(lock), channel, std::move(answer)};
}

// --- The request cycle ---

KQClient* KQClientManager::API_Start(int channel, int userId) {
    KQLogLine("%s: C-%d, U-%d", "KQClientManager::API_Start", channel, userId);
    KQClientManager* registry = Instance();
    if (registry == nullptr) {
        return nullptr;
    }
    KQClient* client = nullptr;
    {
        ChannelStart start(*registry, channel);
        client = registry->StartClient(channel);
        client->StartSending();
    }
    StartServerWindow();
    if (ServerWindow() == nullptr) {
        registry->ShutdownClient(channel, true, true);
        return nullptr;
    }
    return client;
}

std::unique_ptr<KQData> KQClientManager::API_End(KQClient* client, std::unique_ptr<KQData> request,
                                                 int requestId, int userId) {
    // The request is taken over in every case, also when there is nothing to send it to.
    if (client == nullptr) {
        return nullptr;
    }
    std::unique_ptr<KQData> result;
    if (request != nullptr) {
        request->channel = client->Channel();
        request->targetWnd = client->Window();
        // The answer comes back to the window the request names as its source; when that
        // window is gone (made again under another handle meanwhile), nothing can arrive.
        const KQHWND answerWindow = request->SourceWnd();
        const int32_t code = kqwire::CodeOf(request->Data(), request->Size());
        client->Push_OutData(std::move(request));

        const KQTimings& timings = KQClientTimings();
        int polls = 0;
        bool lost = false;
        int64_t step = -1; // the grid step of the last wake-up; none before the first
        for (;;) {
            if (result != nullptr || lost) {
                break;
            }
            if (!IsAliveWindow(client->Window())) {
                KQLogText("\tThe client is not exist for some unknown reason.");
                break;
            }
            // No answer can arrive at a server window that is gone or cannot be reached;
            // the next call makes it again.
            if (const KQHWND server = ServerWindow();
                server != nullptr &&
                (server != answerWindow || !ServerWindowReachable(server, step))) {
                KQLogText("\tThe server window is gone; no answer can arrive.");
                break;
            }
            step = SleepToGrid(timings.resultPollStep);
            client->UpdateAccessTime();
            result = client->InMailbox()->PopIn(requestId, lost);
            if (result == nullptr && client->UnsentRequest() == requestId) {
                KQLogText("\tThe request could not be sent; no answer can arrive.");
                break;
            }
            if (++polls >= timings.resultPollLimit) {
                break;
            }
        }
        if (polls >= timings.resultPollLimit && result == nullptr) {
            KQLogText("\tTime-out to get the API results.");
        }
        // The answer with the call's id must answer the call's operation: read by another
        // operation's layout, its bytes would mean something else. The call fails; the
        // channel's next call finds the mailbox clear.
        if (const int32_t answered =
                result != nullptr ? kqwire::CodeOf(result->Data(), result->Size()) : code;
            answered != code) {
            KQLogLine("\tThe answer is one of %s, not of %s; no result.", GetApiName(answered),
                      GetApiName(code));
            result.reset();
        }
    }
    KQLogLine("%s: C-%d, U-%d", "KQClientManager::API_End", client->Channel(), userId);
    return result;
}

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
    for (const auto& [channel, client] : registry->clients_) {
        if (client->Window() == source) {
            return client->Push_InData(std::move(owned));
        }
    }
    return false;
}

void KQClientManager::DoCleanUpClients() {
    static constexpr const char* kName = "KQClientManager::DoCleanUpClients";
    try {
        KQClientManager* registry = nullptr;
        {
            // The first run starts while the registry is being made, under this lock.
            std::lock_guard<std::recursive_mutex> guard(Lock());
            registry = Instance();
        }
        if (registry == nullptr) {
            return;
        }
        try {
            KQLogLine("%s...", kName);
            // A copy of the channels, so that removals do not disturb the walk. Each
            // record is read under the registry lock, and an idle one is shut down
            // without it, so that its kill delay holds up no other channel.
            std::vector<int> channels;
            {
                std::lock_guard<std::recursive_mutex> guard(Lock());
                for (const auto& entry : registry->clients_) {
                    channels.push_back(entry.first);
                }
            }
            const double idleLimit = KQClientTimings().idleLimitSeconds;
            for (int channel : channels) {
                // Decided and done under the channel's start state, so that no start of
                // the channel hands the record out in between.
                ChannelStart start(*registry, channel);
                bool idle = false;
                {
                    std::lock_guard<std::recursive_mutex> guard(Lock());
                    auto it = registry->clients_.find(channel);
                    if (it == registry->clients_.end()) {
                        continue;
                    }
                    KQLogLine("\tClient:  %d ( PID = %d ).", channel,
                              static_cast<int>(it->second->ProcessId()));
                    idle = it->second->NoActiveSeconds() > idleLimit;
                }
                if (idle) {
                    KQLogText("\t\tRemove inactive client: " + std::to_string(channel));
                    registry->ShutdownClient(channel, true, true);
                }
            }
        } catch (...) {
            KQLogLine("%s: exception occurs.\n", kName);
        }
        KQLogLine("%s end.\n", kName);
    } catch (...) {
        // Only taking the lock can fail here; the timer does not catch, so nothing leaves.
        KQLogLine("%s: exception occurs.\n", kName);
    }
}
