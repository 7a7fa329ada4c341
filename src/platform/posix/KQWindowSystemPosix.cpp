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
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <dirent.h>
#include <dlfcn.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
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
// How long a reader waits for the rest of a frame that has begun, and for the answer to a
// query, before it gives the connection up. A frame is written at once by a live peer, so
// these bound only what a broken or hostile peer can make a thread wait.
constexpr int kFrameReadSeconds = 10;
constexpr int kQueryReplySeconds = 5;

static_assert(sizeof(void*) == sizeof(uint64_t), "window handles are 64-bit values");

// System errors are written in one place: the call, the error number and the line.
void LogSystemError(const char* call, int error, int line) {
    KQLogLine("Window layer: %s failed, errno %d, line %d.", call, error, line);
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

struct ThreadState {
    int wakeFd = -1;
    std::deque<Item> items; // under Layer::mutex
    std::atomic<int> windowCount{0};
    std::atomic<bool> ranLoop{false}; // the thread has run a message loop of the layer
    // Touched only by the owning thread.
    std::vector<MessageConnection> connections;
    uint64_t nextConnectionId = 1;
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
        slot->state = new ThreadState();
        slot->state->wakeFd = fd;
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
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        KQ_LOG_SYSTEM_ERROR("mkdir");
        return {};
    }
    struct stat info {};
    if (::lstat(dir.c_str(), &info) != 0) {
        KQ_LOG_SYSTEM_ERROR("lstat");
        return {};
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != user || (info.st_mode & 077) != 0) {
        KQLogLine("Window layer: refused the endpoint directory %s: it must be a directory "
                  "of this user with mode 0700.",
                  dir.c_str());
        return {};
    }
    return dir;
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

bool SendAll(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const std::ptrdiff_t sent = kqsys::SysSend(fd, bytes, size, MSG_NOSIGNAL);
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

bool SendReply(int fd, uint32_t status, int64_t result, const void* body = nullptr,
               uint32_t size = 0) {
    ReplyHeader reply{kReplyMagic, status, result, size, 0};
    if (size == 0) {
        return SendAll(fd, &reply, sizeof reply);
    }
    std::vector<uint8_t> buffer(sizeof reply + size);
    std::memcpy(buffer.data(), &reply, sizeof reply);
    std::memcpy(buffer.data() + sizeof reply, body, size);
    return SendAll(fd, buffer.data(), buffer.size());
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
    }
    if (!ReceiveAll(fd, &reply, sizeof reply) || reply.magic != kReplyMagic || reply.size != 0) {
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
// the answer never waits behind a message the window's thread is handling.
bool QueryRemote(uint64_t target, WindowInfo& info, std::string* title) {
    const int fd = OpenEndpoint(target, kQueryReplySeconds);
    if (fd < 0) {
        return false;
    }
    const FrameHeader header{kFrameMagic, kKindQuery, 0, target, 0, 0, 0, 0};
    ReplyHeader reply{};
    bool ok = SendAll(fd, &header, sizeof header) && ReceiveAll(fd, &reply, sizeof reply) &&
              reply.magic == kReplyMagic && reply.status == kStatusOk &&
              reply.size >= sizeof info && reply.size <= kMaxInfoBytes;
    if (ok) {
        std::vector<char> body(reply.size);
        ok = ReceiveAll(fd, body.data(), body.size());
        if (ok) {
            std::memcpy(&info, body.data(), sizeof info);
            if (title != nullptr) {
                title->assign(body.data() + sizeof info, body.size() - sizeof info);
            }
        }
    }
    ::close(fd);
    return ok;
}

bool GetInfo(uint64_t handle, WindowInfo& info, std::string* title) {
    if (handle == 0) {
        return false;
    }
    if (IsLocal(handle)) {
        Layer& layer = TheLayer();
        std::lock_guard<std::mutex> lock(layer.mutex);
        auto found = layer.windows.find(handle);
        if (found != layer.windows.end()) {
            info = {layer.pid, found->second.visible ? kInfoVisible : 0, found->second.parent};
            if (title != nullptr) {
                *title = found->second.title;
            }
            return true;
        }
    }
    return EnsureReady() && QueryRemote(handle, info, title);
}

// ---------------------------------------------------------------------------------------
// The I/O thread: accepts connections, answers queries, hands message connections on.

struct PendingConnection {
    int fd;
    uint64_t endpoint;
    uint32_t peerPid;
};

void AcceptAll(int listenFd, uint64_t endpoint, std::vector<PendingConnection>& pending) {
    for (;;) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR &&
                errno != ECONNABORTED) {
                KQ_LOG_SYSTEM_ERROR("accept4");
            }
            return;
        }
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
        SetReceiveTimeout(fd, kFrameReadSeconds);
        pending.push_back({fd, endpoint, static_cast<uint32_t>(peer.pid)});
    }
}

