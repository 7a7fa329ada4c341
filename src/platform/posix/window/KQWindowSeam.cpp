// The window-system seam on Linux (twin: src/platform/win32/KQWindowSystemWin32.cpp): the
// functions of platform/KQWindowSystem.h, made of the layer's pieces in this folder.
// KQWindowLayer.h describes the layer as a whole.
#include "platform/posix/window/KQWindowLayer.h"

#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <sys/stat.h>

#include "platform/KQLog.h"

namespace kqplatform {

using namespace windowlayer;

namespace {

// The only dialog template the library has: the hidden dispatch dialog, whose caption in
// the template is "KQWebKernelServer".
constexpr uint16_t kDialogTemplateId = 101;
constexpr const char* kDialogTemplateCaption = "KQWebKernelServer";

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

// Whether a window of this process can be reached over its endpoint; with `repair`, an
// endpoint that is gone is made again. The caller holds the layer's lock.
bool CheckEndpointLocked(Layer& layer, uint64_t handle, Window& own, bool repair) {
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
    if (!MakeNamespaceDirectoryAgain(layer.dir)) {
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
    static char marker = 0;
    Dl_info info{};
    if (::dladdr(&marker, &info) != 0 && info.dli_fbase != nullptr) {
        return info.dli_fbase;
    }
    return &marker;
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

bool SetWindowNamespace(const std::string& name) {
    return IsWindowNamespaceName(name) && windowlayer::SetNamespace(name);
}

bool CheckOwnWindow(KQHWND window, bool repair) {
    const uint64_t handle = ToHandle(window);
    bool reachable = false;
    WithOwnWindow(handle, [&](Window& own) {
        reachable = CheckEndpointLocked(TheLayer(), handle, own, repair);
    });
    return reachable;
}

bool DestroyWindow(KQHWND window) {
    const uint64_t handle = ToHandle(window);
    if (!IsLocal(handle)) {
        return false;
    }
    Layer& layer = TheLayer();
    std::lock_guard<std::mutex> lock(layer.mutex);
    if (!layer.windows.contains(handle)) {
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
    CloseWatchSet();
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
