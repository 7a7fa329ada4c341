// The registry of kernel clients: one KQClient record per channel, the request cycle of
// every web call, the routing of each arriving result to its record, and the shutdown of
// idle clients. There is one registry and one server station in the process; both are
// made while the library loads and destroyed while it unloads.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "KQWebKernelServer/classes/KQDataReader.h"
#include "KQWebKernelServer/classes/KQTimer.h"
#include "KQWebKernelServer/classes/KQTypes.h"
#include "platform/KQProcess.h"

class KQClient;
class KQData;
class KQDataStation;

class KQClientManager {
public:
    // Makes the empty map and starts the cleanup timer (first run at once).
    KQClientManager();
    // Stops the timer, then shuts down and removes every client, smallest channel first:
    // every window is asked to close, the kill delay is waited once for all of them, then
    // every process is terminated and every record destroyed.
    virtual ~KQClientManager();

    KQClientManager(const KQClientManager&) = delete;
    KQClientManager& operator=(const KQClientManager&) = delete;

    // --- One web call (the web call frame's one entry) ---

    // What the call frame hands over: the channel (already normalised) and the user, the
    // operation's name for the step lines, and how the request message is made once its
    // request id and the server window are known. `package` runs under the record's lock
    // and answers what the operation's Package gives, a new message that Call takes over
    // at once.
    struct CallRequest {
        int channel = 0;
        int userId = 0;
        const char* apiName = "";
        std::function<KQData*(int requestId, KQHWND serverWindow)> package;
    };

    // What the call frame gets back: the answer, if one came, and the record's lock, held
    // until the result goes, so that the frame reads the answer and writes its last line
    // before the channel's next call steps in. The answer is released before the lock.
    class CallResult {
    public:
        CallResult() = default;
        CallResult(std::unique_lock<std::recursive_mutex> lock, int channel,
                   std::unique_ptr<KQData> answer);
        CallResult(CallResult&&) noexcept = default;
        CallResult& operator=(CallResult&&) noexcept = default;
        CallResult(const CallResult&) = delete;
        CallResult& operator=(const CallResult&) = delete;
        ~CallResult() = default;

        // True when the client answered the call.
        bool Answered() const { return reader_ != nullptr; }
        // The channel as the client record holds it.
        int Channel() const { return channel_; }
        // Reads the answer into the operation's result structure; false when there is no
        // answer or it does not parse. Texts and arrays of the result stay valid as long
        // as this object.
        template <typename Results> bool Parse(Results& results) {
            return reader_ != nullptr && Results::Parse(*reader_, results);
        }

    private:
        // Declared first, so that it is released last.
        std::unique_lock<std::recursive_mutex> lock_;
        int channel_ = 0;
        // Owns the answer.
        std::unique_ptr<KQDataReader> reader_;
    };

    // One call: API_Start, then the record's lock ("Try step in", "Step in"), a new
    // request id, the request made for the server window, and API_End. A result without
    // answer when there is no client (no lock held then) or the request cycle got none.
    static CallResult Call(const CallRequest& request);

    // --- The request cycle (run by Call) ---

    // The channel's record, its process started when it had none that answers, with the
    // server station running. Null when the server station's window could not be made or
    // when there is no registry.
    static KQClient* API_Start(int channel, int userId);
    // Takes the request over, sends it to the client and waits for the result with the
    // same request id. The caller holds the client's lock. Returns the result (owned by
    // the caller), or null on time-out, on a lost result and when the client is gone.
    static std::unique_ptr<KQData> API_End(KQClient* client, std::unique_ptr<KQData> request,
                                           int requestId, int userId);

    // --- Transport callbacks and the cleanup timer ---

    // The server window's receive function: hands the message to the station's in-queue.
    static bool ReceiveData(const KQData* message);
    // The station in-queue's processing function: routes a result to the record whose
    // window sent it.
    static bool ProcessInData(const KQData* message);
    // Shuts down every client idle for longer than the idle limit.
    static void DoCleanUpClients();

    // --- Process control (run under the channel's own start state) ---
    //
    // A channel's start, relaunch, kill delay and window search, and its shutdown, run
    // under that channel's start state: only the calls of that channel wait for them. The
    // registry lock guards the map for short moments only, so the other channels' calls
    // and the routing of results never wait for a launch.

