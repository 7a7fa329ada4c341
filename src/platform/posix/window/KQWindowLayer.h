// The internals of the Linux window layer, shared by the files of this folder and used by
// nothing else; the seam over them is KQWindowSeam.cpp (twin:
// src/platform/win32/KQWindowSystemWin32.cpp), the frames are KQWindowWire.h.
//
// Linux has no window system the library could rely on, so this folder provides the small
// one the transport needs: every window is a listening Unix domain socket in one directory
// of the user, named after the window's handle. Any process of the user finds a window by
// its handle (the socket's name) or by its title (by asking every endpoint), and a window
// whose process has died is recognised at once, because the kernel closes the listening
// socket with the process and a connect is then refused. docs/window-layer.md describes
// the directory, the names and the frames for peers written in other languages.
//
// Threads, as on Windows: a window belongs to the thread that made it, and its procedure
// runs only on that thread, inside RunMessageLoop (or RunModalDialog) or while that thread
// waits in SendMessageSync. Each process has one I/O thread that accepts connections,
// answers queries (process id, owner, title) without involving the window's thread, and
// hands every connection that carries messages to the thread of the addressed window;
// that thread then reads the connection itself, so a message costs what a plain socket
// round trip costs. Senders keep their connection per target for the next message.
//
// The files, one section each: KQWindowState.cpp (the process-wide state and each
// thread's slot), KQWindowEndpointFolder.cpp (the folder and the layer's start),
// KQWindowSockets.cpp (socket helpers), KQWindowConnections.cpp (a thread's connections
// to other windows, and windows' descriptions), KQWindowIoThread.cpp (accepting and
// queries), KQWindowLifetime.cpp (making and destroying windows), KQWindowMessageLoop.cpp
// (a window thread's loop), KQWindowSearch.cpp (searching through all windows) and
// KQWindowSeam.cpp (the seam).
#pragma once

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <shared_mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "platform/KQWindowSystem.h"
#include "platform/posix/window/KQWindowWire.h"

namespace kqplatform::windowlayer {

using namespace kqwire;

// Bodies up to this size leave in one send together with their header.
constexpr uint32_t kSingleSendBytes = 64u * 1024u;
// Connections a thread keeps open for its next messages; older ones are closed.
constexpr size_t kMaxCachedConnections = 16;
// How long a frame that has begun may take in all to arrive, and how long a querier waits
// in all for the answer to a query, before the connection is given up. A live peer writes
// a frame at once, so these bound only what a broken or hostile peer can hold up; they are
// total deadlines, never renewed by a byte that trickles in.
constexpr int kFrameReadSeconds = 10;
constexpr int kQueryReplySeconds = 5;
// At most this many events are taken from an epoll set at once; the rest stay for the next
// wait, as the set reports a descriptor for as long as it is ready.
constexpr int kMaxEventsPerWait = 64;
// An incoming connection must bring its first frame within this time, and a connection
// that has only asked for a window's description (and is kept open so that its querier
// sees the window's end) is closed once it has been quiet this long; its querier then
// asks again. Neither costs a live peer anything, and neither lets a peer pile up idle
// descriptors in this process.
constexpr int kFirstFrameSeconds = 10;
constexpr int kIdleQuerySeconds = 600;
// Connections one peer process may hold open to this process's windows at once; further
// ones are refused. Every live peer needs only a few.
constexpr uint32_t kMaxConnectionsPerPeer = 256;
// When accepting fails because descriptors or memory have run out, the listening sockets
// rest for this long, doubling up to the maximum while the failure lasts, instead of
// being reported ready again at once.
constexpr std::chrono::milliseconds kAcceptRestFirst{50};
constexpr std::chrono::milliseconds kAcceptRestMax{2000};

static_assert(sizeof(void*) == sizeof(uint64_t), "window handles are 64-bit values");

// System errors are written in one place: the call, the error number and the line. A
// failure that repeats (descriptors or memory run out, and every accept, search and send
// fails alike) is written at most once a minute, with the number of repeats.
void LogSystemError(const char* call, int error, int line);
#define KQ_LOG_SYSTEM_ERROR(call) LogSystemError(call, errno, __LINE__)

inline uint64_t ToHandle(KQHWND window) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(window));
}

inline KQHWND ToWindow(uint64_t handle) {
    return reinterpret_cast<KQHWND>(static_cast<uintptr_t>(handle));
}

// ---------------------------------------------------------------------------------------
// Process-wide state.

struct ThreadState;
struct ThreadSlot;

