// The hidden dispatch window through which a process receives messages, and the one call
// that sends a message to another process's dispatch window.
//
// Every process that takes part in the transport (the library and each kernel client)
// owns one dispatch dialog. Its window is never shown; every accepted copy-data message
// that reaches it becomes a new KQData that is handed to the dialog's receive function.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "KQWebKernelServer/classes/KQTypes.h"

class KQ_EXPORT KQDataDispatchDlg {
public:
    // The tag every peer puts into the wParam of each copy-data message; a dispatch window
    // drops copy-data messages that carry any other value. It spells "KQWebDat" in ASCII,
    // so it is easy to recognise in a message trace. Changing it breaks every peer built
    // with the old value, so it is written here and nowhere else.
    static constexpr uint64_t kMessageTag = 0x4B51576562446174ULL;

    // The dialog template of the library's module that serves as the dispatch window.
    static constexpr uint16_t kDefaultResourceId = 101;

    // How long CreateDlg waits, in all, for the creation slot and for the new window
    // before it gives up. The library makes its window while holding the client
    // registry's lock, so this bound is what keeps a window that cannot be made from
    // hanging every web call. It is generous because a slow machine may take a while
    // to start a thread and register a window.
    static constexpr std::chrono::milliseconds kCreateTimeout{5000};

    // The step in which CreateDlg polls for the creation slot and for its window.
    static constexpr std::chrono::milliseconds kCreatePollStep{100};

    KQDataDispatchDlg(const std::string& title, KQDataHandler receive);
    virtual ~KQDataDispatchDlg();

    // Nothing copies a dispatch dialog; a copy would claim the same window.
    KQDataDispatchDlg(const KQDataDispatchDlg&) = delete;
    KQDataDispatchDlg& operator=(const KQDataDispatchDlg&) = delete;

    // Creates the window from dialog template `resourceId`. Without a parent the window
    // runs on a thread of its own; with a parent it belongs to the calling thread, which
    // must run a message loop for it. Answers true at once when the dialog already has a
    // window handle; false when the module handle is unknown, or when the window could
    // not be made within kCreateTimeout.
    bool CreateDlg(uint16_t resourceId, KQHWND parent);

    // Asks the window to close (command 1) and waits until it has been handled. False
    // when the dialog has no window handle. The handle is kept.
    bool CloseDlg();

    // Delivers `message` synchronously to its target window, with `sender` as the source
    // window the receiver will see. False, with nothing sent and nothing deleted, when the
    // message lacks a source window, a target window or bytes; false, with nothing deleted,
    // when it could not be delivered (the target is gone, or the window system could not
    // carry it).
    static bool SendData(KQHWND sender, const KQData* message, bool deleteAfter);

    KQHWND HWnd() const { return hwnd_.load(); }
    void SetHWnd(KQHWND window) { hwnd_.store(window); }
    const std::string& Title() const { return title_; }
    KQDataHandler DataReceiveFunction() const { return receive_.load(); }
    void SetDataReceiveFunction(KQDataHandler receive) { receive_.store(receive); }

    // The module whose dialog template the windows are made from. The library's entry
    // point sets it on its first call; a program that links the transport directly sets
    // its own module.
    static void SetModuleHandle(KQHMODULE module);
    static KQHMODULE ModuleHandle();

private:
    std::string title_;
    std::atomic<KQHWND> hwnd_{nullptr};
    std::atomic<KQDataHandler> receive_{nullptr};
};
