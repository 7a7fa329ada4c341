// The Linux window layer's process-wide state: the layer itself, the count of each peer's
// incoming connections, and each thread's slot (its connections to other windows and,
// once it makes a window or runs a loop, its message state). KQWindowLayer.h describes
// the layer as a whole.
#include "platform/posix/window/KQWindowLayer.h"

#include <algorithm>
#include <cstdio>
#include <sys/epoll.h>
#include <sys/eventfd.h>

#include "platform/KQLog.h"
#include "platform/KQNeverDestroyed.h"

namespace kqplatform::windowlayer {

namespace {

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

} // namespace

// System errors are written in one place: the call, the error number and the line. A
// failure that repeats (descriptors or memory run out, and every accept, search and send
// fails alike) is written at most once a minute, with the number of repeats.
void LogSystemError(const char* call, int error, int line) {
    char text[160];
    std::snprintf(text, sizeof text, "Window layer: %s failed, errno %d, line %d.", call, error,
                  line);
    KQLogRepeated(text, text);
}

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

// The slot is found through a plain thread-local pointer and freed by a thread-specific
// key's destructor when the thread ends, never by a C++ thread-local destructor: those
// would keep the shared library from being unloaded while any host thread that ever
// called it still runs, and would be gone before the library's own static destructors
// run on the main thread at exit. StopWindowSystem retires every slot at once; the
// generation tells a thread that its slot was retired.
constinit thread_local ThreadSlot* tSlot = nullptr;
constinit thread_local uint64_t tSlotGeneration = 0;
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

} // namespace kqplatform::windowlayer