// A connection that carries messages to one window of the owning thread.
struct MessageConnection {
    int fd = -1;
    uint64_t target = 0;
    uint32_t peerPid = 0;
    uint64_t id = 0;
    bool busy = false;   // its message is being handled (do not read it again meanwhile)
    bool doomed = false; // its window is gone: close it once its message is answered
    bool parked = false; // taken out of the wait set while busy, put back afterwards
    // The frame being read. The window's thread reads only what has arrived, never waiting
    // for more, so a frame may come in pieces while the thread serves other connections;
    // it must be complete by the deadline set when its first byte came.
    kqwire::FrameHeader header{};
    size_t headerBytes = 0;
    std::vector<uint8_t> body; // kept for the connection's next message
    size_t bodyBytes = 0;
    bool reading = false; // a frame has begun and is not complete
    std::chrono::steady_clock::time_point deadline{};
};

// Work handed to a window's thread.
struct Item {
    enum Kind { kPosted, kConnection, kGone, kQuit } kind = kPosted;
    uint64_t window = 0;
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
    MessageConnection connection;
};

struct Window {
    std::string title;
    uint64_t parent = 0;
    bool visible = false;
    DialogProc proc = nullptr;
    ThreadState* owner = nullptr;
    std::string path;
    // The endpoint's file, to tell it from a file that has taken its name.
    dev_t device = 0;
    ino_t inode = 0;
    // Query connections the I/O thread holds for this window, shut down when the window is
    // destroyed so that each querier sees the end at once (see kReplyWatched).
    std::vector<int> watchers;
};

// What a querier keeps of a window of another process that answered a query with
// kReplyWatched: the parts of its description that never change while it lives (its
// process and its owner) and the query's connection, whose end tells that it is gone.
struct RemoteWatch {
    int fd = -1;
    WindowInfo info{};
    std::string title; // as it was when the watch was kept: a search's fallback
};

// A query of a search that is under way: its connection and the bytes of the answer that
// have arrived.
struct PendingQuery {
    int fd = -1;
    std::vector<uint8_t> got;
    bool inUse = false; // a search is looking at it (only one reads it at a time)
};

// A change of the I/O thread's listening sockets, or the order to end.
struct IoCommand {
    enum Action { kAdd, kRemove, kStop } action = kAdd;
    uint64_t handle = 0;
    int fd = -1;
};

struct Layer {
    // Guards starting and stopping the layer (the fields up to ioThread); taken before
    // `mutex` when both are needed.
    std::mutex lifeMutex;
    std::atomic<bool> ready{false};
    bool resolved = false;
    std::thread ioThread;
    pthread_key_t slotKey{};
    bool slotKeyMade = false;
    std::mutex mutex; // guards everything below and every ThreadState::items
    std::string dir;
    uint32_t pid = 0;
    uint32_t nextSerial = 0;
    std::unordered_map<uint64_t, Window> windows;
    int ioWake = -1;
    std::vector<IoCommand> ioCommands;
    std::vector<ThreadSlot*> slots;
    // The open incoming connections of each peer process (accepted, not yet closed).
    std::unordered_map<uint32_t, uint32_t> peerConnections;
    // Guarded by watchMutex alone, never taken together with `mutex`. Shared for a look
    // at a kept answer (every waiting call makes one at each poll, all at the same moment),
    // exclusive for a change.
    std::shared_mutex watchMutex;
    std::unordered_map<uint64_t, RemoteWatch> watches;
    // An epoll set of the kept watches' connections, each under its window's handle, which
    // the I/O thread waits on: a watch whose connection ends is dropped at once, not only
    // when its window is asked again. Made when the layer starts (-1 when that failed: the
    // watches are then dropped only when asked again); a watch is added to it and taken out
    // of it under watchMutex, together with its entry.
    int watchSet = -1;
    // Endpoints that did not answer a query of a search in time, each with that query's
    // connection and what has arrived on it so far. Guarded by silentMutex alone.
    std::mutex silentMutex;
    std::unordered_map<uint64_t, PendingQuery> silent;
};

// The id of this process once the layer is ready (0 before, which no handle carries).
extern std::atomic<uint32_t> gLocalPid;

// The layer's one instance, made on first use and never destroyed (KQWindowState.cpp).
Layer& TheLayer();

// Counts an incoming connection of a peer; false (and nothing counted) when the peer
// holds as many as it may.
bool CountPeerConnection(uint32_t peer);
// Forgets a closed incoming connection of a peer. The caller may hold the layer's lock.
void UncountPeerConnectionLocked(Layer& layer, uint32_t peer);
void UncountPeerConnection(uint32_t peer);

