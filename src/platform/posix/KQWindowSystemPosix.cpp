// The window-system seam on Linux (twin: src/platform/win32/KQWindowSystemWin32.cpp).
//
// Linux has no window system the library could rely on, so this file provides the small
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
#include "platform/KQWindowSystem.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <dirent.h>
#include <dlfcn.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <shared_mutex>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/KQLog.h"
#include "platform/KQNeverDestroyed.h"
#include "platform/posix/KQSyscalls.h"
#include "platform/posix/KQWindowWire.h"

namespace kqplatform {
namespace {

using namespace kqwire;

// The only dialog template the library has: the hidden dispatch dialog, whose caption in
// the template is "KQWebKernelServer".
constexpr uint16_t kDialogTemplateId = 101;
constexpr const char* kDialogTemplateCaption = "KQWebKernelServer";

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
void LogSystemError(const char* call, int error, int line) {
    char text[160];
    std::snprintf(text, sizeof text, "Window layer: %s failed, errno %d, line %d.", call, error,
                  line);
    KQLogRepeated(text, text);
}
#define KQ_LOG_SYSTEM_ERROR(call) LogSystemError(call, errno, __LINE__)

uint64_t ToHandle(KQHWND window) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(window));
}

KQHWND ToWindow(uint64_t handle) {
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
    // Endpoints that did not answer a query of a search in time, each with that query's
    // connection and what has arrived on it so far. Guarded by silentMutex alone.
    std::mutex silentMutex;
    std::unordered_map<uint64_t, PendingQuery> silent;
};

// The id of this process once the layer is ready (0 before, which no handle carries).
std::atomic<uint32_t> gLocalPid{0};

// Made once and never destroyed: detached threads and thread-exit handlers may still use
// it while the process ends. It lives in the module's static storage, so that it goes
// with the library when that is unloaded; StopWindowSystem gives back the memory its
// members hold.
Layer& TheLayer() {
    static KQNeverDestroyed<Layer> layer;
    return layer.Get();
}

// Counts an incoming connection of a peer; false (and nothing counted) when the peer
// holds as many as it may.
bool CountPeerConnection(uint32_t peer) {
    Layer& layer = TheLayer();
    std::lock_guard<std::mutex> lock(layer.mutex);
    uint32_t& count = layer.peerConnections[peer];
    if (count >= kMaxConnectionsPerPeer) {
        return false;
    }
    ++count;
    return true;
}

// Forgets a closed incoming connection of a peer. The caller may hold the layer's lock.
void UncountPeerConnectionLocked(Layer& layer, uint32_t peer) {
    auto found = layer.peerConnections.find(peer);
    if (found != layer.peerConnections.end() && --found->second == 0) {
        layer.peerConnections.erase(found);
    }
}

void UncountPeerConnection(uint32_t peer) {
    Layer& layer = TheLayer();
    std::lock_guard<std::mutex> lock(layer.mutex);
    UncountPeerConnectionLocked(layer, peer);
}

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

void RetireThread(ThreadState* state);

// The calling thread's connections to other windows, kept for the next message.
struct ConnectionCache {
    struct Entry {
        uint64_t target;
        int fd;
    };
    std::vector<Entry> entries;
    std::vector<uint8_t> scratch; // a frame and its body, put together for one send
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

// The slot is found through a plain thread-local pointer and freed by a thread-specific
// key's destructor when the thread ends, never by a C++ thread-local destructor: those
// would keep the shared library from being unloaded while any host thread that ever
// called it still runs, and would be gone before the library's own static destructors
// run on the main thread at exit. StopWindowSystem retires every slot at once; the
// generation tells a thread that its slot was retired.
thread_local ThreadSlot* tSlot = nullptr;
thread_local uint64_t tSlotGeneration = 0;
std::atomic<uint64_t> gSlotGeneration{1};

void SlotExit(void* value) {
    auto* slot = static_cast<ThreadSlot*>(value);
    Layer& layer = TheLayer();
    {
        std::lock_guard<std::mutex> lock(layer.mutex);
        auto& slots = layer.slots;
        auto found = std::find(slots.begin(), slots.end(), slot);
        if (found == slots.end()) {
            // StopWindowSystem has taken the slot over and frees it itself.
            tSlot = nullptr;
            return;
        }
        slots.erase(found);
    }
    if (slot->state != nullptr) {
        RetireThread(slot->state);
    }
    delete slot;
    tSlot = nullptr;
}

bool EnsureReady();

// The calling thread's slot, made on first use; null when the layer cannot work.
ThreadSlot* Slot() {
    if (tSlot != nullptr && tSlotGeneration == gSlotGeneration.load(std::memory_order_acquire)) {
        return tSlot;
    }
    if (!EnsureReady()) {
        return nullptr;
    }
    Layer& layer = TheLayer();
    auto* slot = new ThreadSlot();
    std::lock_guard<std::mutex> life(layer.lifeMutex);
    if (!layer.slotKeyMade || ::pthread_setspecific(layer.slotKey, slot) != 0) {
        delete slot;
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(layer.mutex);
        layer.slots.push_back(slot);
    }
    tSlot = slot;
    tSlotGeneration = gSlotGeneration.load(std::memory_order_acquire);
    return slot;
}

// The calling thread's message state when it has one, without making it.
ThreadState* ExistingThread() {
    return tSlot != nullptr && tSlotGeneration == gSlotGeneration.load(std::memory_order_acquire)
               ? tSlot->state
               : nullptr;
}

ConnectionCache* Cache() {
    ThreadSlot* slot = Slot();
    return slot != nullptr ? &slot->cache : nullptr;
}

void Wake(int fd) {
    const uint64_t one = 1;
    if (::write(fd, &one, sizeof one) < 0 && errno != EAGAIN) {
        KQ_LOG_SYSTEM_ERROR("write");
    }
}

void DrainWake(int fd) {
    uint64_t count = 0;
    while (::read(fd, &count, sizeof count) > 0) {
    }
}

// The calling thread's message state, made on first use; null when it cannot be made.
ThreadState* CurrentThread() {
    ThreadSlot* slot = Slot();
    if (slot == nullptr) {
        return nullptr;
    }
    if (slot->state == nullptr) {
        const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (fd < 0) {
            KQ_LOG_SYSTEM_ERROR("eventfd");
            return nullptr;
        }
        const int set = ::epoll_create1(EPOLL_CLOEXEC);
        epoll_event wake{};
        wake.events = EPOLLIN;
        wake.data.u64 = kWakeEventId;
        if (set < 0 || ::epoll_ctl(set, EPOLL_CTL_ADD, fd, &wake) != 0) {
            KQ_LOG_SYSTEM_ERROR(set < 0 ? "epoll_create1" : "epoll_ctl");
            if (set >= 0) {
                ::close(set);
            }
            ::close(fd);
            return nullptr;
        }
        slot->state = new ThreadState();
        slot->state->wakeFd = fd;
        slot->state->pollFd = set;
    }
    return slot->state;
}

std::string HandleName(uint64_t handle) {
    char name[24];
    std::snprintf(name, sizeof name, "w-%016llx", static_cast<unsigned long long>(handle));
    return name;
}

std::string EndpointPath(const Layer& layer, uint64_t handle) {
    return layer.dir + "/" + HandleName(handle);
}

// ---------------------------------------------------------------------------------------
// The endpoint directory.

// The directory must belong to this user and be closed to everyone else, because anyone
// who can write into it could pose as a window. It is made when missing and refused when
// it is not safe, rather than repaired.
bool MakeSafeDirectory(const std::string& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        KQ_LOG_SYSTEM_ERROR("mkdir");
        return false;
    }
    struct stat info {};
    if (::lstat(dir.c_str(), &info) != 0) {
        KQ_LOG_SYSTEM_ERROR("lstat");
        return false;
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
        KQLogLine("Window layer: refused the endpoint directory %s: it must be a directory "
                  "of this user with mode 0700.",
                  dir.c_str());
        return false;
    }
    return true;
}

std::string ResolveDirectory() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const uid_t user = ::geteuid();
    const std::string dir = (runtime != nullptr && runtime[0] == '/')
                                ? std::string(runtime) + "/kqwindows"
                                : "/tmp/kqwindows-" + std::to_string(user);
    // An endpoint's path must fit into sockaddr_un together with its name.
    if (dir.size() + 1 + HandleName(0).size() >= sizeof(sockaddr_un{}.sun_path)) {
        KQLogLine("Window layer: the endpoint directory %s is too long.", dir.c_str());
        return {};
    }
    return MakeSafeDirectory(dir) ? dir : std::string();
}

void IoThreadMain();

// At a normal exit the process's endpoints are removed at once; those of a process that
// dies are removed by the next search that finds them refused.
void RemoveOwnEndpoints() {
    Layer& layer = TheLayer();
    std::unique_lock<std::mutex> lock(layer.mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        return; // another thread is in the middle of a change; the search cleans up
    }
    for (const auto& entry : layer.windows) {
        ::unlink(entry.second.path.c_str());
    }
}

// Runs RemoveOwnEndpoints when the module that holds the layer goes: at a normal exit of
// the program, or when the shared library is unloaded. A static object's destructor is
// bound to its own module, where an atexit handler registered by a shared library may be
// kept by the runtime (a sanitizer's, for one) until the process exits, long after the
// library's code has been unmapped. It is made before the module's other static objects
// and therefore goes after them: the library's unload, a static destructor, still closes
// its windows over their endpoints and stops the layer first, which leaves nothing here.
struct EndpointRemover {
    EndpointRemover() = default;
    ~EndpointRemover() { RemoveOwnEndpoints(); }
    EndpointRemover(const EndpointRemover&) = delete;
    EndpointRemover& operator=(const EndpointRemover&) = delete;
};
EndpointRemover gEndpointRemover __attribute__((init_priority(101)));

