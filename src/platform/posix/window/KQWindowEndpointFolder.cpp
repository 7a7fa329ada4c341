// The endpoint folder of the Linux window layer, where every window's listening socket
// lives under the window's handle, and the start of the layer.
#include "platform/posix/window/KQWindowLayer.h"

#include <cstdlib>
#include <ctime>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/un.h>

#include "platform/KQLog.h"
#include "platform/KQNeverDestroyed.h"

namespace kqplatform::windowlayer {

// ---------------------------------------------------------------------------------------
// The endpoint directory.

namespace {

// The window namespace of this copy of the layer; empty: the default one. It outlives
// StopWindowSystem, which resolves the directory again at the next start.
std::string& WindowNamespaceName() {
    static KQNeverDestroyed<std::string> name;
    return name.Get();
}

// The endpoint directory of the namespace: the user's directory itself for the default
// namespace, its subfolder "n-<name>" for another one (a name that no endpoint can have,
// as those begin with "w-" or ".w-", and that the default namespace's searches pass by).
std::string ResolveDirectory(const std::string& space) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const uid_t user = ::geteuid();
    const std::string base = (runtime != nullptr && runtime[0] == '/')
                                 ? std::string(runtime) + "/kqwindows"
                                 : "/tmp/kqwindows-" + std::to_string(user);
    const std::string dir = space.empty() ? base : base + "/n-" + space;
    // An endpoint's path must fit into sockaddr_un, terminating zero included, under the
    // longer of its two names: the hidden one it is bound under, "/." and the handle's name.
    if (dir.size() + 2 + HandleName(0).size() >= sizeof(sockaddr_un{}.sun_path)) {
        KQLogLine("Window layer: the endpoint directory %s is too long.", dir.c_str());
        return {};
    }
    if (!space.empty() && !MakeSafeDirectory(base)) {
        return {};
    }
    return MakeSafeDirectory(dir) ? dir : std::string();
}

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

} // namespace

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
        layer.dir = ResolveDirectory(WindowNamespaceName());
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
    {
        std::lock_guard<std::shared_mutex> lock(layer.watchMutex);
        layer.watchSet = ::epoll_create1(EPOLL_CLOEXEC);
        if (layer.watchSet < 0) {
            KQ_LOG_SYSTEM_ERROR("epoll_create1");
        }
    }
    try {
        layer.ioThread = std::thread(&IoThreadMain);
    } catch (...) {
        KQLogText("Window layer: the I/O thread could not be started.");
        CloseWatchSet();
        std::lock_guard<std::mutex> lock(layer.mutex);
        ::close(layer.ioWake);
        layer.ioWake = -1;
        return false;
    }
    layer.ready.store(true, std::memory_order_release);
    return true;
}

bool SetNamespace(const std::string& name) {
    Layer& layer = TheLayer();
    std::lock_guard<std::mutex> life(layer.lifeMutex);
    std::lock_guard<std::mutex> lock(layer.mutex);
    if (name == WindowNamespaceName()) {
        return true;
    }
    // Searches and sends read the directory without a lock once the layer runs, so it
    // changes only while the layer is stopped: before its first use, or after
    // StopWindowSystem.
    if (layer.ready.load(std::memory_order_acquire)) {
        KQLogText("Window layer: the window namespace cannot change once the layer has started.");
        return false;
    }
    WindowNamespaceName() = name;
    // The next start resolves the directory of the new namespace.
    layer.resolved = false;
    return true;
}

bool MakeNamespaceDirectoryAgain(const std::string& dir) {
    const std::string& space = WindowNamespaceName();
    if (!space.empty()) {
        const size_t slash = dir.rfind('/');
        if (slash == std::string::npos || !MakeSafeDirectory(dir.substr(0, slash))) {
            return false;
        }
    }
    return MakeSafeDirectory(dir);
}

// Whether the handle carries this process's id, so that the window may be in this layer's
// own table. A process can hold two copies of the layer (a program that links the
// static layers and also loads the shared library), each with a table of its own, so a
// handle with this process's id that is not in the table is asked over its socket like
// any other window, never taken for gone.
bool IsLocal(uint64_t handle) {
    return handle != 0 && HandleProcessId(handle) == gLocalPid.load(std::memory_order_acquire);
}

} // namespace kqplatform::windowlayer
