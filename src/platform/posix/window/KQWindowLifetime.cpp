// Windows of the Linux window layer: making a window with its endpoint, destroying it with
// the windows it owns, and a thread that ends taking its windows with it.
#include "platform/posix/window/KQWindowLayer.h"

#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

namespace kqplatform::windowlayer {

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

namespace {

// Removes every window for which `chosen(window)` holds, each with the windows it owns;
// answers how many were chosen. They are listed first, as a removal changes the map. The
// caller holds the layer's lock.
template <class Chosen> size_t RemoveWindowsLocked(Layer& layer, Chosen chosen) {
    std::vector<uint64_t> handles;
    for (const auto& entry : layer.windows) {
        if (chosen(entry.second)) {
            handles.push_back(entry.first);
        }
    }
    for (uint64_t handle : handles) {
        RemoveWindowLocked(layer, handle);
    }
    return handles.size();
}

} // namespace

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
    RemoveWindowsLocked(layer, [handle](const Window& window) { return window.parent == handle; });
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
        if (RemoveWindowsLocked(
                layer, [state](const Window& window) { return window.owner == state; }) > 0) {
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
    return layer.windows.contains(handle);
}

} // namespace kqplatform::windowlayer