// Starts the layer on first use (and again after StopWindowSystem): resolves the
// directory once, then starts the I/O thread. False when the layer cannot work.
bool EnsureReady() {
    Layer& layer = TheLayer();
    if (layer.ready.load(std::memory_order_acquire)) {
        return true;
    }
    std::lock_guard<std::mutex> life(layer.lifeMutex);
    if (layer.ready.load(std::memory_order_relaxed)) {
        return true;
    }
    if (!layer.resolved) {
        // Resolved once: a refused directory stays refused, with one log line.
        layer.resolved = true;
        layer.dir = ResolveDirectory();
        if (layer.dir.empty()) {
            return false;
        }
        layer.pid = static_cast<uint32_t>(::getpid());
        // A random start keeps handles unique when a later process gets the same id.
        uint32_t serial = 0;
        if (::getrandom(&serial, sizeof serial, 0) != sizeof serial) {
            serial = static_cast<uint32_t>(::time(nullptr)) ^ (layer.pid << 8);
        }
        layer.nextSerial = serial;
        gLocalPid.store(layer.pid, std::memory_order_release);
    }
    if (layer.dir.empty()) {
        return false;
    }
    if (!layer.slotKeyMade) {
        if (::pthread_key_create(&layer.slotKey, &SlotExit) != 0) {
            KQ_LOG_SYSTEM_ERROR("pthread_key_create");
            return false;
        }
        layer.slotKeyMade = true;
    }
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        KQ_LOG_SYSTEM_ERROR("eventfd");
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(layer.mutex);
        layer.ioWake = wake;
    }
    try {
        layer.ioThread = std::thread(&IoThreadMain);
    } catch (...) {
        KQLogText("Window layer: the I/O thread could not be started.");
        std::lock_guard<std::mutex> lock(layer.mutex);
        ::close(layer.ioWake);
        layer.ioWake = -1;
        return false;
    }
    layer.ready.store(true, std::memory_order_release);
    return true;
}

// Whether the handle carries this process's id, so that the window may be in this layer's
// own table. A process can hold two copies of the layer (a program that links the
// static layers and also loads the shared library), each with a table of its own, so a
// handle with this process's id that is not in the table is asked over its socket like
// any other window, never taken for gone.
bool IsLocal(uint64_t handle) {
    return handle != 0 && HandleProcessId(handle) == gLocalPid.load(std::memory_order_acquire);
}

// ---------------------------------------------------------------------------------------
// Socket helpers.

