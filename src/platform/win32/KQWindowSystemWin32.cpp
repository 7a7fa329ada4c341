// Windows implementation of the window-system seam (platform/KQWindowSystem.h); its twin is
// platform/posix/window/KQWindowSeam.cpp. A thin shell over USER32: the seam's vocabulary
// is that of Win32 window messages, so most operations pass straight through, and every
// failing call is logged with its error number through KQ_WIN32_FAILED.
#include "platform/KQWindowSystem.h"

#include <windows.h>

#include <cstddef>

#include "platform/KQLog.h"
#include "platform/win32/KQWin32Error.h"

namespace kqplatform {

// The seam's copy-data triple is passed to SendMessageW as the COPYDATASTRUCT itself, and
// a received COPYDATASTRUCT is read through it, so both must have one layout.
static_assert(sizeof(CopyData) == sizeof(COPYDATASTRUCT));
static_assert(offsetof(CopyData, dwData) == offsetof(COPYDATASTRUCT, dwData));
static_assert(offsetof(CopyData, cbData) == offsetof(COPYDATASTRUCT, cbData));
static_assert(offsetof(CopyData, lpData) == offsetof(COPYDATASTRUCT, lpData));
static_assert(kWmClose == WM_CLOSE && kWmPaint == WM_PAINT && kWmCopyData == WM_COPYDATA &&
              kWmInitDialog == WM_INITDIALOG && kWmCommand == WM_COMMAND);
static_assert(kIdOk == IDOK && kIdCancel == IDCANCEL);

namespace {

HWND ToHwnd(KQHWND window) {
    return static_cast<HWND>(window);
}

// True when the window's text is exactly `title`, byte for byte. A title longer than the
// buffer never matches; the titles the system looks for are short.
bool HasTitle(HWND window, const std::string& title) {
    char text[512];
    const int length = ::GetWindowTextA(window, text, sizeof text);
    return length >= 0 && static_cast<std::size_t>(length) == title.size() &&
           title.compare(0, title.size(), text, static_cast<std::size_t>(length)) == 0;
}

// True for a live window that belongs to the calling process.
bool IsOwnWindow(HWND window) {
    DWORD processId = 0;
    return ::IsWindow(window) && ::GetWindowThreadProcessId(window, &processId) != 0 &&
           processId == ::GetCurrentProcessId();
}

// The seam's procedures have a portable signature, so one dialog procedure with the
// Windows signature serves every dialog: the seam's procedure travels as the creation
// parameter and is kept in the dialog's user slot. Messages that arrive before
// WM_INITDIALOG (such as WM_SETFONT) are left to the dialog manager, so the seam's
// procedure sees WM_INITDIALOG first, as the seam promises.
INT_PTR CALLBACK DialogTrampoline(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    DialogProc proc = nullptr;
    if (message == WM_INITDIALOG) {
        proc = reinterpret_cast<DialogProc>(lParam);
        ::SetWindowLongPtrW(window, DWLP_USER, reinterpret_cast<LONG_PTR>(proc));
        // The creation parameter is this layer's own; the procedure gets none.
        lParam = 0;
    } else {
        proc = reinterpret_cast<DialogProc>(::GetWindowLongPtrW(window, DWLP_USER));
    }
    if (proc == nullptr) {
        return FALSE;
    }
    intptr_t result = FALSE;
    // An exception must not unwind through USER32's frames.
    try {
        result = proc(window, message, wParam, lParam);
    } catch (...) {
        KQLogLine("\tWin32: exception in a dialog procedure, message %u", message);
        return FALSE;
    }
    // The dialog manager answers a sent message with the dialog's message result, not
    // with the procedure's answer, except for WM_INITDIALOG; storing the answer there
    // gives the sender the procedure's answer, as on Linux. A window the procedure has
    // just destroyed has no result to store.
    if (result != FALSE && message != WM_INITDIALOG && ::IsWindow(window)) {
        ::SetWindowLongPtrW(window, DWLP_MSGRESULT, static_cast<LONG_PTR>(result));
    }
    return result != FALSE ? TRUE : FALSE;
}

// The owner window of the kernel client program: closing it ends the thread's message
// loop.
LRESULT CALLBACK OwnerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CLOSE:
        ::DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        ::PostQuitMessage(0);
        return 0;
    default:
        return ::DefWindowProcA(window, message, wParam, lParam);
    }
}

