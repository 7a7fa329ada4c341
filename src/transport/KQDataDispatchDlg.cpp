// The dispatch window: creation (on a thread of its own or under a parent), the window
// procedure that turns tagged copy-data messages into KQData, and sending.
#include "KQWebKernelServer/classes/KQDataDispatchDlg.h"

#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "KQWebKernelServer/classes/KQData.h"
#include "platform/KQLog.h"
#include "platform/KQNeverDestroyed.h"
#include "platform/KQWindowSystem.h"
#include "transport/KQDispatchGlobals.h"

// The tag travels in the wParam of a window message, so it must fit without loss.
static_assert(sizeof(uintptr_t) >= sizeof(KQDataDispatchDlg::kMessageTag),
              "the message tag needs a 64-bit wParam");

namespace {

constexpr intptr_t kTrue = 1;
constexpr intptr_t kFalse = 0;

// The dialog whose window is being made. Each claim gets a new ticket, and the thread
// that makes the window carries that ticket, so a window that comes up after its
// CreateDlg has given up can tell that the slot is no longer its own (it may by then
// belong to another dialog, even one at the same address) instead of claiming it.
struct CreationSlot {
    KQDataDispatchDlg* dialog = nullptr;
    uint64_t ticket = 0;
};

// One lock guards the creation slot and the window map. Both are touched by the thread
// that calls CreateDlg and by every dispatch window's thread (a process may run several
// dispatch windows, each on a thread of its own), and it is held only for a few
// assignments or a lookup, never while a window is made or a receive function runs.
std::mutex gDispatchLock;
CreationSlot gSlot;
uint64_t gLastTicket = 0;
std::map<KQHWND, KQDataDispatchDlg*>* gWindowMap = nullptr;
bool gWindowMapDestroyed = false;

std::atomic<KQHMODULE> gModule{nullptr};

// A thread that CreateDlg started, with the ticket of its creation, once registered its
// window, and a flag the thread raises when it is about to end. The threads are kept
// joinable rather than detached, so that the library's unload can wait until each has
// really ended: a detached thread may still be running the library's code after it has
// said it is done. Guarded by gDispatchLock.
struct DialogThreadRecord {
    uint64_t ticket = 0;
    KQHWND window = nullptr;
    std::shared_ptr<std::atomic<bool>> finished;
    std::thread thread;
};
std::vector<DialogThreadRecord>& DialogThreads() {
    static KQNeverDestroyed<std::vector<DialogThreadRecord>> threads;
    return threads.Get();
}

// How long closing a dialog waits for its thread to end before it leaves the thread to
// the unload, and the step of that wait. A thread whose window has handled its close
// ends at once; the bound only keeps a window that did not get the close from hanging
// its caller.
constexpr std::chrono::milliseconds kThreadEndWait{5000};
constexpr std::chrono::milliseconds kThreadEndStep{10};

// Takes the records that `pick` selects out of the list; they are joined by the caller,
// without the lock, since an ending thread still takes it.
template <class Pick> std::vector<DialogThreadRecord> TakeDialogThreads(Pick pick) {
    std::vector<DialogThreadRecord> taken;
    std::lock_guard<std::mutex> lock(gDispatchLock);
    auto& threads = DialogThreads();
    for (auto it = threads.begin(); it != threads.end();) {
        if (pick(*it)) {
            taken.push_back(std::move(*it));
            it = threads.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

void JoinAll(std::vector<DialogThreadRecord>& records) {
    for (DialogThreadRecord& record : records) {
        if (record.thread.joinable()) {
            record.thread.join();
        }
    }
}

// Joins the threads that have ended, so that threads of windows closed by other means do
// not pile up unjoined.
void JoinEndedDialogThreads() {
    auto ended =
        TakeDialogThreads([](const DialogThreadRecord& record) { return record.finished->load(); });
    JoinAll(ended);
}

// Waits (bounded) for the thread of `window` to end after its window has been asked to
// close, then joins it. Nothing is waited for on the window's own thread.
void EndDialogThreadOf(KQHWND window) {
    if (window == nullptr) {
        return;
    }
    std::shared_ptr<std::atomic<bool>> finished;
    {
        std::lock_guard<std::mutex> lock(gDispatchLock);
        for (const DialogThreadRecord& record : DialogThreads()) {
            if (record.window == window && record.thread.get_id() != std::this_thread::get_id()) {
                finished = record.finished;
            }
        }
    }
    if (finished == nullptr) {
        return;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + kThreadEndWait;
    Clock::time_point next = Clock::now();
    while (!finished->load() && Clock::now() < deadline) {
        next += kThreadEndStep;
        std::this_thread::sleep_until(next);
    }
    if (!finished->load()) {
        return;
    }
    auto records = TakeDialogThreads(
        [&finished](const DialogThreadRecord& record) { return record.finished == finished; });
    JoinAll(records);
}

// The ticket of the creation the calling thread is making a window for; 0 on a thread
// that makes none.
thread_local uint64_t tCreationTicket = 0;

// Frees the slot when it still holds the creation with `ticket`, that is when the window
// of that creation never registered. Answers whether it did.
bool ReleaseSlot(uint64_t ticket) {
    std::lock_guard<std::mutex> lock(gDispatchLock);
    if (ticket == 0 || gSlot.ticket != ticket) {
        return false;
    }
    gSlot = CreationSlot{};
    return true;
}

// Runs `ticket`'s window creation on the calling thread and restores the caller's own
// ticket afterwards, so that a nested creation cannot confuse the two.
class CreationScope {
public:
    explicit CreationScope(uint64_t ticket) : saved_(tCreationTicket) { tCreationTicket = ticket; }
    ~CreationScope() { tCreationTicket = saved_; }
    CreationScope(const CreationScope&) = delete;
    CreationScope& operator=(const CreationScope&) = delete;

private:
    uint64_t saved_;
};

// Registers a new window with the dialog in the creation slot. A window that was not made
// by CreateDlg is left alone; one whose creation has been given up closes itself, so its
// thread does not run an unusable window forever.
void InitializeDialog(KQHWND window) {
    const uint64_t ticket = tCreationTicket;
    if (ticket == 0) {
        return;
    }
    std::string title;
    {
        std::lock_guard<std::mutex> lock(gDispatchLock);
        if (gSlot.dialog == nullptr || gSlot.ticket != ticket) {
            kqplatform::PostMessageAsync(window, kqplatform::kWmCommand, kqplatform::kIdOk, 0);
            return;
        }
        // Copied under the lock: once the slot is given up the dialog may be deleted.
        title = gSlot.dialog->Title();
    }
    KQLogText("\tInitializing dialog.");
    // The caption is set before the handle is published, because CreateDlg returns as soon
    // as it sees the handle and its caller may look the window up by its title at once.
    if (!title.empty()) {
        kqplatform::SetWindowTitle(window, title);
    }
    std::lock_guard<std::mutex> lock(gDispatchLock);
    if (gSlot.ticket != ticket) {
        kqplatform::PostMessageAsync(window, kqplatform::kWmCommand, kqplatform::kIdOk, 0);
        return;
    }
    KQDataDispatchDlg* dialog = gSlot.dialog;
    if (gWindowMap == nullptr && !gWindowMapDestroyed) {
        gWindowMap = new std::map<KQHWND, KQDataDispatchDlg*>();
    }
    if (gWindowMap != nullptr) {
        (*gWindowMap)[window] = dialog;
    }
    dialog->SetHWnd(window);
    for (DialogThreadRecord& record : DialogThreads()) {
        if (record.ticket == ticket) {
            record.window = window;
        }
    }
    gSlot = CreationSlot{};
}

// The receive function of the dialog that owns `window`, or null when the window is not
// listed or its dialog has none.
KQDataHandler ReceiveFunctionOf(KQHWND window) {
    std::lock_guard<std::mutex> lock(gDispatchLock);
    if (gWindowMap == nullptr) {
        return nullptr;
    }
    auto entry = gWindowMap->find(window);
    if (entry == gWindowMap->end()) {
        return nullptr;
    }
    return entry->second->DataReceiveFunction();
}

void ReceiveCopyData(KQHWND window, uintptr_t wParam, intptr_t lParam) {
    KQLogText("Dispather: Received data.");
    KQDataHandler receive = ReceiveFunctionOf(window);
    if (receive == nullptr || wParam != KQDataDispatchDlg::kMessageTag) {
        return;
    }
    const auto* copy = reinterpret_cast<const kqplatform::CopyData*>(lParam);
    if (copy == nullptr) {
        return;
    }
    // The bytes are copied, so the message outlives the window message. The receive
    // function owns it from here on and may delete it before it returns; nothing below
    // touches it again.
    auto* message = new KQData(reinterpret_cast<KQHWND>(copy->dwData), copy->cbData, copy->lpData);
    receive(message);
}

// The window procedure of every dispatch window.
intptr_t DialogProc(KQHWND window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    // Nothing may leave a window procedure: the window system that called it cannot pass
    // an exception on.
    try {
        switch (message) {
        case kqplatform::kWmPaint:
            if (kqplatform::IsWindowVisible(window)) {
                kqplatform::ShowWindow(window, false);
            }
            return kTrue;
        case kqplatform::kWmInitDialog:
            InitializeDialog(window);
            return kTrue;
        case kqplatform::kWmCommand:
            // The command id is the low word, as the window system sends it.
            if ((wParam & 0xFFFF) == kqplatform::kIdOk) {
                kqplatform::DestroyWindow(window);
                kqplatform::PostQuitMessage(0);
            } else {
                KQLogText("Dispather: Received data.");
            }
            return kTrue;
        case kqplatform::kWmCopyData:
            ReceiveCopyData(window, wParam, lParam);
            return kTrue;
        default:
            return kFalse;
        }
    } catch (...) {
        KQLogText("Dispather: Unknown exception occurs.");
        return kTrue;
    }
}

// The thread function of a dialog without parent: runs the dialog's window until it is
// closed.
void DialogThread(KQHMODULE module, uint16_t resourceId) {
    // The dialog is not touched here: it is registered by the window procedure, and the
    // caller may delete it once CreateDlg has returned.
    KQLogText("\tThread: start...");
    try {
        kqplatform::RunModalDialog(module, resourceId, nullptr, &DialogProc);
    } catch (...) {
        KQLogText("\tThread: Unknown exception occurs.");
    }
    // When the window never registered, its CreateDlg learns it from the freed slot.
    ReleaseSlot(tCreationTicket);
}

} // namespace

namespace kqdispatch {

void CreateWindowMap() {
    std::lock_guard<std::mutex> lock(gDispatchLock);
    if (gWindowMap == nullptr) {
        gWindowMap = new std::map<KQHWND, KQDataDispatchDlg*>();
    }
    gWindowMapDestroyed = false;
}

void DestroyWindowMap() {
    std::lock_guard<std::mutex> lock(gDispatchLock);
    delete gWindowMap;
    gWindowMap = nullptr;
    gWindowMapDestroyed = true;
}

void JoinDialogThreads() {
    std::vector<DialogThreadRecord> threads;
    {
        std::lock_guard<std::mutex> lock(gDispatchLock);
        threads.swap(DialogThreads());
    }
    for (DialogThreadRecord& record : threads) {
        if (record.finished->load()) {
            record.thread.join();
            continue;
        }
        // Posted, not sent: a window of this process gets it straight from the window
        // system, whether or not its endpoint can still be reached. A window that is gone
        // has ended its loop already.
        if (record.window != nullptr) {
            kqplatform::PostMessageAsync(record.window, kqplatform::kWmCommand, kqplatform::kIdOk,
                                         0);
        }
        if (record.thread.joinable()) {
            record.thread.join();
        }
    }
}

} // namespace kqdispatch

KQDataDispatchDlg::KQDataDispatchDlg(const std::string& title, KQDataHandler receive)
    : title_(title), receive_(receive) {}

KQDataDispatchDlg::~KQDataDispatchDlg() {
    KQLogText("~KQDataDispatchDlg");
    const KQHWND window = hwnd_.load();
    {
        // The map must not keep pointing at a deleted dialog: a message that still reaches
        // the window would otherwise call into freed memory.
        std::lock_guard<std::mutex> lock(gDispatchLock);
        if (gWindowMap != nullptr) {
            auto entry = gWindowMap->find(window);
            if (entry != gWindowMap->end() && entry->second == this) {
                gWindowMap->erase(entry);
            }
        }
    }
    if (window != nullptr) {
        KQLogText("Close Dialog.");
        kqplatform::SendMessageSync(window, kqplatform::kWmCommand, kqplatform::kIdOk, 0);
        EndDialogThreadOf(window);
    }
}

void KQDataDispatchDlg::SetModuleHandle(KQHMODULE module) {
    gModule.store(module);
}

KQHMODULE KQDataDispatchDlg::ModuleHandle() {
    return gModule.load();
}

bool KQDataDispatchDlg::CreateDlg(uint16_t resourceId, KQHWND parent) {
    if (hwnd_.load() != nullptr) {
        return true;
    }
    KQLogText("\tCreate Dialog.");
    const KQHMODULE module = ModuleHandle();
    if (module == nullptr) {
        return false;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + kCreateTimeout;
    Clock::time_point next = Clock::now();

    // Claim the creation slot; only one window is made at a time.
    uint64_t ticket = 0;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(gDispatchLock);
            if (gSlot.dialog == nullptr) {
                ticket = ++gLastTicket;
                gSlot = CreationSlot{this, ticket};
                break;
            }
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        next += kCreatePollStep;
        std::this_thread::sleep_until(next);
    }

    if (parent != nullptr) {
        // The window procedure registers the window before this call returns.
        CreationScope scope(ticket);
        kqplatform::CreateModelessDialog(module, resourceId, parent, &DialogProc);
        ReleaseSlot(ticket);
    } else {
        JoinEndedDialogThreads();
        try {
            // The record is in the list before the thread runs, so that the window can
            // find it when it registers.
            auto finished = std::make_shared<std::atomic<bool>>(false);
            std::lock_guard<std::mutex> lock(gDispatchLock);
            DialogThreads().push_back(DialogThreadRecord{ticket, nullptr, finished, {}});
            try {
                DialogThreads().back().thread = std::thread([module, resourceId, ticket, finished] {
                    tCreationTicket = ticket;
                    DialogThread(module, resourceId);
                    finished->store(true);
                });
            } catch (...) {
                DialogThreads().pop_back();
                throw;
            }
        } catch (...) {
            ReleaseSlot(ticket);
            throw;
        }
    }

    // Wait for the window to register. The slot is freed early when the window could not
    // be made at all; when it never comes up, the creation is given up at the deadline.
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(gDispatchLock);
            if (hwnd_.load() != nullptr) {
                return true;
            }
            if (gSlot.ticket != ticket) {
                return false;
            }
            if (Clock::now() >= deadline) {
                gSlot = CreationSlot{};
                return false;
            }
        }
        next += kCreatePollStep;
        std::this_thread::sleep_until(next);
    }
}

bool KQDataDispatchDlg::CloseDlg() {
    const KQHWND window = hwnd_.load();
    if (window == nullptr) {
        return false;
    }
    KQLogText("Close Dialog.");
    kqplatform::SendMessageSync(window, kqplatform::kWmCommand, kqplatform::kIdOk, 0);
    EndDialogThreadOf(window);
    return true;
}

bool KQDataDispatchDlg::SendData(KQHWND sender, const KQData* message, bool deleteAfter) {
    if (message == nullptr || message->SourceWnd() == nullptr || message->targetWnd == nullptr ||
        message->Size() == 0 || message->Data() == nullptr) {
        return false;
    }
    KQLogLine("Send Data%s", message->Text().c_str());
    kqplatform::CopyData copy{reinterpret_cast<uintptr_t>(sender), message->Size(),
                              message->Data()};
    // A window procedure answers TRUE for a copy-data message it was given; 0 means it was
    // never delivered (the target is gone, or the window system could not carry it). The
    // sender must hear of that, or it would wait for an answer that cannot come; the
    // message is then left to it, as for a refusal above.
    if (kqplatform::SendMessageSync(message->targetWnd, kqplatform::kWmCopyData, kMessageTag,
                                    reinterpret_cast<intptr_t>(&copy)) == 0) {
        KQLogLine("Send Data failed%s", message->Text().c_str());
        return false;
    }
    if (deleteAfter) {
        delete message;
    }
    return true;
}