void SetReceiveTimeout(int fd, int seconds) {
    timeval timeout{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

// Writes the whole block; with MSG_DONTWAIT in `flags`, only as far as the connection
// takes it at once.
bool SendAll(int fd, const void* data, size_t size, int flags = 0) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const std::ptrdiff_t sent = kqsys::SysSend(fd, bytes, size, MSG_NOSIGNAL | flags);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

bool ReceiveAll(int fd, void* data, size_t size) {
    auto* bytes = static_cast<uint8_t*>(data);
    while (size > 0) {
        const ssize_t got = ::recv(fd, bytes, size, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        bytes += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

// Reads exactly `size` bytes, all of them by `deadline`: a peer that sends them one at a
// time cannot stretch the wait.
bool ReceiveAllBefore(int fd, void* data, size_t size,
                      std::chrono::steady_clock::time_point deadline) {
    auto* bytes = static_cast<uint8_t*>(data);
    while (size > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd polled{fd, POLLIN, 0};
        const int ready = ::poll(&polled, 1, static_cast<int>(left.count()) + 1);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false;
        }
        const ssize_t got = ::recv(fd, bytes, size, MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        bytes += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

std::chrono::steady_clock::time_point After(int seconds) {
    return std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
}

bool SendFrame(int fd, const FrameHeader& header, const void* body, std::vector<uint8_t>& buffer) {
    if (header.size == 0 || body == nullptr) {
        return SendAll(fd, &header, sizeof header);
    }
    if (header.size <= kSingleSendBytes) {
        buffer.resize(sizeof header + header.size);
        std::memcpy(buffer.data(), &header, sizeof header);
        std::memcpy(buffer.data() + sizeof header, body, header.size);
        return SendAll(fd, buffer.data(), buffer.size());
    }
    return SendAll(fd, &header, sizeof header) && SendAll(fd, body, header.size);
}

// Sends a reply without waiting: a reply goes to a peer that waits for it, so one that does
// not read its replies (they pile up until its connection is full) is given up instead of
// being waited for. False when the peer's connection does not take it.
bool SendReply(int fd, uint32_t status, int64_t result, const void* body = nullptr,
               uint32_t size = 0, uint32_t flags = 0) {
    ReplyHeader reply{kReplyMagic, status, result, size, flags};
    if (size == 0) {
        return SendAll(fd, &reply, sizeof reply, MSG_DONTWAIT);
    }
    std::vector<uint8_t> buffer(sizeof reply + size);
    std::memcpy(buffer.data(), &reply, sizeof reply);
    std::memcpy(buffer.data() + sizeof reply, body, size);
    return SendAll(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
}

// Connects to a window's endpoint; -1 when the window does not exist. An endpoint that
// refuses the connection belongs to a process that has ended, so its name is removed:
// handles are never reused, so nobody can be listening on it again. With a timeout, the
// connect and every later read give up after that many seconds (for queries, which must
// not hang on a stopped process); message connections wait as long as the window does.
int OpenEndpoint(uint64_t handle, int timeoutSeconds = 0) {
    const Layer& layer = TheLayer();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = EndpointPath(layer, handle);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        KQ_LOG_SYSTEM_ERROR("socket");
        return -1;
    }
    if (timeoutSeconds > 0) {
        const timeval timeout{timeoutSeconds, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    if (kqsys::SysConnect(fd, &address, sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == ECONNREFUSED) {
            ::unlink(path.c_str());
        } else if (error != ENOENT) {
            LogSystemError("connect", error, __LINE__);
        }
        return -1;
    }
    return fd;
}

// ---------------------------------------------------------------------------------------
// The calling thread's connections to other windows.

int PumpOnce(ThreadState* state, int replyFd, bool nested);

// Waits for the answer on `fd`. A thread that owns windows keeps handling the messages
// sent to them meanwhile, as Windows does, so that two windows that send to each other
// from their procedures do not wait for each other forever.
bool WaitForReply(int fd, ReplyHeader& reply) {
    ThreadState* state = ExistingThread();
    if (state != nullptr && state->windowCount.load() > 0) {
        for (;;) {
            const int woke = PumpOnce(state, fd, true);
            if (woke < 0) {
                return false;
            }
            if (woke > 0) {
                break;
            }
        }
    } else {
        // A thread without windows waits as long, until the answer begins or the
        // connection ends (its receiver has died or destroyed the window).
        pollfd polled{fd, POLLIN, 0};
        int ready = 0;
        while ((ready = ::poll(&polled, 1, -1)) < 0 && errno == EINTR) {
        }
        if (ready < 0) {
            KQ_LOG_SYSTEM_ERROR("poll");
            return false;
        }
    }
    // The answer is awaited without limit; once it has begun it must be complete in time.
    if (!ReceiveAllBefore(fd, &reply, sizeof reply, After(kFrameReadSeconds)) ||
        reply.magic != kReplyMagic || reply.size != 0) {
        return false;
    }
    return true;
}

void KeepConnection(ConnectionCache* cache, uint64_t target, int fd) {
    if (cache != nullptr) {
        cache->Give(target, fd);
    } else {
        ::close(fd);
    }
}

// Sends one frame over the thread's connection to the target (opening one when needed)
// and, for a send, reads the answer. False when the window could not be reached or went
// away before it answered.
bool Transact(uint64_t target, const FrameHeader& header, const void* body, ReplyHeader* reply) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        // A receiver closes a connection only when its window or process is gone; a send
        // on such a kept connection fails at once (EPIPE), so it needs no test beforehand.
        ConnectionCache* cache = Cache();
        int fd = cache != nullptr ? cache->Take(target) : -1;
        const bool reused = fd >= 0;
        if (!reused) {
            fd = OpenEndpoint(target);
            if (fd < 0) {
                return false;
            }
        }
        std::vector<uint8_t> ownScratch;
        if (!SendFrame(fd, header, body, cache != nullptr ? cache->scratch : ownScratch)) {
            const int error = errno;
            ::close(fd);
            if (reused) {
                continue; // nothing was delivered; a fresh connection tells for sure
            }
            if (error != EPIPE && error != ECONNRESET) {
                LogSystemError("send", error, __LINE__);
            }
            return false;
        }
        if (reply == nullptr) {
            KeepConnection(cache, target, fd);
            return true;
        }
        if (!WaitForReply(fd, *reply)) {
            ::close(fd);
            return false;
        }
        if (reply->status != kStatusOk) {
            ::close(fd); // the receiver closes after every refusal
        } else {
            KeepConnection(cache, target, fd);
        }
        return true;
    }
    return false;
}

// Asks a window of another process for its description over a connection of its own, so
// the answer never waits behind a message the window's thread is handling. With `kept`, a
// connection that the receiver watches (kReplyWatched) is left open and handed over.
bool QueryRemote(uint64_t target, WindowInfo& info, std::string* title, int* kept = nullptr) {
    const int fd = OpenEndpoint(target, kQueryReplySeconds);
    if (fd < 0) {
        return false;
    }
    const FrameHeader header{kFrameMagic, kKindQuery, 0, target, 0, 0, 0, 0};
    ReplyHeader reply{};
    const auto deadline = After(kQueryReplySeconds);
    bool ok = SendAll(fd, &header, sizeof header) &&
              ReceiveAllBefore(fd, &reply, sizeof reply, deadline) && reply.magic == kReplyMagic &&
              reply.status == kStatusOk && reply.size >= sizeof info && reply.size <= kMaxInfoBytes;
    if (ok) {
        std::vector<char> body(reply.size);
        ok = ReceiveAllBefore(fd, body.data(), body.size(), deadline);
        if (ok) {
            std::memcpy(&info, body.data(), sizeof info);
            if (title != nullptr) {
                title->assign(body.data() + sizeof info, body.size() - sizeof info);
            }
        }
    }
    if (ok && kept != nullptr && (reply.flags & kReplyWatched) != 0) {
        *kept = fd;
        return true;
    }
    ::close(fd);
    return ok;
}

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
bool GetLocalInfo(uint64_t handle, WindowInfo& info, std::string* title) {
    return WithOwnWindow(handle, [&](const Window& window) {
        info = {TheLayer().pid, window.visible ? kInfoVisible : 0, window.parent};
        if (title != nullptr) {
            *title = window.title;
        }
    });
}

// The descriptions a search through all windows has gathered, while its visitor runs on
// this thread: the visitor's questions about those windows are answered from them instead
// of by a query each.
struct Described {
    WindowInfo info;
    std::string title;
};
thread_local const std::unordered_map<uint64_t, Described>* tSearchSnapshot = nullptr;

bool FromSnapshot(uint64_t handle, WindowInfo& info, std::string* title) {
    if (tSearchSnapshot == nullptr) {
        return false;
    }
    auto found = tSearchSnapshot->find(handle);
    if (found == tSearchSnapshot->end()) {
        return false;
    }
    info = found->second.info;
    if (title != nullptr) {
        *title = found->second.title;
    }
    return true;
}

bool GetInfo(uint64_t handle, WindowInfo& info, std::string* title) {
    if (handle == 0) {
        return false;
    }
    if (FromSnapshot(handle, info, title)) {
        return true;
    }
    if (GetLocalInfo(handle, info, title)) {
        return true;
    }
    return EnsureReady() && QueryRemote(handle, info, title);
}

// Windows of other processes whose queries are kept at most; when the table is full, the
// ended ones are dropped, and when none has ended, an arbitrary one is given up.
constexpr size_t kMaxRemoteWatches = 4096;

// Whether a kept query connection is still open: the receiver writes nothing more on it,
// so anything readable (its end, or bytes it should not have sent) means the window is
// gone or the connection is of no further use.
bool WatchIsOpen(int fd) {
    pollfd polled{fd, POLLIN | POLLRDHUP, 0};
    int ready = 0;
    while ((ready = ::poll(&polled, 1, 0)) < 0 && errno == EINTR) {
    }
    return ready == 0;
}

// The process and the owner of a window, which never change while the window lives. The
// registry asks for the owner of every waiting call's client before each of its polls, so
// for a window of another process they are asked once and then kept with the query's
// connection: its receiver shuts it down when the window is destroyed and the kernel
// closes it when the receiving process ends, and a look at it costs no round trip. A
// connection that has ended is dropped and the window asked anew, which then tells for
// sure. Only `keep` makes a new entry, so that a search through all windows (which asks
// every window for its process) leaves no connection to each of them behind.
bool GetFixedInfo(uint64_t handle, WindowInfo& info, bool keep) {
    if (handle == 0) {
        return false;
    }
    if (!keep && FromSnapshot(handle, info, nullptr)) {
        return true;
    }
    if (GetLocalInfo(handle, info, nullptr)) {
        return true;
    }
    if (!EnsureReady()) {
        return false;
    }
    Layer& layer = TheLayer();
    int ended = -1;
    {
        std::shared_lock<std::shared_mutex> look(layer.watchMutex);
        auto found = layer.watches.find(handle);
        if (found != layer.watches.end()) {
            if (WatchIsOpen(found->second.fd)) {
                info = found->second.info;
                return true;
            }
            ended = found->second.fd;
        }
    }
    if (ended >= 0) {
        std::lock_guard<std::shared_mutex> change(layer.watchMutex);
        auto found = layer.watches.find(handle);
        // Another thread may have dropped it (and kept a new one) meanwhile.
        if (found != layer.watches.end() && found->second.fd == ended) {
            ::close(found->second.fd);
            layer.watches.erase(found);
        }
    }
    int kept = -1;
    std::string title;
    if (!QueryRemote(handle, info, &title, keep ? &kept : nullptr)) {
        return false;
    }
    if (kept >= 0) {
        std::lock_guard<std::shared_mutex> lock(layer.watchMutex);
        auto& watches = layer.watches;
        if (watches.size() >= kMaxRemoteWatches) {
            for (auto it = watches.begin(); it != watches.end();) {
                if (WatchIsOpen(it->second.fd)) {
                    ++it;
                } else {
                    ::close(it->second.fd);
                    it = watches.erase(it);
                }
            }
        }
        if (watches.size() >= kMaxRemoteWatches) {
            ::close(watches.begin()->second.fd);
            watches.erase(watches.begin());
        }
        if (!layer.watches.emplace(handle, RemoteWatch{kept, info, std::move(title)}).second) {
            ::close(kept); // another thread has kept one meanwhile
        }
    }
    return true;
}

// Closes every kept query connection (when the layer stops).
void ForgetRemoteWatches() {
    Layer& layer = TheLayer();
    {
        std::lock_guard<std::shared_mutex> lock(layer.watchMutex);
        for (const auto& entry : layer.watches) {
            ::close(entry.second.fd);
        }
        std::unordered_map<uint64_t, RemoteWatch>().swap(layer.watches); // its memory as well
    }
    std::lock_guard<std::mutex> lock(layer.silentMutex);
    for (const auto& entry : layer.silent) {
        ::close(entry.second.fd);
    }
    std::unordered_map<uint64_t, PendingQuery>().swap(layer.silent);
}

// ---------------------------------------------------------------------------------------
// The I/O thread: accepts connections, answers queries, hands message connections on.

struct PendingConnection {
    int fd;
    uint64_t endpoint;
    uint32_t peerPid;
    std::chrono::steady_clock::time_point deadline; // closed when nothing comes by then
    bool watched = false;                           // listed among its window's watchers
};

// What the I/O thread watches: the listening sockets of the process's windows and the
// connections whose first frame has not arrived yet, all in one epoll set, under keys that
// are never reused (0 is the wake-up).
struct IoState {
    int pollFd = -1;
    uint64_t nextKey = 1;
    std::unordered_map<uint64_t, std::pair<uint64_t, int>> listening; // key: (handle, fd)
    std::unordered_map<uint64_t, PendingConnection> pending;
    // While accepting rests after a failure for want of resources: until when, and how long
    // the next rest is.
    bool resting = false;
    std::chrono::steady_clock::time_point restUntil{};
    std::chrono::milliseconds nextRest = kAcceptRestFirst;
    // When the pending connections are next looked at for their deadlines.
    std::chrono::steady_clock::time_point nextSweep{};
};
constexpr uint64_t kIoWakeKey = 0;

// A pending connection is in the set for one event at a time (one-shot) and armed again
// while the I/O thread keeps it. One that it hands to a window's thread or closes thus
// never wakes it again, whatever happens to the descriptor afterwards.
bool ArmPending(IoState& io, uint64_t key, int fd, bool first) {
    epoll_event event{};
    event.events = EPOLLIN | EPOLLONESHOT;
    event.data.u64 = key;
    if (::epoll_ctl(io.pollFd, first ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &event) != 0) {
        KQ_LOG_SYSTEM_ERROR("epoll_ctl");
        return false;
    }
    return true;
}

// Takes a connection off its window's watchers before the I/O thread lets it go, so that
// the window's destruction never shuts down a descriptor that has since been reused.
void Unwatch(PendingConnection& connection) {
    if (!connection.watched) {
        return;
    }
    Layer& layer = TheLayer();
    std::lock_guard<std::mutex> lock(layer.mutex);
    connection.watched = false;
    auto found = layer.windows.find(connection.endpoint);
    if (found != layer.windows.end()) {
        auto& watchers = found->second.watchers;
        watchers.erase(std::remove(watchers.begin(), watchers.end(), connection.fd),
                       watchers.end());
    }
}

void ClosePending(PendingConnection& connection) {
    Unwatch(connection);
    ::close(connection.fd);
    UncountPeerConnection(connection.peerPid);
}

// Takes the listening sockets out of the wait (rest) or puts them back in.
void ArmListeners(IoState& io, bool armed) {
    for (const auto& [key, listener] : io.listening) {
        epoll_event event{};
        event.events = armed ? static_cast<uint32_t>(EPOLLIN) : 0u;
        event.data.u64 = key;
        ::epoll_ctl(io.pollFd, EPOLL_CTL_MOD, listener.second, &event);
    }
}

void AcceptAll(IoState& io, int listenFd, uint64_t endpoint) {
    for (;;) {
        const int fd = kqsys::SysAccept(listenFd, SOCK_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            if (error == EMFILE || error == ENFILE || error == ENOMEM || error == ENOBUFS) {
                // The connection stays in the backlog; it is taken once resources are back.
                LogSystemError("accept4", error, __LINE__);
                io.resting = true;
                io.restUntil = std::chrono::steady_clock::now() + io.nextRest;
                io.nextRest = std::min(io.nextRest * 2, kAcceptRestMax);
                ArmListeners(io, false);
            } else if (error != EAGAIN && error != EWOULDBLOCK && error != EINTR &&
                       error != ECONNABORTED) {
                LogSystemError("accept4", error, __LINE__);
            }
            return;
        }
        io.nextRest = kAcceptRestFirst;
        ucred peer{};
        socklen_t length = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
            KQ_LOG_SYSTEM_ERROR("getsockopt");
            ::close(fd);
            continue;
        }
        if (peer.uid != ::geteuid()) {
            KQLogLine("Window layer: refused a connection from user %u.",
                      static_cast<unsigned>(peer.uid));
            ::close(fd);
            continue;
        }
        const auto peerPid = static_cast<uint32_t>(peer.pid);
        if (!CountPeerConnection(peerPid)) {
            KQLogRepeated("peer cap " + std::to_string(peerPid),
                          "Window layer: refused a connection from process " +
                              std::to_string(peerPid) + ", which holds " +
                              std::to_string(kMaxConnectionsPerPeer) + " already.");
            ::close(fd);
            continue;
        }
        SetReceiveTimeout(fd, kFrameReadSeconds);
        const uint64_t key = io.nextKey++;
        if (!ArmPending(io, key, fd, true)) {
            ::close(fd);
            UncountPeerConnection(peerPid);
            continue;
        }
        io.pending.emplace(key, PendingConnection{fd, endpoint, peerPid,
                                                  std::chrono::steady_clock::now() +
                                                      std::chrono::seconds(kFirstFrameSeconds)});
    }
}

// Closes the pending connections whose deadline has passed.
void SweepPending(IoState& io, std::chrono::steady_clock::time_point now) {
    for (auto it = io.pending.begin(); it != io.pending.end();) {
        if (it->second.deadline <= now) {
            ClosePending(it->second);
            it = io.pending.erase(it);
        } else {
            ++it;
        }
    }
}

// Answers a query. The connection is listed among the window's watchers together with the
// answer, under the same lock, so that a window destroyed after the answer is seen to end.
// False when the peer's connection did not take the answer.
bool AnswerQuery(PendingConnection& connection, uint64_t target) {
    Layer& layer = TheLayer();
    std::string body;
    {
        std::lock_guard<std::mutex> lock(layer.mutex);
        auto found = layer.windows.find(target);
        if (found != layer.windows.end()) {
            const WindowInfo info{layer.pid, found->second.visible ? kInfoVisible : 0,
                                  found->second.parent};
            body.assign(reinterpret_cast<const char*>(&info), sizeof info);
            body.append(found->second.title, 0, kMaxInfoBytes - sizeof info);
            if (!connection.watched) {
                found->second.watchers.push_back(connection.fd);
                connection.watched = true;
            }
        }
    }
    if (body.empty()) {
        return SendReply(connection.fd, kStatusNoWindow, 0);
    }
    return SendReply(connection.fd, kStatusOk, 0, body.data(), static_cast<uint32_t>(body.size()),
                     kReplyWatched);
}

// Looks at the next frame of a new connection without taking it. Answers false when the
// connection has left the I/O thread (closed or handed to a window's thread).
bool HandlePending(PendingConnection& connection) {
    FrameHeader header{};
    const ssize_t got = ::recv(connection.fd, &header, sizeof header, MSG_PEEK | MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return true;
    }
    // A header always arrives in one piece from a live peer (it is written at once).
    bool valid = got == static_cast<ssize_t>(sizeof header) && header.magic == kFrameMagic;
    if (valid && header.target != connection.endpoint) {
        SendReply(connection.fd, kStatusNoWindow, 0);
        valid = false;
    }
    if (valid && header.kind == kKindQuery) {
        if (header.size != 0 || !ReceiveAll(connection.fd, &header, sizeof header)) {
            SendReply(connection.fd, kStatusBadFrame, 0);
        } else {
            if (AnswerQuery(connection, header.target)) {
                connection.deadline =
                    std::chrono::steady_clock::now() + std::chrono::seconds(kIdleQuerySeconds);
                return true;
            }
        }
    } else if (valid && (header.kind == kKindSend || header.kind == kKindPost)) {
        Layer& layer = TheLayer();
        {
            std::lock_guard<std::mutex> lock(layer.mutex);
            auto found = layer.windows.find(header.target);
            if (found != layer.windows.end()) {
                // A connection that asked before is no longer the I/O thread's to close.
                if (connection.watched) {
                    auto& watchers = found->second.watchers;
                    watchers.erase(std::remove(watchers.begin(), watchers.end(), connection.fd),
                                   watchers.end());
                    connection.watched = false;
                }
                ThreadState* owner = found->second.owner;
                Item item;
                item.kind = Item::kConnection;
                item.connection.fd = connection.fd;
                item.connection.target = header.target;
                item.connection.peerPid = connection.peerPid;
                owner->items.push_back(item);
                Wake(owner->wakeFd);
                return false;
            }
        }
        if (header.kind == kKindSend) {
            SendReply(connection.fd, kStatusNoWindow, 0);
        }
    } else if (valid) {
        SendReply(connection.fd, kStatusBadFrame, 0);
    }
    ClosePending(connection);
    return false;
}

bool IoThreadLoop(IoState& io);

// The I/O thread must outlive every failure: without it no window of the process could
// be reached any more. What it watches survives the restart.
void IoThreadMain() {
    IoState io;
    for (;;) {
        try {
            if (IoThreadLoop(io)) {
                return;
            }
        } catch (...) {
            KQLogText("Window layer: the I/O thread recovered from an exception.");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Carries out the changes asked for by other threads. Answers true when told to end; it
// then has closed everything it watched.
bool RunIoCommands(IoState& io) {
    Layer& layer = TheLayer();
    DrainWake(layer.ioWake);
    std::vector<IoCommand> commands;
    {
        std::lock_guard<std::mutex> lock(layer.mutex);
        commands.swap(layer.ioCommands);
    }
    for (const IoCommand& command : commands) {
        if (command.action == IoCommand::kStop) {
            for (const auto& entry : io.listening) {
                ::close(entry.second.second);
            }
            for (auto& entry : io.pending) {
                ClosePending(entry.second);
            }
            io.listening.clear();
            io.pending.clear();
            ::close(io.pollFd);
            io.pollFd = -1;
            return true;
        }
        if (command.action == IoCommand::kAdd) {
            const uint64_t key = io.nextKey++;
            epoll_event event{};
            event.events = io.resting ? 0u : static_cast<uint32_t>(EPOLLIN);
            event.data.u64 = key;
            if (::epoll_ctl(io.pollFd, EPOLL_CTL_ADD, command.fd, &event) != 0) {
                KQ_LOG_SYSTEM_ERROR("epoll_ctl");
            }
            io.listening.emplace(key, std::make_pair(command.handle, command.fd));
            continue;
        }
        for (auto it = io.listening.begin(); it != io.listening.end(); ++it) {
            if (it->second.first == command.handle) {
                ::epoll_ctl(io.pollFd, EPOLL_CTL_DEL, it->second.second, nullptr);
                ::close(it->second.second);
                io.listening.erase(it);
                break;
            }
        }
    }
    return false;
}

// Answers true when told to end; false when it must be entered again after a failure.
bool IoThreadLoop(IoState& io) {
    Layer& layer = TheLayer();
    if (io.pollFd < 0) {
        io.pollFd = ::epoll_create1(EPOLL_CLOEXEC);
        epoll_event wake{};
        wake.events = EPOLLIN;
        wake.data.u64 = kIoWakeKey;
        if (io.pollFd < 0 || ::epoll_ctl(io.pollFd, EPOLL_CTL_ADD, layer.ioWake, &wake) != 0) {
            KQ_LOG_SYSTEM_ERROR(io.pollFd < 0 ? "epoll_create1" : "epoll_ctl");
            if (io.pollFd >= 0) {
                ::close(io.pollFd);
                io.pollFd = -1;
            }
            return false;
        }
    }
    epoll_event events[kMaxEventsPerWait];
    for (;;) {
        // The thread sleeps without end while it has nothing to time: no pending
        // connection and no rest. Deadlines are looked at about once a second.
        using std::chrono::steady_clock;
        int timeoutMs = -1;
        if (!io.pending.empty() || io.resting) {
            const steady_clock::time_point now = steady_clock::now();
            if (io.resting && now >= io.restUntil) {
                io.resting = false;
                ArmListeners(io, true);
            }
            if (now >= io.nextSweep) {
                SweepPending(io, now);
                io.nextSweep = now + std::chrono::seconds(1);
            }
            steady_clock::time_point until = io.nextSweep;
            if (io.resting) {
                until = std::min(until, io.restUntil);
            }
            if (!io.pending.empty() || io.resting) {
                timeoutMs = static_cast<int>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1);
            }
        }
        const int count = ::epoll_wait(io.pollFd, events, kMaxEventsPerWait, timeoutMs);
        if (count < 0) {
            if (errno != EINTR) {
                KQ_LOG_SYSTEM_ERROR("epoll_wait");
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            continue;
        }
        bool woke = false;
        for (int k = 0; k < count; ++k) {
            const uint64_t key = events[k].data.u64;
            if (key == kIoWakeKey) {
                woke = true;
                continue;
            }
            if (auto listener = io.listening.find(key); listener != io.listening.end()) {
                AcceptAll(io, listener->second.second, listener->second.first);
                continue;
            }
            auto connection = io.pending.find(key);
            if (connection == io.pending.end()) {
                continue;
            }
            if (!HandlePending(connection->second)) {
                io.pending.erase(connection);
            } else if (!ArmPending(io, key, connection->second.fd, false)) {
                ClosePending(connection->second);
                io.pending.erase(connection);
            }
        }
        if (woke && RunIoCommands(io)) {
            return true;
        }
    }
}

// ---------------------------------------------------------------------------------------
// Windows: making and destroying.

// Makes the listening endpoint of a window: bound under a hidden name and renamed once it
// listens, so no one can see the name while a connect would still be refused and take it
// for a dead window. Answers the socket (-1 on failure) and the file's identity. The
// caller holds the layer's lock.
int BindEndpoint(const Layer& layer, uint64_t handle, dev_t& device, ino_t& inode) {
    const std::string path = EndpointPath(layer, handle);
    const std::string temporary = layer.dir + "/." + HandleName(handle);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, temporary.c_str(), temporary.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        KQ_LOG_SYSTEM_ERROR("socket");
        return -1;
    }
    ::unlink(temporary.c_str());
    const char* failed = nullptr;
    struct stat info {};
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        failed = "bind";
    } else if (::listen(fd, SOMAXCONN) != 0) {
        failed = "listen";
    } else if (::lstat(temporary.c_str(), &info) != 0) {
        failed = "lstat";
    } else if (::rename(temporary.c_str(), path.c_str()) != 0) {
        failed = "rename";
    }
    if (failed != nullptr) {
        KQ_LOG_SYSTEM_ERROR(failed);
        ::close(fd);
        ::unlink(temporary.c_str());
        return -1;
    }
    device = info.st_dev;
    inode = info.st_ino;
    return fd;
}

uint64_t CreateWindowOnThisThread(const std::string& title, uint64_t parent, DialogProc proc) {
    if (!EnsureReady()) {
        return 0;
    }
    ThreadState* state = CurrentThread();
    if (state == nullptr) {
        return 0;
    }
    Layer& layer = TheLayer();
    std::lock_guard<std::mutex> lock(layer.mutex);
    if ((layer.nextSerial & 0xFFFFFFFFu) == 0) {
        ++layer.nextSerial;
    }
    const uint64_t handle = (static_cast<uint64_t>(layer.pid) << 32) | layer.nextSerial++;
    Window window;
    const int fd = BindEndpoint(layer, handle, window.device, window.inode);
    if (fd < 0) {
        return 0;
    }
    window.title = title;
    window.parent = parent;
    window.proc = proc;
    window.owner = state;
    window.path = EndpointPath(layer, handle);
    layer.windows.emplace(handle, std::move(window));
    state->windowCount.fetch_add(1);
    layer.ioCommands.push_back({IoCommand::kAdd, handle, fd});
    Wake(layer.ioWake);
    return handle;
}

// Removes a window and the windows it owns in this process (as Windows destroys owned
// windows with their owner). The caller holds the layer's lock.
void RemoveWindowLocked(Layer& layer, uint64_t handle) {
    auto found = layer.windows.find(handle);
    if (found == layer.windows.end()) {
        return;
    }
    ::unlink(found->second.path.c_str());
    // The I/O thread still owns these descriptors and closes them once it sees the end; a
    // shutdown only makes the end visible to the queriers now.
    for (int watcher : found->second.watchers) {
        ::shutdown(watcher, SHUT_RDWR);
    }
    ThreadState* owner = found->second.owner;
    owner->windowCount.fetch_sub(1);
    Item gone;
    gone.kind = Item::kGone;
    gone.window = handle;
    owner->items.push_back(gone);
    Wake(owner->wakeFd);
    layer.ioCommands.push_back({IoCommand::kRemove, handle, -1});
    layer.windows.erase(found);
    std::vector<uint64_t> owned;
    for (const auto& entry : layer.windows) {
        if (entry.second.parent == handle) {
            owned.push_back(entry.first);
        }
    }
    for (uint64_t child : owned) {
        RemoveWindowLocked(layer, child);
    }
}

void CloseConnection(MessageConnection& connection) {
    if (connection.fd >= 0) {
        ::close(connection.fd);
        connection.fd = -1;
        UncountPeerConnection(connection.peerPid);
    }
}

// A thread that ends takes its windows with it, as on Windows.
void RetireThread(ThreadState* state) {
    Layer& layer = TheLayer();
    std::deque<Item> items;
    {
        std::lock_guard<std::mutex> lock(layer.mutex);
        std::vector<uint64_t> own;
        for (const auto& entry : layer.windows) {
            if (entry.second.owner == state) {
                own.push_back(entry.first);
            }
        }
        for (uint64_t handle : own) {
            RemoveWindowLocked(layer, handle);
        }
        if (!own.empty()) {
            Wake(layer.ioWake);
        }
        items.swap(state->items);
    }
    for (Item& item : items) {
        CloseConnection(item.connection);
    }
    for (auto& entry : state->connections) {
        CloseConnection(entry.second);
    }
    ::close(state->pollFd);
    ::close(state->wakeFd);
    delete state;
}

// The procedure of a window of the calling thread, or null.
DialogProc OwnProcedure(ThreadState* state, uint64_t handle) {
    Layer& layer = TheLayer();
    std::lock_guard<std::mutex> lock(layer.mutex);
    auto found = layer.windows.find(handle);
    if (found == layer.windows.end() || found->second.owner != state) {
        return nullptr;
    }
    return found->second.proc;
}

// What the sender of a message gets: the procedure's answer, but 0 when the procedure has
// destroyed the window (a dialog ending itself on command 1), as Windows' dialog manager
// answers then, having no message result left to give.
intptr_t AnswerOf(ThreadState* state, uint64_t handle, intptr_t result) {
    return OwnProcedure(state, handle) != nullptr ? result : 0;
}

bool IsOwnLiveWindow(uint64_t handle) {
    if (!IsLocal(handle)) {
        return false;
    }
    Layer& layer = TheLayer();
    std::lock_guard<std::mutex> lock(layer.mutex);
    return layer.windows.count(handle) != 0;
}

// ---------------------------------------------------------------------------------------
// The message loop.

// A body buffer larger than this is given back once its message has been handled, so that
// one large message does not keep its memory with the thread.
constexpr size_t kKeptBodyBytes = 1024u * 1024u;

// Puts a connection into the thread's wait set or takes it out. A connection is taken out
// while its message is handled, and put back afterwards, rather than only muted: the set
// reports a hang-up even for a muted descriptor, and a thread that waits for an answer
// meanwhile would wake for it again and again.
bool WatchConnection(ThreadState* state, const MessageConnection& connection, bool watch) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = connection.id;
    if (::epoll_ctl(state->pollFd, watch ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, connection.fd, &event) !=
        0) {
        KQ_LOG_SYSTEM_ERROR("epoll_ctl");
        return false;
    }
    return true;
}

// Closes a message connection and forgets it. It is taken out of the wait set first: a
// child that is just being started holds a copy of the descriptor until its program runs,
// and the set would report the connection for as long as any copy is open.
void DropConnection(ThreadState* state, uint64_t id) {
    auto found = state->connections.find(id);
    if (found == state->connections.end()) {
        return;
    }
    if (!found->second.parked) {
        ::epoll_ctl(state->pollFd, EPOLL_CTL_DEL, found->second.fd, nullptr);
    }
    if (found->second.reading) {
        --state->partialFrames;
    }
    CloseConnection(found->second);
    state->connections.erase(found);
}

// Handles work handed to the thread. Posted messages are dispatched only by the loop
// itself, not while the thread waits for an answer.
void DrainItems(ThreadState* state, bool dispatchPosted) {
    Layer& layer = TheLayer();
    for (;;) {
        Item item;
        {
            std::lock_guard<std::mutex> lock(layer.mutex);
            auto next = std::find_if(state->items.begin(), state->items.end(),
                                     [dispatchPosted](const Item& candidate) {
                                         return dispatchPosted || candidate.kind != Item::kPosted;
                                     });
            if (next == state->items.end()) {
                return;
            }
            item = *next;
            state->items.erase(next);
        }
        switch (item.kind) {
        case Item::kConnection: {
            item.connection.id = state->nextConnectionId++;
            if (!WatchConnection(state, item.connection, true)) {
                CloseConnection(item.connection);
                break;
            }
            state->connections.emplace(item.connection.id, item.connection);
            break;
        }
        case Item::kGone: {
            std::vector<uint64_t> idle;
            for (auto& [id, connection] : state->connections) {
                if (connection.target != item.window) {
                    continue;
                }
                if (connection.busy) {
                    connection.doomed = true;
                } else {
                    idle.push_back(id);
                }
            }
            for (uint64_t id : idle) {
                DropConnection(state, id);
            }
            break;
        }
        case Item::kQuit:
            state->quit = true;
            state->quitCode = 0;
            if (dispatchPosted) {
                return;
            }
            break;
        case Item::kPosted:
            if (DialogProc proc = OwnProcedure(state, item.window)) {
                proc(ToWindow(item.window), item.message, item.wParam, item.lParam);
            }
            if (state->quit) {
                return;
            }
            break;
        }
    }
}

// What a read of a message connection found: the frame is not complete yet (nothing more
// has arrived), it is complete, or the connection has ended or failed.
enum class ReadState { kWaiting, kComplete, kEnded };

// Reads what has arrived of the connection's frame into it, without ever waiting. The
// deadline is set when the frame's first byte arrives and is not renewed by later ones.
ReadState ReadArrived(ThreadState* state, MessageConnection& connection, void* into, size_t& done,
                      size_t size) {
    while (done < size) {
        const ssize_t got =
            ::recv(connection.fd, static_cast<uint8_t*>(into) + done, size - done, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return ReadState::kWaiting;
        }
        if (got <= 0) {
            return ReadState::kEnded;
        }
        if (!connection.reading) {
            connection.reading = true;
            connection.deadline = After(kFrameReadSeconds);
            ++state->partialFrames;
        }
        done += static_cast<size_t>(got);
    }
    return ReadState::kComplete;
}

// Reads and handles one frame of a message connection, as far as it has arrived: a thread
// never waits for the rest of a frame (nor reads a connection that turns out to have
// nothing, after a nested loop has taken what had been reported). Every refusal is
// answered (for a send) and closes the connection, since the rest of the stream cannot be
// trusted.
void ServiceConnection(ThreadState* state, uint64_t id, bool deferPosts) {
    auto found = state->connections.find(id);
    if (found == state->connections.end() || found->second.busy) {
        return;
    }
    MessageConnection* connection = &found->second;
    const int fd = connection->fd;
    const bool headerDone = connection->headerBytes == sizeof(FrameHeader);
    if (!headerDone) {
        const ReadState read = ReadArrived(state, *connection, &connection->header,
                                           connection->headerBytes, sizeof(FrameHeader));
        if (read != ReadState::kComplete) {
            if (read == ReadState::kEnded) {
                DropConnection(state, id);
            }
            return;
        }
    }
    const FrameHeader header = connection->header;
    auto refuse = [&](uint32_t status) {
        if (header.kind == kKindSend) {
            SendReply(fd, status, 0);
        }
        DropConnection(state, id);
    };
    const bool copyData = header.message == kWmCopyData;
    if (!headerDone) {
        if (header.magic != kFrameMagic || (header.kind != kKindSend && header.kind != kKindPost) ||
            header.target != connection->target) {
            refuse(kStatusBadFrame);
            return;
        }
        if (header.size > kMaxCopyDataBytes) {
            KQLogLine("Window layer: refused a message of %u bytes (the limit is %u bytes).",
                      header.size, kMaxCopyDataBytes);
            refuse(kStatusTooLarge);
            return;
        }
        if (copyData && header.kind == kKindPost) {
            refuse(kStatusBadFrame);
            return;
        }
        if (copyData &&
            (header.lParam == 0 || HandleProcessId(header.lParam) != connection->peerPid)) {
            KQLogLine("Window layer: refused a message whose sending window %016llx is not a "
                      "window of the sending process %u.",
                      static_cast<unsigned long long>(header.lParam), connection->peerPid);
            refuse(kStatusForged);
            return;
        }
        if (!copyData && header.size != 0) {
            refuse(kStatusBadFrame);
            return;
        }
        try {
            connection->body.resize(header.size);
        } catch (const std::bad_alloc&) {
            KQLogLine("Window layer: no memory for a message of %u bytes.", header.size);
            refuse(kStatusTooLarge);
            return;
        }
        connection->bodyBytes = 0;
    }
    if (header.size != 0) {
        const ReadState read = ReadArrived(state, *connection, connection->body.data(),
                                           connection->bodyBytes, header.size);
        if (read != ReadState::kComplete) {
            if (read == ReadState::kEnded) {
                DropConnection(state, id);
            }
            return;
        }
    }
    // The frame is complete; the next one begins afresh.
    if (connection->reading) {
        connection->reading = false;
        --state->partialFrames;
    }
    connection->headerBytes = 0;
    connection->bodyBytes = 0;
    if (header.kind == kKindPost && deferPosts) {
        Item item;
        item.window = header.target;
        item.message = header.message;
        item.wParam = static_cast<uintptr_t>(header.wParam);
        item.lParam = static_cast<intptr_t>(header.lParam);
        Layer& layer = TheLayer();
        std::lock_guard<std::mutex> lock(layer.mutex);
        state->items.push_back(item);
        return;
    }
    DialogProc proc = OwnProcedure(state, header.target);
    if (proc == nullptr) {
        refuse(kStatusNoWindow);
        return;
    }
    connection->busy = true;
    intptr_t result = 0;
    if (copyData) {
        const CopyData copy{static_cast<uintptr_t>(header.lParam), header.size,
                            header.size != 0 ? connection->body.data() : nullptr};
        result = proc(ToWindow(header.target), header.message,
                      static_cast<uintptr_t>(header.wParam), reinterpret_cast<intptr_t>(&copy));
    } else {
        result = proc(ToWindow(header.target), header.message,
                      static_cast<uintptr_t>(header.wParam), static_cast<intptr_t>(header.lParam));
    }
    result = AnswerOf(state, header.target, result);
    // The procedure may have made the thread take on more connections.
    found = state->connections.find(id);
    if (found == state->connections.end()) {
        return;
    }
    connection = &found->second;
    if (connection->body.capacity() > kKeptBodyBytes) {
        std::vector<uint8_t>().swap(connection->body);
    }
    connection->busy = false;
    bool drop = connection->doomed;
    if (header.kind == kKindSend && !SendReply(fd, kStatusOk, result)) {
        drop = true;
    }
    if (!drop && connection->parked) {
        connection->parked = false;
        drop = !WatchConnection(state, *connection, true);
        if (drop) {
            connection->parked = true; // not in the set, so the drop must not take it out
        }
    }
    if (drop) {
        DropConnection(state, id);
    }
}

// How long the thread may wait before the earliest frame deadline is due: -1 (no limit)
// without a frame under way.
int FrameWaitMs(const ThreadState* state) {
    if (state->partialFrames == 0) {
        return -1;
    }
    auto earliest = std::chrono::steady_clock::time_point::max();
    for (const auto& entry : state->connections) {
        if (entry.second.reading && !entry.second.busy) {
            earliest = std::min(earliest, entry.second.deadline);
        }
    }
    if (earliest == std::chrono::steady_clock::time_point::max()) {
        return -1;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        earliest - std::chrono::steady_clock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(left.count()) + 1;
}

// Gives up every connection whose frame has not come complete by its deadline, with one
// line each.
void DropLateFrames(ThreadState* state) {
    if (state->partialFrames == 0) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    std::vector<uint64_t> late;
    for (const auto& entry : state->connections) {
        if (entry.second.reading && !entry.second.busy && entry.second.deadline <= now) {
            late.push_back(entry.first);
        }
    }
    for (uint64_t id : late) {
        const MessageConnection& connection = state->connections.at(id);
        KQLogLine("Window layer: disconnected process %u: its frame to %016llx was not complete "
                  "within %d seconds.",
                  connection.peerPid, static_cast<unsigned long long>(connection.target),
                  kFrameReadSeconds);
        DropConnection(state, id);
    }
}

// Waits once for work of the thread and handles it: the thread's wake-up and every message
// connection with a frame. With `replyFd` (a connection on which the thread waits for an
// answer) it answers 1 as soon as that one is readable. `nested` is set while the thread
// waits for an answer: posted messages then wait for the loop. Answers -1 when the wait
// failed, else 0. A frame that has begun bounds the wait by its deadline.
int PumpOnce(ThreadState* state, int replyFd, bool nested) {
    epoll_event events[kMaxEventsPerWait];
    int wait = FrameWaitMs(state);
    if (replyFd >= 0) {
        // The answer's connection is not put into the set: a poll of the set and that one
        // descriptor costs no change of the set for every message sent.
        pollfd polled[2] = {{state->pollFd, POLLIN, 0}, {replyFd, POLLIN, 0}};
        int ready = 0;
        while ((ready = ::poll(polled, 2, wait)) < 0) {
            if (errno != EINTR) {
                KQ_LOG_SYSTEM_ERROR("poll");
                return -1;
            }
        }
        if (polled[1].revents != 0) {
            return 1;
        }
        if (ready == 0) {
            DropLateFrames(state);
            return 0;
        }
        wait = 0;
    }
    const int count = ::epoll_wait(state->pollFd, events, kMaxEventsPerWait, wait);
    if (count < 0) {
        if (errno == EINTR) {
            return 0;
        }
        KQ_LOG_SYSTEM_ERROR("epoll_wait");
        return -1;
    }
    for (int k = 0; k < count; ++k) {
        const uint64_t id = events[k].data.u64;
        if (id == kWakeEventId) {
            DrainWake(state->wakeFd);
            if (nested) {
                DrainItems(state, false);
            }
            continue;
        }
        if (state->quit && !nested) {
            continue;
        }
        auto found = state->connections.find(id);
        if (found == state->connections.end()) {
            continue; // closed by an earlier event of this round
        }
        if (found->second.busy) {
            // More data on a connection whose message is being handled (a further post):
            // it waits outside the set until that message has been answered.
            if (WatchConnection(state, found->second, false)) {
                found->second.parked = true;
            }
            continue;
        }
        // A nested loop of an earlier event's procedure may have read this one already;
        // the read then finds nothing and returns at once.
        ServiceConnection(state, id, nested);
    }
    DropLateFrames(state);
    return 0;
}

uint64_t CreateDialogWindow(KQHMODULE module, uint16_t resourceId, KQHWND parent, DialogProc proc) {
    if (module == nullptr || resourceId != kDialogTemplateId || proc == nullptr) {
        KQLogLine("Window layer: no dialog template %u in module %p.",
                  static_cast<unsigned>(resourceId), module);
        return 0;
    }
    WindowInfo info{};
    if (parent != nullptr && !GetInfo(ToHandle(parent), info, nullptr)) {
        return 0;
    }
    const uint64_t handle =
        CreateWindowOnThisThread(kDialogTemplateCaption, ToHandle(parent), proc);
    if (handle != 0) {
        proc(ToWindow(handle), kWmInitDialog, 0, 0);
    }
    return handle;
}

intptr_t OwnerWindowProc(KQHWND window, uint32_t message, uintptr_t, intptr_t) {
    if (message == kWmClose) {
        DestroyWindow(window);
        PostQuitMessage(0);
        return 1;
    }
    return 0;
}

std::vector<uint64_t> ListEndpoints() {
    std::vector<uint64_t> handles;
    Layer& layer = TheLayer();
    DIR* dir = ::opendir(layer.dir.c_str());
    if (dir == nullptr) {
        KQ_LOG_SYSTEM_ERROR("opendir");
        return handles;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strncmp(name, "w-", 2) != 0 || std::strlen(name) != 18) {
            continue;
        }
        char* end = nullptr;
        const unsigned long long handle = std::strtoull(name + 2, &end, 16);
        if (end == name + 18 && handle != 0) {
            handles.push_back(handle);
        }
    }
    ::closedir(dir);
    return handles;
}

// The kept description of a window of another process whose watch is still open.
bool KeptDescription(uint64_t handle, Described& described) {
    Layer& layer = TheLayer();
    std::shared_lock<std::shared_mutex> lock(layer.watchMutex);
    auto found = layer.watches.find(handle);
    if (found == layer.watches.end() || !WatchIsOpen(found->second.fd)) {
        return false;
    }
    described.info = found->second.info;
    described.title = found->second.title;
    return true;
}

// The processes of the windows whose watches are kept and open.
std::unordered_set<uint32_t> WatchedProcesses() {
    Layer& layer = TheLayer();
    std::unordered_set<uint32_t> processes;
    std::shared_lock<std::shared_mutex> lock(layer.watchMutex);
    for (const auto& entry : layer.watches) {
        if (WatchIsOpen(entry.second.fd)) {
            processes.insert(entry.second.info.pid);
        }
    }
    return processes;
}

// How long a search waits for the windows of watched processes: a live process answers
// well within it, a stopped one holds the search up no longer.
constexpr std::chrono::milliseconds kSearchGrace{250};

// Endpoints whose queries are kept waiting at most; beyond that the oldest is given up.
constexpr size_t kMaxSilentEndpoints = 256;
// Queries a search has under way at once.
constexpr size_t kSearchBatch = 256;

// Starts a query of another process's window without waiting: a connection that does not
// block and the query frame. -1 when the window is gone (a refused name is removed) or the
// connection cannot be made now.
int StartQuery(uint64_t handle) {
    const Layer& layer = TheLayer();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = EndpointPath(layer, handle);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        KQ_LOG_SYSTEM_ERROR("socket");
        return -1;
    }
    if (kqsys::SysConnect(fd, &address, sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == ECONNREFUSED) {
            ::unlink(path.c_str());
        } else if (error != ENOENT && error != EAGAIN) {
            LogSystemError("connect", error, __LINE__);
        }
        return -1;
    }
    const FrameHeader header{kFrameMagic, kKindQuery, 0, handle, 0, 0, 0, 0};
    if (kqsys::SysSend(fd, &header, sizeof header, MSG_NOSIGNAL) !=
        static_cast<std::ptrdiff_t>(sizeof header)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Takes what has arrived of a query's answer. Answers true once the query is over: the
// answer is complete (then `described` holds it when it is a description) or the
// connection has ended or broken the protocol.
bool TakeAnswer(PendingQuery& query, Described& described, bool& answered) {
    answered = false;
    for (;;) {
        size_t want = sizeof(ReplyHeader);
        if (query.got.size() >= sizeof(ReplyHeader)) {
            ReplyHeader reply{};
            std::memcpy(&reply, query.got.data(), sizeof reply);
            if (reply.magic != kReplyMagic || reply.status != kStatusOk ||
                reply.size < sizeof(WindowInfo) || reply.size > kMaxInfoBytes) {
                return true;
            }
            want += reply.size;
            if (query.got.size() >= want) {
                std::memcpy(&described.info, query.got.data() + sizeof reply,
                            sizeof described.info);
                described.title.assign(reinterpret_cast<const char*>(query.got.data()) +
                                           sizeof reply + sizeof(WindowInfo),
                                       reply.size - sizeof(WindowInfo));
                answered = true;
                return true;
            }
        }
        uint8_t buffer[4096];
        const size_t ask = std::min(sizeof buffer, want - query.got.size());
        const ssize_t got = ::recv(query.fd, buffer, ask, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return false;
        }
        if (got <= 0) {
            return true;
        }
        query.got.insert(query.got.end(), buffer, buffer + got);
    }
}

// Asks every window of the listed endpoints for its description at once and waits for the
// answers together, at most kQueryReplySeconds in all, and not at all for endpoints that
// have kept a query waiting before: their earlier query is looked at again, and what has
// arrived on it since is taken. An endpoint that does not answer in time keeps its query
// for the next search. So a search costs one round trip, plus at most one query timeout
// whatever the folder holds (endpoints that never answer, stopped processes, garbage).
// `complete` tells that the list is the whole folder: then the kept queries of endpoints
// that are no longer listed are given up. A list that is not complete (the windows of one
// process) waits for the earlier queries of its endpoints as for new ones.
std::unordered_map<uint64_t, Described> DescribeAll(const std::vector<uint64_t>& handles,
                                                    bool complete) {
    std::unordered_map<uint64_t, Described> described;
    Layer& layer = TheLayer();
    const auto deadline = After(kQueryReplySeconds);
    const auto graceEnd = std::min(deadline, std::chrono::steady_clock::now() + kSearchGrace);
    const std::unordered_set<uint32_t> watchedProcesses = WatchedProcesses();
    std::vector<std::pair<uint64_t, PendingQuery>> late;
    std::vector<uint64_t> answeredLate; // silent endpoints that have answered now
    // A silent endpoint's query is taken by one search at a time; another search that
    // meets it meanwhile passes it by.
    auto takeSilent = [&](uint64_t handle, PendingQuery& into) -> int {
        std::lock_guard<std::mutex> lock(layer.silentMutex);
        auto found = layer.silent.find(handle);
        if (found == layer.silent.end()) {
            return 0;
        }
        if (found->second.inUse) {
            return -1;
        }
        found->second.inUse = true;
        into = PendingQuery{found->second.fd, std::move(found->second.got), false};
        return 1;
    };
    for (size_t first = 0; first < handles.size(); first += kSearchBatch) {
        struct Asked {
            uint64_t handle;
            PendingQuery query;
            bool awaited; // a new query, waited for until the deadline
            bool over = false;
            bool kept = false; // a kept watch describes it should it not answer in time
            Described fallback{};
            bool graced = false;  // its process is watched: waited for briefly only
            bool earlier = false; // the query of an earlier search, taken from the silent
        };
        std::vector<Asked> asked;
        for (size_t k = first; k < std::min(handles.size(), first + kSearchBatch); ++k) {
            const uint64_t handle = handles[k];
            Described own;
            if (GetLocalInfo(handle, own.info, &own.title)) {
                described.emplace(handle, std::move(own));
                continue;
            }
            // A window whose watch is kept is known to live, with its process and owner;
            // its fresh answer is taken when it comes in time, else the kept description
            // serves, so a stopped process holds up no search.
            Described fallback;
            const bool kept = KeptDescription(handle, fallback);
            PendingQuery earlier;
            const int silent = takeSilent(handle, earlier);
            if (silent != 0) {
                if (silent > 0) {
                    // A search for one process's windows waits for that process as long as
                    // for a new query: only the start of its own client waits for it.
                    asked.push_back({handle, std::move(earlier), !complete && !kept, false, kept,
                                     fallback, false, true});
                } else if (kept) {
                    described.emplace(handle, std::move(fallback));
                }
                continue;
            }
            const int fd = StartQuery(handle);
            if (fd >= 0) {
                // A window of a process that is watched anyway is known to belong to a live
                // process, which may be stopped: it is not waited for long.
                const bool graced = kept || watchedProcesses.count(HandleProcessId(handle)) != 0;
                asked.push_back(
                    {handle, PendingQuery{fd, {}}, !graced, false, kept, fallback, graced});
            }
        }
        size_t awaiting = 0;
        for (Asked& one : asked) {
            awaiting += one.awaited ? 1 : 0;
        }
        size_t graced = 0;
        for (Asked& one : asked) {
            graced += one.graced ? 1 : 0;
        }
        bool firstLook = true;
        for (;;) {
            std::vector<pollfd> polled;
            std::vector<size_t> which;
            for (size_t k = 0; k < asked.size(); ++k) {
                if (!asked[k].over) {
                    polled.push_back({asked[k].query.fd, POLLIN, 0});
                    which.push_back(k);
                }
            }
            const auto now = std::chrono::steady_clock::now();
            auto until = now;
            if (awaiting > 0) {
                until = deadline;
            } else if (graced > 0 && now < graceEnd) {
                until = graceEnd;
            } else if (!firstLook) {
                break;
            }
            if (polled.empty() || (!firstLook && now >= until)) {
                break;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
            const int wait = std::max<int>(0, static_cast<int>(left.count()) + 1);
            const int ready =
                ::poll(polled.data(), polled.size(), firstLook && until == now ? 0 : wait);
            if (ready < 0 && errno != EINTR) {
                KQ_LOG_SYSTEM_ERROR("poll");
                break;
            }
            for (size_t k = 0; ready > 0 && k < polled.size(); ++k) {
                if (polled[k].revents == 0) {
                    continue;
                }
                Asked& one = asked[which[k]];
                Described answer;
                bool answered = false;
                if (TakeAnswer(one.query, answer, answered)) {
                    one.over = true;
                    awaiting -= one.awaited ? 1 : 0;
                    graced -= one.graced ? 1 : 0;
                    if (answered) {
                        described.emplace(one.handle, std::move(answer));
                    }
                }
            }
            firstLook = false;
        }
        for (Asked& one : asked) {
            if (!one.over && one.kept) {
                described.emplace(one.handle, std::move(one.fallback));
            }
            if (one.over) {
                if (one.earlier || !one.awaited) {
                    answeredLate.push_back(one.handle);
                }
                ::close(one.query.fd);
            } else {
                late.emplace_back(one.handle, std::move(one.query));
            }
        }
    }
    // Late queries wait for the next search (the oldest given up when there are too
    // many); those that have ended are forgotten, and so are those of endpoints that are
    // no longer listed.
    std::lock_guard<std::mutex> lock(layer.silentMutex);
    for (uint64_t handle : answeredLate) {
        layer.silent.erase(handle);
    }
    for (auto& [handle, query] : late) {
        auto found = layer.silent.find(handle);
        if (found != layer.silent.end()) {
            found->second.got = std::move(query.got);
            found->second.inUse = false;
        } else if (layer.silent.size() < kMaxSilentEndpoints) {
            layer.silent.emplace(handle, std::move(query));
        } else {
            ::close(query.fd);
        }
    }
    if (!complete) {
        return described;
    }
    const std::unordered_set<uint64_t> listed(handles.begin(), handles.end());
    for (auto it = layer.silent.begin(); it != layer.silent.end();) {
        if (!it->second.inUse && listed.count(it->first) == 0) {
            ::close(it->second.fd);
            it = layer.silent.erase(it);
        } else {
            ++it;
        }
    }
    return described;
}

// What one search through the whole folder found: the endpoints listed and the
// descriptions of those that answered.
struct FolderScan {
    std::vector<uint64_t> handles;
    std::unordered_map<uint64_t, Described> described;
};

// Searches through the whole folder are shared: a search that begins while another is
// under way waits for it to end and then for the next one, which serves every search that
// has begun meanwhile. So each search sees the folder as it was after it began, and any
// number of concurrent searches (a thousand channels starting at once) costs the process
// the descriptors of one search, and each other process one query per window at a time.
// A search still takes at most two query timeouts.
struct SharedScans {
    std::mutex mutex;
    std::condition_variable ended;
    uint64_t begun = 0;    // searches begun
    uint64_t finished = 0; // the number of the last search that has ended
    bool running = false;
    size_t waiting = 0; // searches waiting for a result, or taking it
    std::shared_ptr<const FolderScan> last;
};

SharedScans& TheScans() {
    static KQNeverDestroyed<SharedScans> scans;
    return scans.Get();
}

std::shared_ptr<const FolderScan> ScanFolder() {
    SharedScans& scans = TheScans();
    std::unique_lock<std::mutex> lock(scans.mutex);
    const uint64_t needed = scans.begun + 1;
    ++scans.waiting;
    std::shared_ptr<const FolderScan> result;
    while (result == nullptr) {
        if (scans.finished >= needed && scans.last != nullptr) {
            result = scans.last;
        } else if (!scans.running) {
            scans.running = true;
            const uint64_t mine = ++scans.begun;
            lock.unlock();
            std::shared_ptr<FolderScan> scan;
            try {
                scan = std::make_shared<FolderScan>();
                scan->handles = ListEndpoints();
                scan->described = DescribeAll(scan->handles, true);
            } catch (...) {
                scan.reset(); // out of memory: the search finds nothing
            }
            lock.lock();
            scans.running = false;
            scans.finished = mine;
            scans.last = scan != nullptr ? scan : std::make_shared<FolderScan>();
            scans.ended.notify_all();
        } else {
            scans.ended.wait(lock);
        }
    }
    // The last result is kept only for searches that still wait for it; a search that
    // begins later needs a newer one.
    if (--scans.waiting == 0) {
        scans.last.reset();
    }
    return result;
}

// Calls `visit` for every listed window that has a description; stops when it answers
// false. The visitor's own questions about these windows are answered from the
// descriptions.
template <class Visit>
void VisitDescribed(const std::vector<uint64_t>& handles,
                    const std::unordered_map<uint64_t, Described>& described, Visit visit) {
    const auto* saved = tSearchSnapshot;
    tSearchSnapshot = &described;
    struct Restore {
        const std::unordered_map<uint64_t, Described>* saved;
        ~Restore() { tSearchSnapshot = saved; }
    } restore{saved};
    for (uint64_t handle : handles) {
        auto found = described.find(handle);
        if (found != described.end() && !visit(handle, found->second.title)) {
            return;
        }
    }
}

// Calls `visit` for every live window with its description; stops when it answers false.
template <class Visit> void ForEachLiveWindow(Visit visit) {
    if (!EnsureReady()) {
        return;
    }
    const std::shared_ptr<const FolderScan> scan = ScanFolder();
    VisitDescribed(scan->handles, scan->described, visit);
}

// The same for the windows of one process alone: only the endpoints whose names carry the
// process's id are asked, so a search for one process's window costs a query per window of
// that process, whatever else the folder holds.
template <class Visit> void ForEachLiveWindowOf(uint32_t pid, Visit visit) {
    if (pid == 0 || !EnsureReady()) {
        return;
    }
    std::vector<uint64_t> handles = ListEndpoints();
    handles.erase(std::remove_if(handles.begin(), handles.end(),
                                 [pid](uint64_t handle) { return HandleProcessId(handle) != pid; }),
                  handles.end());
    const std::unordered_map<uint64_t, Described> described = DescribeAll(handles, false);
    VisitDescribed(handles, described, visit);
}

} // namespace

// ---------------------------------------------------------------------------------------
// The seam.

KQHWND CreateModelessDialog(KQHMODULE module, uint16_t resourceId, KQHWND parent, DialogProc proc) {
    return ToWindow(CreateDialogWindow(module, resourceId, parent, proc));
}

intptr_t RunModalDialog(KQHMODULE module, uint16_t resourceId, KQHWND parent, DialogProc proc) {
    const uint64_t handle = CreateDialogWindow(module, resourceId, parent, proc);
    if (handle == 0) {
        return -1;
    }
    const int code = RunMessageLoop();
    DestroyWindow(ToWindow(handle));
    return code;
}

KQHWND CreateOwnerWindow(const std::string& title) {
    return ToWindow(CreateWindowOnThisThread(title, 0, &OwnerWindowProc));
}

int RunMessageLoop() {
    ThreadState* state = CurrentThread();
    if (state == nullptr) {
        return -1;
    }
    state->ranLoop.store(true);
    for (;;) {
        DrainItems(state, true);
        if (state->quit) {
            break;
        }
        if (PumpOnce(state, -1, false) < 0) {
            return -1;
        }
        if (state->quit) {
            break;
        }
    }
    state->quit = false;
    return state->quitCode;
}

KQHMODULE CurrentModuleHandle() {
    static const char marker = 0;
    Dl_info info{};
    if (::dladdr(&marker, &info) != 0 && info.dli_fbase != nullptr) {
        return info.dli_fbase;
    }
    return const_cast<char*>(&marker);
}

bool SetWindowTitle(KQHWND window, const std::string& title) {
    return WithOwnWindow(ToHandle(window), [&title](Window& found) { found.title = title; });
}

int GetWindowTitle(KQHWND window, char* buffer, int capacity) {
    WindowInfo info{};
    std::string title;
    if (!GetInfo(ToHandle(window), info, &title)) {
        if (buffer != nullptr && capacity > 0) {
            buffer[0] = '\0';
        }
        return -1;
    }
    if (buffer == nullptr || capacity <= 0) {
        return 0;
    }
    const size_t copied = std::min(title.size(), static_cast<size_t>(capacity - 1));
    std::memcpy(buffer, title.data(), copied);
    buffer[copied] = '\0';
    return static_cast<int>(copied);
}

bool ShowWindow(KQHWND window, bool show) {
    return WithOwnWindow(ToHandle(window), [show](Window& found) { found.visible = show; });
}

bool IsWindowVisible(KQHWND window) {
    WindowInfo info{};
    return GetInfo(ToHandle(window), info, nullptr) && (info.flags & kInfoVisible) != 0;
}

KQHWND FindWindowByTitle(const std::string& title) {
    uint64_t result = 0;
    ForEachLiveWindow([&](uint64_t handle, const std::string& windowTitle) {
        if (windowTitle == title) {
            result = handle;
            return false;
        }
        return true;
    });
    return ToWindow(result);
}

void EnumTopLevelWindows(WindowVisitor visit, void* context) {
    if (visit == nullptr) {
        return;
    }
    ForEachLiveWindow(
        [&](uint64_t handle, const std::string&) { return visit(ToWindow(handle), context); });
}

void EnumProcessWindows(uint32_t pid, WindowVisitor visit, void* context) {
    if (visit == nullptr) {
        return;
    }
    ForEachLiveWindowOf(
        pid, [&](uint64_t handle, const std::string&) { return visit(ToWindow(handle), context); });
}

uint32_t GetWindowProcessId(KQHWND window) {
    WindowInfo info{};
    return GetFixedInfo(ToHandle(window), info, false) ? info.pid : 0;
}

KQHWND GetParentWindow(KQHWND window) {
    WindowInfo info{};
    return GetFixedInfo(ToHandle(window), info, true) ? ToWindow(info.parent) : nullptr;
}

intptr_t SendMessageSync(KQHWND window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    const uint64_t target = ToHandle(window);
    if (target == 0) {
        return 0;
    }
    const CopyData* copy = nullptr;
    if (message == kWmCopyData) {
        copy = reinterpret_cast<const CopyData*>(lParam);
        if (copy == nullptr || (copy->cbData != 0 && copy->lpData == nullptr)) {
            return 0;
        }
        if (copy->cbData > kMaxCopyDataBytes) {
            KQLogLine("Window layer: refused to send a message of %u bytes (the limit is %u "
                      "bytes).",
                      copy->cbData, kMaxCopyDataBytes);
            return 0;
        }
        if (!IsOwnLiveWindow(copy->dwData)) {
            KQLogLine("Window layer: refused to send from %016llx, which is not a window of "
                      "this process.",
                      static_cast<unsigned long long>(copy->dwData));
            return 0;
        }
    }
    if (IsLocal(target)) {
        ThreadState* state = ExistingThread();
        if (state != nullptr) {
            if (DialogProc proc = OwnProcedure(state, target)) {
                return AnswerOf(state, target, proc(window, message, wParam, lParam));
            }
        }
    }
    if (!EnsureReady()) {
        return 0;
    }
    const FrameHeader header{kFrameMagic,
                             kKindSend,
                             0,
                             target,
                             message,
                             copy != nullptr ? copy->cbData : 0u,
                             static_cast<uint64_t>(wParam),
                             copy != nullptr ? static_cast<uint64_t>(copy->dwData)
                                             : static_cast<uint64_t>(lParam)};
    ReplyHeader reply{};
    if (!Transact(target, header, copy != nullptr ? copy->lpData : nullptr, &reply)) {
        return 0;
    }
    return reply.status == kStatusOk ? static_cast<intptr_t>(reply.result) : 0;
}

bool PostMessageAsync(KQHWND window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    const uint64_t target = ToHandle(window);
    if (target == 0 || message == kWmCopyData) {
        return false;
    }
    if (IsLocal(target)) {
        Layer& layer = TheLayer();
        std::lock_guard<std::mutex> lock(layer.mutex);
        auto found = layer.windows.find(target);
        if (found != layer.windows.end()) {
            Item item;
            item.window = target;
            item.message = message;
            item.wParam = wParam;
            item.lParam = lParam;
            found->second.owner->items.push_back(item);
            Wake(found->second.owner->wakeFd);
            return true;
        }
    }
    if (!EnsureReady()) {
        return false;
    }
    const FrameHeader header{kFrameMagic,
                             kKindPost,
                             0,
                             target,
                             message,
                             0,
                             static_cast<uint64_t>(wParam),
                             static_cast<uint64_t>(lParam)};
    return Transact(target, header, nullptr, nullptr);
}

bool CheckOwnWindow(KQHWND window, bool repair) {
    const uint64_t handle = ToHandle(window);
    if (!IsLocal(handle)) {
        return false;
    }
    Layer& layer = TheLayer();
    std::lock_guard<std::mutex> lock(layer.mutex);
    auto found = layer.windows.find(handle);
    if (found == layer.windows.end()) {
        return false;
    }
    Window& own = found->second;
    struct stat info {};
    if (::lstat(own.path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) &&
        info.st_dev == own.device && info.st_ino == own.inode) {
        return true;
    }
    if (!repair) {
        return false;
    }
    // The window lives but no one can reach it: its name, or the whole folder, has been
    // removed (or another file has taken the name). It gets a new endpoint under the same
    // handle, so that peers that know the handle reach it again.
    if (!MakeSafeDirectory(layer.dir)) {
        return false;
    }
    dev_t device = 0;
    ino_t inode = 0;
    const int fd = BindEndpoint(layer, handle, device, inode);
    if (fd < 0) {
        return false;
    }
    KQLogLine("Window layer: made the endpoint of window %016llx again.",
              static_cast<unsigned long long>(handle));
    own.device = device;
    own.inode = inode;
    layer.ioCommands.push_back({IoCommand::kRemove, handle, -1});
    layer.ioCommands.push_back({IoCommand::kAdd, handle, fd});
    Wake(layer.ioWake);
    return true;
}

bool DestroyWindow(KQHWND window) {
    const uint64_t handle = ToHandle(window);
    if (!IsLocal(handle)) {
        return false;
    }
    Layer& layer = TheLayer();
    std::lock_guard<std::mutex> lock(layer.mutex);
    if (layer.windows.count(handle) == 0) {
        return false;
    }
    RemoveWindowLocked(layer, handle);
    Wake(layer.ioWake);
    return true;
}

void StopWindowSystem() {
    Layer& layer = TheLayer();
    std::lock_guard<std::mutex> life(layer.lifeMutex);
    if (!layer.ready.load(std::memory_order_acquire)) {
        return;
    }
    std::vector<ThreadSlot*> idle;
    {
        std::lock_guard<std::mutex> lock(layer.mutex);
        std::vector<uint64_t> all;
        for (const auto& entry : layer.windows) {
            all.push_back(entry.first);
        }
        for (uint64_t handle : all) {
            RemoveWindowLocked(layer, handle);
        }
        // Every thread's kept connections are closed, and a thread that still runs a
        // message loop leaves it, so that no thread stays in the library's code. The
        // slots of the other threads are taken over and freed below: a slot is used only
        // by its thread while that is in a call of the layer, and no call is under way
        // while the layer stops; once the key is gone, no thread's end would free them.
        std::vector<ThreadSlot*> loops;
        for (ThreadSlot* slot : layer.slots) {
            if (slot != tSlot && slot->state != nullptr && slot->state->ranLoop.load()) {
                loops.push_back(slot);
            } else if (slot != tSlot) {
                idle.push_back(slot);
            }
            for (const ConnectionCache::Entry& entry : slot->cache.entries) {
                ::close(entry.fd);
            }
            slot->cache.entries.clear();
            if (slot->state != nullptr) {
                Item quit;
                quit.kind = Item::kQuit;
                slot->state->items.push_back(quit);
                Wake(slot->state->wakeFd);
            }
        }
        layer.slots.swap(loops);
        layer.ioCommands.push_back({IoCommand::kStop, 0, -1});
        Wake(layer.ioWake);
    }
    layer.ioThread.join();
    ForgetRemoteWatches();
    // A thread that has run a message loop (a dispatch window's thread) is waited for until
    // it has ended, at most one second: its slot's destructor, which takes it off the
    // list, is the last code of the library such a thread runs.
    for (int step = 0; step < 200; ++step) {
        {
            std::lock_guard<std::mutex> lock(layer.mutex);
            if (layer.slots.empty()) {
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    {
        std::lock_guard<std::mutex> lock(layer.mutex);
        layer.slots.clear();
    }
    for (ThreadSlot* slot : idle) {
        if (slot->state != nullptr) {
            RetireThread(slot->state);
        }
        delete slot;
    }
    // The calling thread's own slot is freed here; threads that end later find no
    // destructor to run in the unloaded library.
    if (ThreadSlot* own = tSlot;
        own != nullptr && tSlotGeneration == gSlotGeneration.load(std::memory_order_acquire)) {
        if (own->state != nullptr) {
            RetireThread(own->state);
        }
        delete own;
        tSlot = nullptr;
    }
    ::pthread_key_delete(layer.slotKey);
    layer.slotKeyMade = false;
    gSlotGeneration.fetch_add(1, std::memory_order_acq_rel);
    std::lock_guard<std::mutex> lock(layer.mutex);
    ::close(layer.ioWake);
    layer.ioWake = -1;
    // The memory the layer's members hold is given back, so that an unloaded library
    // leaves none behind; the next start resolves the directory again.
    decltype(layer.windows)().swap(layer.windows);
    decltype(layer.ioCommands)().swap(layer.ioCommands);
    decltype(layer.slots)().swap(layer.slots);
    decltype(layer.peerConnections)().swap(layer.peerConnections);
    std::string().swap(layer.dir);
    layer.resolved = false;
    layer.ready.store(false, std::memory_order_release);
}

void PostQuitMessage(int code) {
    if (ThreadState* state = CurrentThread()) {
        state->quit = true;
        state->quitCode = code;
    }
}

} // namespace kqplatform