constexpr char kOwnerWindowClass[] = "KQWebKernelOwnerWindow";

// Registers the owner window's class once per module; a class the module has registered
// already ("already exists") serves as well.
bool RegisterOwnerWindowClass(HINSTANCE module) {
    static const bool registered = [module] {
        WNDCLASSEXA windowClass = {};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = OwnerWindowProc;
        windowClass.hInstance = module;
        windowClass.lpszClassName = kOwnerWindowClass;
        if (::RegisterClassExA(&windowClass) != 0) {
            return true;
        }
        const DWORD error = ::GetLastError();
        if (error == ERROR_CLASS_ALREADY_EXISTS) {
            return true;
        }
        return win32::LogError("RegisterClassExA", error, __LINE__);
    }();
    return registered;
}

struct EnumContext {
    WindowVisitor visit;
    void* context;
    bool stopped;
};

BOOL CALLBACK EnumTrampoline(HWND window, LPARAM lParam) {
    auto* enumContext = reinterpret_cast<EnumContext*>(lParam);
    try {
        if (enumContext->visit(window, enumContext->context)) {
            return TRUE;
        }
    } catch (...) {
        KQLogText("\tWin32: exception in a window visitor");
    }
    enumContext->stopped = true;
    return FALSE;
}

// Any object of this module serves as the address GetModuleHandleExW looks up.
const char kModuleAnchor = 0;

} // namespace

KQHMODULE CurrentModuleHandle() {
    HMODULE module = nullptr;
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                  GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCWSTR>(&kModuleAnchor), &module)) {
        KQ_WIN32_FAILED("GetModuleHandleExW");
        return nullptr;
    }
    return module;
}

KQHWND CreateModelessDialog(KQHMODULE module, uint16_t resourceId, KQHWND parent, DialogProc proc) {
    HWND window =
        ::CreateDialogParamW(static_cast<HINSTANCE>(module), MAKEINTRESOURCEW(resourceId),
                             ToHwnd(parent), DialogTrampoline, reinterpret_cast<LPARAM>(proc));
    if (window == nullptr) {
        KQ_WIN32_FAILED("CreateDialogParamW");
    }
    return window;
}

intptr_t RunModalDialog(KQHMODULE module, uint16_t resourceId, KQHWND parent, DialogProc proc) {
    const INT_PTR result =
        ::DialogBoxParamW(static_cast<HINSTANCE>(module), MAKEINTRESOURCEW(resourceId),
                          ToHwnd(parent), DialogTrampoline, reinterpret_cast<LPARAM>(proc));
    if (result == -1) {
        KQ_WIN32_FAILED("DialogBoxParamW");
        return -1;
    }
    // The dialog manager's loop ends on the quit message and posts it again; taking it
    // here gives the quit code and leaves the thread's queue as it was before.
    MSG quit;
    if (::PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
        return static_cast<intptr_t>(quit.wParam);
    }
    return result;
}

KQHWND CreateOwnerWindow(const std::string& title) {
    HINSTANCE module = static_cast<HINSTANCE>(CurrentModuleHandle());
    if (module == nullptr || !RegisterOwnerWindowClass(module)) {
        return nullptr;
    }
    HWND window = ::CreateWindowExA(0, kOwnerWindowClass, title.c_str(), WS_OVERLAPPEDWINDOW,
                                    CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                    nullptr, nullptr, module, nullptr);
    if (window == nullptr) {
        KQ_WIN32_FAILED("CreateWindowExA");
    }
    return window;
}

