// The window-system seam: everything the transport, the registry and the kernel client
// need of the platform's windows, in the vocabulary of window messages.
//
// Windows implements it over USER32 (platform/win32/KQWindowSystemWin32.cpp); Linux over
// the project's own window layer on Unix domain sockets (platform/posix/window/, whose
// seam is KQWindowSeam.cpp). The dispatch window's procedure is the same code on both
// systems: it receives the same message numbers and the same copy-data triple.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "KQWebKernelServer/classes/KQTypes.h"

namespace kqplatform {

// Message numbers, equal to the Windows values.
constexpr uint32_t kWmClose = 0x0010;
constexpr uint32_t kWmPaint = 0x000F;
constexpr uint32_t kWmCopyData = 0x004A;
constexpr uint32_t kWmInitDialog = 0x0110;
constexpr uint32_t kWmCommand = 0x0111;

// Command ids of the dialog template's buttons.
constexpr uintptr_t kIdOk = 1;
constexpr uintptr_t kIdCancel = 2;

// The copy-data triple carried by kWmCopyData, laid out as the Windows COPYDATASTRUCT
// so that the Windows implementation can pass it through unchanged: dwData is the
// sending window, cbData the size, lpData the bytes.
struct CopyData {
    uintptr_t dwData;
    uint32_t cbData;
    const void* lpData;
};

// The largest copy-data body the Linux window layer carries (64 MiB). Larger messages are
// refused by the sender's layer without being sent and by the receiver's layer without
// being read; docs/window-layer.md describes the frames.
constexpr uint32_t kMaxCopyDataBytes = 64u * 1024u * 1024u;

// A window procedure: answers nonzero (TRUE) for a message it handled.
using DialogProc = intptr_t (*)(KQHWND window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// Creates a hidden modeless dialog from the template `resourceId` of `module`, owned by
// `parent`, on the calling thread. The procedure sees kWmInitDialog with the new handle
// before anything else and before this call returns. The calling thread must run
// RunMessageLoop for the window to receive messages. Answers null on failure.
KQHWND CreateModelessDialog(KQHMODULE module, uint16_t resourceId, KQHWND parent, DialogProc proc);

// Runs a modal dialog from the template on the calling thread: creates the window (the
// procedure sees kWmInitDialog first), then runs its message loop until the window is
// destroyed and the quit message has been posted. Answers -1 when the window could not
// be made, else the quit code.
intptr_t RunModalDialog(KQHMODULE module, uint16_t resourceId, KQHWND parent, DialogProc proc);

// Creates a plain hidden top-level window on the calling thread that serves as the owner
// of a dialog (the kernel client program's main window). Closing it (kWmClose) destroys
// it and posts the quit message.
KQHWND CreateOwnerWindow(const std::string& title);

// Runs the calling thread's message loop until PostQuitMessage; answers the quit code.
int RunMessageLoop();

// A non-null handle of the module (shared library or executable) that holds the calling
// code: on Windows its HMODULE, on Linux the base address of the loaded object.
KQHMODULE CurrentModuleHandle();

// Sets the title of a window of the calling process; false when it is gone or foreign.
bool SetWindowTitle(KQHWND window, const std::string& title);
// Copies at most capacity-1 characters of the window's text and a terminating zero into
// buffer; answers the number of characters copied, or -1 when the window is gone.
int GetWindowTitle(KQHWND window, char* buffer, int capacity);
// Shows or hides a window of the calling process; false when it is gone.
bool ShowWindow(KQHWND window, bool show);
bool IsWindowVisible(KQHWND window);

// The live top-level window whose title is exactly `title`, or null.
KQHWND FindWindowByTitle(const std::string& title);
// Calls `visit` for every live top-level window until it answers false.
using WindowVisitor = bool (*)(KQHWND window, void* context);
void EnumTopLevelWindows(WindowVisitor visit, void* context);
// Calls `visit` for every live top-level window of the process `pid` until it answers
// false. Cheaper than a walk through all windows where many processes have windows: on
// Linux only that process's windows are asked for their descriptions.
void EnumProcessWindows(uint32_t pid, WindowVisitor visit, void* context);

// The id of the process that owns the window; 0 when the window is gone.
uint32_t GetWindowProcessId(KQHWND window);
// The window's owner; null for a window without owner and for a window that is gone.
KQHWND GetParentWindow(KQHWND window);

// Sends a message and waits until the target's procedure has returned; answers its
// result, or 0 at once when the target is gone (also when it goes during the call). A
// message to a window of the calling thread calls its procedure directly. For
// kWmCopyData, lParam points to a CopyData whose dwData must be a live window of the
// calling process and whose cbData is at most kMaxCopyDataBytes; otherwise nothing is
// sent and the answer is 0.
intptr_t SendMessageSync(KQHWND window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Queues a message for the window and returns without waiting; false when the window is
// gone. kWmCopyData cannot be posted.
bool PostMessageAsync(KQHWND window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// Whether a window of the calling process still exists and can be reached by other
// processes. With `repair`, a window that exists but whose way in has gone (on Linux its
// endpoint name, or the whole endpoint folder, was removed) is made reachable again under
// the same handle, the folder made again when needed. False for a window that is gone or
// not the calling process's, and when the repair failed.
bool CheckOwnWindow(KQHWND window, bool repair);

// Whether `name` can name a window namespace: 1 to 32 characters of A-Z, a-z, 0-9, '_'
// and '-'. The empty name is the default namespace.
inline bool IsWindowNamespaceName(const std::string& name) {
    constexpr size_t kLongest = 32;
    return name.size() <= kLongest && std::ranges::all_of(name, [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-';
           });
}
// Puts the calling process's windows into the window namespace `name` (empty: the default
// one): its windows, searches and sends then reach only windows of that namespace. On
// Linux the namespace is a subfolder of the endpoint directory, and a change is refused
// (false, with a log line) once the layer has started (the process's first window or
// search), until StopWindowSystem; on Windows every window of the session is in reach,
// and the namespace is carried by the window titles alone (the library's titles), so this
// only checks the name. False for a name IsWindowNamespaceName refuses.
bool SetWindowNamespace(const std::string& name);

// Destroys a window of the calling process; later messages to it fail.
bool DestroyWindow(KQHWND window);
// Ends the calling thread's message loop with the given code.
void PostQuitMessage(int code);

// Ends the window system's own work before the library is unloaded, so that no code of
// the library runs afterwards: every window the library still has is destroyed and the
// Linux layer's I/O thread is stopped and joined. Later calls start it again. Nothing to
// do on Windows.
void StopWindowSystem();

} // namespace kqplatform