void AnswerQuery(int fd, uint64_t target) {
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
        }
    }
    if (body.empty()) {
        SendReply(fd, kStatusNoWindow, 0);
    } else {
        SendReply(fd, kStatusOk, 0, body.data(), static_cast<uint32_t>(body.size()));
    }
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
            AnswerQuery(connection.fd, header.target);
            return true;
        }
    } else if (valid && (header.kind == kKindSend || header.kind == kKindPost)) {
        Layer& layer = TheLayer();
        {
            std::lock_guard<std::mutex> lock(layer.mutex);
            auto found = layer.windows.find(header.target);
            if (found != layer.windows.end()) {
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
    ::close(connection.fd);
    return false;
}

// What the I/O thread watches: the listening sockets of the process's windows and the
// connections whose first frame has not arrived yet.
struct IoState {
    std::vector<std::pair<uint64_t, int>> listening;
    std::vector<PendingConnection> pending;
};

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
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

// Answers true when told to end; it then has closed everything it watched.
bool IoThreadLoop(IoState& io) {
    Layer& layer = TheLayer();
    auto& listening = io.listening;
    auto& pending = io.pending;
    std::vector<pollfd> polled;
    for (;;) {
        polled.clear();
        polled.push_back({layer.ioWake, POLLIN, 0});
        for (const auto& entry : listening) {
            polled.push_back({entry.second, POLLIN, 0});
        }
        for (const PendingConnection& connection : pending) {
            polled.push_back({connection.fd, POLLIN, 0});
        }
        if (::poll(polled.data(), polled.size(), -1) < 0) {
            if (errno != EINTR) {
                KQ_LOG_SYSTEM_ERROR("poll");
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            continue;
        }
        const size_t listenCount = listening.size();
        const size_t pendingCount = pending.size();
        for (size_t k = 0; k < listenCount; ++k) {
            if (polled[1 + k].revents != 0) {
                AcceptAll(listening[k].second, listening[k].first, pending);
            }
        }
        std::vector<bool> keep(pending.size(), true);
        for (size_t k = 0; k < pendingCount; ++k) {
            if (polled[1 + listenCount + k].revents != 0) {
                keep[k] = HandlePending(pending[k]);
            }
        }
        size_t kept = 0;
        for (size_t k = 0; k < pending.size(); ++k) {
            if (keep[k]) {
                pending[kept++] = pending[k];
            }
        }
        pending.resize(kept);
        if (polled[0].revents != 0) {
            DrainWake(layer.ioWake);
            std::vector<IoCommand> commands;
            {
                std::lock_guard<std::mutex> lock(layer.mutex);
                commands.swap(layer.ioCommands);
            }
            for (const IoCommand& command : commands) {
                if (command.action == IoCommand::kStop) {
                    for (const auto& entry : listening) {
                        ::close(entry.second);
                    }
                    for (const PendingConnection& connection : pending) {
                        ::close(connection.fd);
                    }
                    listening.clear();
                    pending.clear();
                    return true;
                }
                if (command.action == IoCommand::kAdd) {
                    listening.emplace_back(command.handle, command.fd);
                    continue;
                }
                for (auto it = listening.begin(); it != listening.end(); ++it) {
                    if (it->first == command.handle) {
                        ::close(it->second);
                        listening.erase(it);
                        break;
                    }
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------------------
// Windows: making and destroying.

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
    const std::string path = EndpointPath(layer, handle);
    // The socket is bound under a hidden name and renamed once it listens, so no one can
    // see the name while a connect would still be refused and take it for a dead window.
    const std::string temporary = layer.dir + "/." + HandleName(handle);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, temporary.c_str(), temporary.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        KQ_LOG_SYSTEM_ERROR("socket");
        return 0;
    }
    ::unlink(temporary.c_str());
    const char* failed = nullptr;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        failed = "bind";
    } else if (::listen(fd, SOMAXCONN) != 0) {
        failed = "listen";
    } else if (::rename(temporary.c_str(), path.c_str()) != 0) {
        failed = "rename";
    }
    if (failed != nullptr) {
        KQ_LOG_SYSTEM_ERROR(failed);
        ::close(fd);
        ::unlink(temporary.c_str());
        return 0;
    }
    Window window;
    window.title = title;
    window.parent = parent;
    window.proc = proc;
    window.owner = state;
    window.path = path;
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
    for (MessageConnection& connection : state->connections) {
        CloseConnection(connection);
    }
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

MessageConnection* FindConnection(ThreadState* state, uint64_t id) {
    for (MessageConnection& connection : state->connections) {
        if (connection.id == id) {
            return &connection;
        }
    }
    return nullptr;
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
        case Item::kConnection:
            item.connection.id = state->nextConnectionId++;
            state->connections.push_back(item.connection);
            break;
        case Item::kGone:
            for (MessageConnection& connection : state->connections) {
                if (connection.target != item.window) {
                    continue;
                }
                if (connection.busy) {
                    connection.doomed = true;
                } else {
                    CloseConnection(connection);
                }
            }
            break;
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

// Reads and handles one frame of a message connection. Every refusal is answered (for a
// send) and closes the connection, since the rest of the stream cannot be trusted.
void ServiceConnection(ThreadState* state, uint64_t id, bool deferPosts) {
    MessageConnection* connection = FindConnection(state, id);
    if (connection == nullptr || connection->fd < 0 || connection->busy) {
        return;
    }
    const int fd = connection->fd;
    FrameHeader header{};
    if (!ReceiveAll(fd, &header, sizeof header)) {
        CloseConnection(*connection);
        return;
    }
    auto refuse = [&](uint32_t status) {
        if (header.kind == kKindSend) {
            SendReply(fd, status, 0);
        }
        CloseConnection(*connection);
    };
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
    const bool copyData = header.message == kWmCopyData;
    if (copyData && header.kind == kKindPost) {
        refuse(kStatusBadFrame);
        return;
    }
    if (copyData && (header.lParam == 0 || HandleProcessId(header.lParam) != connection->peerPid)) {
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
    std::vector<uint8_t> body;
    try {
        body.resize(header.size);
    } catch (const std::bad_alloc&) {
        KQLogLine("Window layer: no memory for a message of %u bytes.", header.size);
        refuse(kStatusTooLarge);
        return;
    }
    if (header.size != 0 && !ReceiveAll(fd, body.data(), body.size())) {
        CloseConnection(*connection);
        return;
    }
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
                            header.size != 0 ? body.data() : nullptr};
        result = proc(ToWindow(header.target), header.message,
                      static_cast<uintptr_t>(header.wParam), reinterpret_cast<intptr_t>(&copy));
    } else {
        result = proc(ToWindow(header.target), header.message,
                      static_cast<uintptr_t>(header.wParam), static_cast<intptr_t>(header.lParam));
    }
    // The procedure may have made the thread take on more connections.
    connection = FindConnection(state, id);
    if (connection == nullptr) {
        return;
    }
    connection->busy = false;
    if (header.kind == kKindSend && connection->fd >= 0 &&
        !SendReply(connection->fd, kStatusOk, result)) {
        CloseConnection(*connection);
    }
    if (connection->doomed) {
        CloseConnection(*connection);
    }
}

// Waits once for work of the thread and handles it: the thread's wake-up, then every
// message connection with a frame. With `replyFd` (a connection on which the thread waits
// for an answer) it answers 1 as soon as that one is readable. `nested` is set while the
// thread waits for an answer: posted messages then wait for the loop. Answers -1 when the
// wait failed, else 0.
int PumpOnce(ThreadState* state, int replyFd, bool nested) {
    std::vector<pollfd> polled{{state->wakeFd, POLLIN, 0}};
    if (replyFd >= 0) {
        polled.push_back({replyFd, POLLIN, 0});
    }
    const size_t first = polled.size();
    std::vector<uint64_t> ids;
    for (const MessageConnection& connection : state->connections) {
        if (connection.fd >= 0 && !connection.busy) {
            polled.push_back({connection.fd, POLLIN, 0});
            ids.push_back(connection.id);
        }
    }
    while (::poll(polled.data(), polled.size(), -1) < 0) {
        if (errno != EINTR) {
            KQ_LOG_SYSTEM_ERROR("poll");
            return -1;
        }
    }
    if (replyFd >= 0 && polled[1].revents != 0) {
        return 1;
    }
    if (polled[0].revents != 0) {
        DrainWake(state->wakeFd);
        if (nested) {
            DrainItems(state, false);
        }
    }
    for (size_t k = 0; k < ids.size() && !(state->quit && !nested); ++k) {
        if (polled[first + k].revents != 0) {
            ServiceConnection(state, ids[k], nested);
        }
    }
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

// Calls `visit` for every live window with its description; stops when it answers false.
template <class Visit> void ForEachLiveWindow(Visit visit) {
    if (!EnsureReady()) {
        return;
    }
    for (uint64_t handle : ListEndpoints()) {
        WindowInfo info{};
        std::string title;
        if (GetInfo(handle, info, &title) && !visit(handle, title)) {
            return;
        }
    }
}

// Applies a change to a window of this process; false when it is gone or foreign (the
// title and visibility of another process's window are that process's business).
template <class Change> bool ChangeOwnWindow(KQHWND window, Change change) {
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
    change(found->second);
    return true;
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
        auto& connections = state->connections;
        connections.erase(
            std::remove_if(connections.begin(), connections.end(),
                           [](const MessageConnection& connection) { return connection.fd < 0; }),
            connections.end());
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
    return ChangeOwnWindow(window, [&title](Window& found) { found.title = title; });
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
    return ChangeOwnWindow(window, [show](Window& found) { found.visible = show; });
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

uint32_t GetWindowProcessId(KQHWND window) {
    WindowInfo info{};
    return GetInfo(ToHandle(window), info, nullptr) ? info.pid : 0;
}

KQHWND GetParentWindow(KQHWND window) {
    WindowInfo info{};
    return GetInfo(ToHandle(window), info, nullptr) ? ToWindow(info.parent) : nullptr;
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
                return proc(window, message, wParam, lParam);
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