int RunMessageLoop() {
    MSG message;
    for (;;) {
        const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            return static_cast<int>(message.wParam);
        }
        if (got == -1) {
            KQ_WIN32_FAILED("GetMessageW");
            return -1;
        }
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

bool SetWindowTitle(KQHWND window, const std::string& title) {
    // Windows would also rename another process's window; the seam renames only its own.
    if (!IsOwnWindow(ToHwnd(window))) {
        return win32::LogError("SetWindowTextA", ERROR_INVALID_WINDOW_HANDLE, __LINE__);
    }
    if (!::SetWindowTextA(ToHwnd(window), title.c_str())) {
        return KQ_WIN32_FAILED("SetWindowTextA");
    }
    return true;
}

int GetWindowTitle(KQHWND window, char* buffer, int capacity) {
    if (window == nullptr || !::IsWindow(ToHwnd(window))) {
        if (buffer != nullptr && capacity > 0) {
            buffer[0] = '\0';
        }
        return -1;
    }
    // A live window with no room for its text: nothing is copied.
    if (buffer == nullptr || capacity <= 0) {
        return 0;
    }
    buffer[0] = '\0';
    // GetWindowTextA answers 0 both for an empty title and for a failure; only the last
    // error tells them apart.
    ::SetLastError(ERROR_SUCCESS);
    const int length = ::GetWindowTextA(ToHwnd(window), buffer, capacity);
    if (length == 0) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_SUCCESS) {
            win32::LogError("GetWindowTextA", error, __LINE__);
            return -1;
        }
    }
    return length;
}

bool ShowWindow(KQHWND window, bool show) {
    // ShowWindow answers the former visibility, not success, so a gone window is caught
    // before the call.
    if (!::IsWindow(ToHwnd(window))) {
        return win32::LogError("ShowWindow", ERROR_INVALID_WINDOW_HANDLE, __LINE__);
    }
    ::ShowWindow(ToHwnd(window), show ? SW_SHOW : SW_HIDE);
    return true;
}

bool IsWindowVisible(KQHWND window) {
    return window != nullptr && ::IsWindowVisible(ToHwnd(window)) != FALSE;
}