// The wait set of a thread holds its wake-up under this id and every message connection
// under the connection's id (never 0), so that an event leads straight to its connection.
constexpr uint64_t kWakeEventId = 0;

struct ThreadState {
    int wakeFd = -1;
    // An epoll set of the wake-up and the message connections: a message costs the same
    // however many connections the thread holds, where a poll over all of them, made anew
    // for every message, would cost in proportion to them.
    int pollFd = -1;
    std::deque<Item> items; // under Layer::mutex
    std::atomic<int> windowCount{0};
    std::atomic<bool> ranLoop{false}; // the thread has run a message loop of the layer
    // Touched only by the owning thread. A node map, so that a connection stays where it
    // is (with the body its procedure reads) while its procedure runs and the thread takes
    // on more connections.
    std::unordered_map<uint64_t, MessageConnection> connections;
    uint64_t nextConnectionId = 1;
    // The number of connections whose frame has begun and is not complete.
    size_t partialFrames = 0;
    bool quit = false;
    int quitCode = 0;
};

// The calling thread's connections to other windows, kept for the next message.
struct ConnectionCache {
    struct Entry {
        uint64_t target;
        int fd;
    };
    std::vector<Entry> entries;
    std::vector<uint8_t> scratch; // a frame and its body, put together for one send
    ConnectionCache() = default;
    ConnectionCache(const ConnectionCache&) = delete;
    ConnectionCache& operator=(const ConnectionCache&) = delete;
    ~ConnectionCache() {
        for (const Entry& entry : entries) {
            ::close(entry.fd);
        }
    }
    // Takes the connection out while it is in use, so that a nested send to the same
    // window opens a second one instead of mixing two conversations.
    int Take(uint64_t target) {
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (it->target == target) {
                const int fd = it->fd;
                entries.erase(it);
                return fd;
            }
        }
        return -1;
    }
    // Closes the kept connections whose other end has gone (their window or its process
    // has ended), so that a thread that talks to one short-lived window after another
    // keeps none of the ended ones.
    void DropEnded();
    void Give(uint64_t target, int fd) {
        entries.push_back({target, fd});
        if (entries.size() > kMaxCachedConnections) {
            ::close(entries.front().fd);
            entries.erase(entries.begin());
        }
    }
};

// What the layer keeps for each thread that uses it: its connections and, once it makes
// a window or runs a loop, its message state.
struct ThreadSlot {
    ConnectionCache cache;
    ThreadState* state = nullptr;
};

// The calling thread's slot (see KQWindowState.cpp); the generation tells a thread that
// StopWindowSystem has retired its slot.
extern constinit thread_local ThreadSlot* tSlot;
extern constinit thread_local uint64_t tSlotGeneration;
extern std::atomic<uint64_t> gSlotGeneration;
// Frees a thread's slot when the thread ends (the slot key's destructor).
void SlotExit(void* value);
// The calling thread's message state when it has one, without making it.
ThreadState* ExistingThread();
// The calling thread's connections to other windows; null when the layer cannot work.
ConnectionCache* Cache();
// The calling thread's message state, made on first use; null when it cannot be made.
ThreadState* CurrentThread();
void Wake(int fd);
void DrainWake(int fd);
std::string HandleName(uint64_t handle);
std::string EndpointPath(const Layer& layer, uint64_t handle);

// ---------------------------------------------------------------------------------------
// The endpoint folder (KQWindowEndpointFolder.cpp).

// Makes the folder when missing; false (with a log line) when it is not safe.
bool MakeSafeDirectory(const std::string& dir);
// Sets the window namespace (checked by the seam); false, changing nothing, once the layer
// has started (its first window or search) and until StopWindowSystem.
bool SetNamespace(const std::string& name);
// Makes the directory of the current namespace again after it was removed (the user's
// directory first for a namespace of its own); false when it is not safe.
bool MakeNamespaceDirectoryAgain(const std::string& dir);
// Starts the layer on first use (and again after StopWindowSystem); false when the layer
// cannot work.
bool EnsureReady();
// Whether the handle carries this process's id, so that the window may be in this layer's
// own table.
bool IsLocal(uint64_t handle);

// ---------------------------------------------------------------------------------------
// Socket helpers (KQWindowSockets.cpp).

void SetReceiveTimeout(int fd, int seconds);
// Writes the whole block; with MSG_DONTWAIT in `flags`, only as far as the connection
// takes it at once.
bool SendAll(int fd, const void* data, size_t size, int flags = 0);
// Reads exactly `size` bytes, all of them by `deadline`.
bool ReceiveAllBefore(int fd, void* data, size_t size,
                      std::chrono::steady_clock::time_point deadline);