    // The channel's record, whose window is alive or has just been started; always a
    // record (holding a null window when the start failed).
    KQClient* StartClient(int channel);
    // Closes the channel's client window; with terminate also kills its process, with
    // remove also drops and destroys the record. False when the channel has no record.
    bool ShutdownClient(int channel, bool terminate, bool remove);
    // Asks a client window to close and, with terminate, kills its process shortly after.
    void CloseOldWindow(KQClient* record, KQHWND window, bool terminate);
    // What CloseOldWindow knows once it has asked a window to close, for the kill after
    // the delay; `asked` is false when there was no window to ask (nothing is killed then).
    struct ClosingWindow {
        bool asked = false;
        uint32_t pid = 0;
        kqplatform::ProcessHandle launched = kqplatform::kNoProcess;
    };
    // The two halves of CloseOldWindow: the close request, and the kill after the delay.
    static ClosingWindow AskToClose(KQClient* record, KQHWND window);
    static void TerminateClosed(const ClosingWindow& closing);
    // Starts the kernel client program for the window title; its process id, 0 on failure.
    // With `handle` given, it also receives a handle for terminating the new process.
    // The client starts in `folder`, which is also its dir= value; in the host's current
    // directory when `folder` is empty.
    static uint32_t LaunchClientProcess(const std::string& title,
                                        kqplatform::ProcessHandle* handle = nullptr,
                                        const std::string& folder = {});

    // The search record of the window enumeration.
    struct SearchRecord {
        uint32_t pid = 0;
        std::string title;
        KQHWND found = nullptr;
        int seen = 0; // windows of the process looked at
    };
    // Window enumeration callback: false (stop) when the window belongs to search->pid and
    // has exactly the title search->title.
    static bool EnumClientWindowProc(KQHWND window, SearchRecord* search);
    // Terminates the process; nothing for id 0. With a handle kept from the launch, the
    // process is terminated through it instead of being opened anew by its id.
    static void KillProcess(uint32_t pid,
                            kqplatform::ProcessHandle launched = kqplatform::kNoProcess);

    // "KQWebKernelClient_" followed by the channel in decimal.
    static std::string ClientWindowTitle(int channel);
    // A live client window: a window whose owner, as the window system reports it, is
    // not null.
    static bool IsAliveWindow(KQHWND window);

    // How many times a kernel client of the channel has been launched, or found running
    // and adopted, since the registry was made: it changes whenever the channel's client
    // is a new one. 0 when none ever ran.
    int64_t LaunchCount(int channel);
    // The folder the channel's later clients start in (their working directory and dir=
    // value); an empty one: the host's current directory at each launch.
    void SetClientFolder(int channel, std::string folder);
    std::string ClientFolder(int channel);

    // The channel's record, or null. Take Lock() while the answer is in use.
    KQClient* FindClient(int channel);
    // The number of records.
    size_t ClientCount();

    // --- Process-wide instances ---

    // The one registry, or null before CreateInstance and after DestroyInstance.
    static KQClientManager* Instance();
    static void CreateInstance();
    static void DestroyInstance();

    // For the end of a process whose other threads the system has already ended (Windows
    // ends them before it tells the library): takes the registry out of use, asks every
    // client window to close and terminates every client process, without waiting for
    // anything, not even a lock or the logger, which a thread that is gone may have held.
    // The registry's memory is left to the end of the process.
    static void TerminateClientsAtProcessEnd();

    // The server station: made empty (not started) at load, started by the first
    // API_Start, stopped and destroyed at unload after the registry.
    static KQDataStation* ServerStation();
    static void CreateServerStation();
    // Closes the station's window (so that its thread ends), stops its queues and
    // destroys it.
    static void DestroyServerStation();
    // The handle of the server station's window; null while the station has none. Every
    // request message carries it as its source window.
    static KQHWND ServerWindow();
    // Starts the server station once for the process (its queues and its window).
    static void StartServerWindow();

    // The registry lock (recursive). It guards the map and is held only for lookups and
    // changes of it, never across a launch, a window search or a wait. It outlives the
    // registry object, so that a result that arrives while the registry is being destroyed
    // finds the lock intact.
    static std::recursive_mutex& Lock();

private:
    // The start state of a channel: held across the channel's start or shutdown. Made on
    // demand and dropped once no thread uses it; `users` is guarded by the registry lock.
    struct StartState {
        std::recursive_mutex mutex;
        int users = 0;
    };
    class ChannelStart;

    // Shuts down and removes the clients of the channels (ascending) together: all are
    // asked to close, the kill delay is waited once, then those still there are killed.
    void ShutdownClients(const std::vector<int>& channels);

    std::map<int, KQClient*> clients_;
    std::map<int, std::unique_ptr<StartState>> starts_;
    // By channel, under the registry lock: the launch counts and the client folders set.
    std::map<int, int64_t> launches_;
    std::map<int, std::string> folders_;
    KQTimer timer_;
};