KQHWND FindWindowByTitle(const std::string& title) {
    // No window of that title is an answer, not a failure.
    HWND window = ::FindWindowA(nullptr, title.c_str());
    if (window == nullptr || HasTitle(window, title)) {
        return window;
    }
    // FindWindowA ignores case; the seam wants the exact title, so the windows are looked
    // at one by one when the first one found differs in case.
    struct Search {
        const std::string* title;
        HWND found;
    } search{&title, nullptr};
    ::EnumWindows(
        [](HWND candidate, LPARAM lParam) -> BOOL {
            auto* s = reinterpret_cast<Search*>(lParam);
            if (HasTitle(candidate, *s->title)) {
                s->found = candidate;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

void EnumTopLevelWindows(WindowVisitor visit, void* context) {
    if (visit == nullptr) {
        return;
    }
    EnumContext enumContext{visit, context, false};
    if (!::EnumWindows(EnumTrampoline, reinterpret_cast<LPARAM>(&enumContext)) &&
        !enumContext.stopped) {
        KQ_WIN32_FAILED("EnumWindows");
    }
}

void EnumProcessWindows(uint32_t pid, WindowVisitor visit, void* context) {
    if (visit == nullptr || pid == 0) {
        return;
    }
    struct Filtered {
        DWORD pid;
        EnumContext inner;
    } filtered{pid, {visit, context, false}};
    const BOOL walked = ::EnumWindows(
        [](HWND window, LPARAM lParam) -> BOOL {
            auto* f = reinterpret_cast<Filtered*>(lParam);
            DWORD owner = 0;
            if (::GetWindowThreadProcessId(window, &owner) == 0 || owner != f->pid) {
                return TRUE;
            }
            return EnumTrampoline(window, reinterpret_cast<LPARAM>(&f->inner));
        },
        reinterpret_cast<LPARAM>(&filtered));
    if (!walked && !filtered.inner.stopped) {
        KQ_WIN32_FAILED("EnumWindows");
    }
}

uint32_t GetWindowProcessId(KQHWND window) {
    if (window == nullptr) {
        return 0;
    }
    DWORD processId = 0;
    if (::GetWindowThreadProcessId(ToHwnd(window), &processId) == 0) {
        KQ_WIN32_FAILED("GetWindowThreadProcessId");
        return 0;
    }
    return processId;
}

KQHWND GetParentWindow(KQHWND window) {
    if (window == nullptr) {
        return nullptr;
    }
    // GetParent would answer the owner of a pop-up window only, and null for an owned
    // overlapped one (as other programs' kernel clients make them): the owner query sees
    // the owner of every top-level window, and a child window answers its parent. A
    // window without owner also answers null; only the last error marks a failure.
    HWND handle = ToHwnd(window);
    ::SetLastError(ERROR_SUCCESS);
    HWND parent = ::GetWindow(handle, GW_OWNER);
    if (parent == nullptr && ::GetLastError() == ERROR_SUCCESS &&
        (::GetWindowLongPtrW(handle, GWL_STYLE) & WS_CHILD) != 0) {
        parent = ::GetAncestor(handle, GA_PARENT);
    }
    if (parent == nullptr) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_SUCCESS) {
            win32::LogError("GetWindow", error, __LINE__);
        }
    }
    return parent;
}

intptr_t SendMessageSync(KQHWND window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    // The result of SendMessageW is the receiver's answer, and the receiver may change the
    // last error, so a gone target is caught before the call.
    if (!::IsWindow(ToHwnd(window))) {
        win32::LogError("SendMessageW", ERROR_INVALID_WINDOW_HANDLE, __LINE__);
        return 0;
    }
    // The receiver takes the sending window from the triple, so it must be one of ours;
    // and bodies keep within the size every platform's window layer carries.
    if (message == WM_COPYDATA) {
        const auto* data = reinterpret_cast<const CopyData*>(lParam);
        if (data == nullptr || (data->cbData != 0 && data->lpData == nullptr) ||
            data->cbData > kMaxCopyDataBytes) {
            win32::LogError("SendMessageW", ERROR_INVALID_PARAMETER, __LINE__);
            return 0;
        }
        if (!IsOwnWindow(reinterpret_cast<HWND>(data->dwData))) {
            win32::LogError("SendMessageW", ERROR_INVALID_WINDOW_HANDLE, __LINE__);
            return 0;
        }
    }
    return ::SendMessageW(ToHwnd(window), message, wParam, lParam);
}

bool PostMessageAsync(KQHWND window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (!::PostMessageW(ToHwnd(window), message, wParam, lParam)) {
        return KQ_WIN32_FAILED("PostMessageW");
    }
    return true;
}

bool DestroyWindow(KQHWND window) {
    if (!::DestroyWindow(ToHwnd(window))) {
        return KQ_WIN32_FAILED("DestroyWindow");
    }
    return true;
}

void PostQuitMessage(int code) {
    ::PostQuitMessage(code);
}

bool SetWindowNamespace(const std::string& name) {
    // USER32 shows every window of the session to every process in it; the namespace lives
    // in the titles the library gives its windows.
    return IsWindowNamespaceName(name);
}

bool CheckOwnWindow(KQHWND window, bool /*repair*/) {
    // A window of USER32 is reached through the window itself; there is nothing to repair.
    DWORD processId = 0;
    return window != nullptr && ::IsWindow(ToHwnd(window)) &&
           ::GetWindowThreadProcessId(ToHwnd(window), &processId) != 0 &&
           processId == ::GetCurrentProcessId();
}

void StopWindowSystem() {
    // USER32 has no thread of the library's to stop: each dispatch window's thread ends
    // when its window closes.
}

} // namespace kqplatform