std::chrono::steady_clock::time_point After(int seconds);
bool SendFrame(int fd, const FrameHeader& header, const void* body, std::vector<uint8_t>& buffer);
// Sends a reply without waiting; false when the peer's connection does not take it.
bool SendReply(int fd, uint32_t status, int64_t result, const void* body = nullptr,
               uint32_t size = 0, uint32_t flags = 0);
// Connects to a window's endpoint; -1 when the window does not exist (or, without
// blocking, when the connection cannot be made now).
int OpenEndpoint(uint64_t handle, int timeoutSeconds = 0, bool nonBlocking = false);

// ---------------------------------------------------------------------------------------
// The calling thread's connections to other windows and the descriptions of windows
// (KQWindowConnections.cpp).

// Sends one frame to the target and, for a send, reads the answer.
bool Transact(uint64_t target, const FrameHeader& header, const void* body, ReplyHeader* reply);

// Applies `use` to a window of this layer's own table under the layer's lock; false when
// it is not there. Only this process changes its windows: the title and visibility of
// another process's window are that process's business.
template <class Use> bool WithOwnWindow(uint64_t handle, Use use) {
    if (!IsLocal(handle)) {
        return false;
    }
    Layer& layer = TheLayer();
    std::lock_guard<std::mutex> lock(layer.mutex);
    auto found = layer.windows.find(handle);
    if (found == layer.windows.end()) {
        return false;
    }
    use(found->second);
    return true;
}

// The description of a window of this layer's own table; false when it is not there.
bool GetLocalInfo(uint64_t handle, WindowInfo& info, std::string* title);

// The descriptions a search through all windows has gathered, while its visitor runs on
// this thread: the visitor's questions about those windows are answered from them instead
// of by a query each.
struct Described {
    WindowInfo info{};
    std::string title;
};
extern constinit thread_local const std::unordered_map<uint64_t, Described>* tSearchSnapshot;

bool GetInfo(uint64_t handle, WindowInfo& info, std::string* title);
// Whether a kept query connection is still open.
bool WatchIsOpen(int fd);
// The I/O thread's part: drops the watches whose connection the watch set reports ended.
void DropEndedWatches();
// The process and the owner of a window, kept for a window of another process with `keep`.
bool GetFixedInfo(uint64_t handle, WindowInfo& info, bool keep);
// Closes every kept query connection (when the layer stops).
void ForgetRemoteWatches();
// Closes the watch set (when the layer stops, once no watch is kept).
void CloseWatchSet();

// ---------------------------------------------------------------------------------------
// The I/O thread (KQWindowIoThread.cpp).

void IoThreadMain();

// ---------------------------------------------------------------------------------------
// Windows: making and destroying (KQWindowLifetime.cpp).

// Makes the listening endpoint of a window. The caller holds the layer's lock.
int BindEndpoint(const Layer& layer, uint64_t handle, dev_t& device, ino_t& inode);
uint64_t CreateWindowOnThisThread(const std::string& title, uint64_t parent, DialogProc proc);
// Removes a window and the windows it owns. The caller holds the layer's lock.
void RemoveWindowLocked(Layer& layer, uint64_t handle);
void CloseConnection(MessageConnection& connection);
// A thread that ends takes its windows with it.
void RetireThread(ThreadState* state);
// The procedure of a window of the calling thread, or null.
DialogProc OwnProcedure(ThreadState* state, uint64_t handle);
// What the sender of a message gets: the procedure's answer, or 0 when it destroyed the
// window.
intptr_t AnswerOf(ThreadState* state, uint64_t handle, intptr_t result);
bool IsOwnLiveWindow(uint64_t handle);

// ---------------------------------------------------------------------------------------
// The message loop (KQWindowMessageLoop.cpp).

// Handles work handed to the thread; posted messages only with `dispatchPosted`.
void DrainItems(ThreadState* state, bool dispatchPosted);
// Waits once for work of the thread and handles it (1: `replyFd` is readable, -1: the
// wait failed, else 0).
int PumpOnce(ThreadState* state, int replyFd, bool nested);

// ---------------------------------------------------------------------------------------
// Searching through all windows (KQWindowSearch.cpp).

// Calls `visit` for every live window with its description; stops when it answers false.
// Searches through the whole folder at the same time share one scan.
void ForEachLiveWindow(const std::function<bool(uint64_t, const std::string&)>& visit);
// The same for the windows of the process `pid` alone.
void ForEachLiveWindowOf(uint32_t pid,
                         const std::function<bool(uint64_t, const std::string&)>& visit);

} // namespace kqplatform::windowlayer
