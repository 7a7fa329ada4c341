// Checks the Windows implementation of the platform seams against the real USER32 and
// KERNEL32 (or Wine): dispatch dialogs made from template 101, the copy-data triple, the
// window queries the registry relies on, and the process seam. It is built only in the
// Windows cross build and run by scripts/wine-smoke.sh; GoogleTest is not available
// there, so the checks are plain and the exit code is the number of failed checks.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/KQBaseSystem.h"
#include "platform/KQProcess.h"
#include "platform/KQWindowSystem.h"
#include "platform/win32/KQWin32Path.h"

using namespace kqplatform;

namespace {

int gFailures = 0;

void Check(bool ok, const char* what, int line) {
    if (!ok) {
        std::printf("FAILED line %d: %s\n", line, what);
        ++gFailures;
    }
}
#define CHECK(condition) Check((condition), #condition, __LINE__)

// What the dialog procedure below has seen.
std::atomic<KQHWND> gDialog{nullptr};
std::atomic<uint32_t> gFirstMessage{0};
std::atomic<int> gCopies{0};
std::atomic<uintptr_t> gTag{0};
std::atomic<uintptr_t> gSender{0};
std::string gBytes; // written on the dialog's thread while the sender waits

constexpr char kTitle[] = "KQWin32SeamTest_Dialog";
constexpr uintptr_t kTag = 0x4B51574542ULL;
constexpr intptr_t kCopyAnswer = 42;

intptr_t Procedure(KQHWND window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    uint32_t none = 0;
    gFirstMessage.compare_exchange_strong(none, message);
    switch (message) {
    case kWmInitDialog:
        if (gDialog.load() == nullptr) {
            gDialog = window;
            SetWindowTitle(window, kTitle);
        }
        return 1;
    case kWmPaint:
        if (IsWindowVisible(window)) {
            ShowWindow(window, false);
        }
        return 1;
    case kWmCommand:
        if ((wParam & 0xFFFF) == kIdOk) {
            DestroyWindow(window);
            PostQuitMessage(7);
        }
        return 1;
    case kWmCopyData: {
        const auto* data = reinterpret_cast<const CopyData*>(lParam);
        gTag = wParam;
        gSender = data->dwData;
        gBytes.assign(static_cast<const char*>(data->lpData), data->cbData);
        ++gCopies;
        return kCopyAnswer;
    }
    default:
        return 0;
    }
}

template <class Condition> bool WaitFor(Condition condition) {
    for (int i = 0; i < 200 && !condition(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

struct Search {
    KQHWND wanted;
    bool found;
};

bool Visit(KQHWND window, void* context) {
    auto* search = static_cast<Search*>(context);
    if (window == search->wanted) {
        search->found = true;
        return false;
    }
    return true;
}

// A parentless dispatch dialog on a thread of its own, an owned one on this thread, and
// the copy-data traffic between them.
void CheckDialogs() {
    KQHMODULE module = CurrentModuleHandle();
    CHECK(module != nullptr);
    std::atomic<intptr_t> modalResult{-99};
    std::thread modal([&] { modalResult = RunModalDialog(module, 101, nullptr, &Procedure); });
    CHECK(WaitFor([] { return gDialog.load() != nullptr; }));
    KQHWND dialog = gDialog;
    CHECK(gFirstMessage == kWmInitDialog);
    CHECK(WaitFor([&] { return !IsWindowVisible(dialog); }));

    char text[256];
    CHECK(GetWindowTitle(dialog, text, sizeof text) == int(std::strlen(kTitle)) &&
          std::string(text) == kTitle);
    CHECK(GetWindowTitle(dialog, text, 5) == 4 && std::string(text) == "KQWi");
    CHECK(FindWindowByTitle(kTitle) == dialog);
    CHECK(FindWindowByTitle("kqwin32seamtest_dialog") == nullptr); // exact, not by case
    CHECK(GetWindowProcessId(dialog) == uint32_t(kqbase::CurrentProcessId()));
    CHECK(GetParentWindow(dialog) == nullptr);

    KQHWND owner = CreateOwnerWindow("KQWin32SeamTest_Owner");
    CHECK(owner != nullptr);
    KQHWND owned = CreateModelessDialog(module, 101, owner, &Procedure);
    CHECK(owned != nullptr);
    CHECK(GetParentWindow(owned) == owner);
    Search search{owned, false};
    EnumTopLevelWindows(&Visit, &search);
    CHECK(search.found);

    // The triple arrives as sent, and the sender gets the procedure's answer.
    const char body[] = "hello";
    CopyData copy{reinterpret_cast<uintptr_t>(owned), 5, body};
    CHECK(SendMessageSync(dialog, kWmCopyData, kTag, reinterpret_cast<intptr_t>(&copy)) ==
          kCopyAnswer);
    CHECK(gCopies == 1 && gTag == kTag && gSender == reinterpret_cast<uintptr_t>(owned) &&
          gBytes == "hello");
    CopyData empty{reinterpret_cast<uintptr_t>(owned), 0, nullptr};
    CHECK(SendMessageSync(dialog, kWmCopyData, kTag, reinterpret_cast<intptr_t>(&empty)) ==
          kCopyAnswer);
    CHECK(gCopies == 2 && gBytes.empty());
    // Refused without reaching the receiver: a sender that is not a window of this
    // process, bytes missing, a body over the limit, and posting copy-data at all.
    CopyData noSender{0, 5, body};
    CopyData noBytes{reinterpret_cast<uintptr_t>(owned), 5, nullptr};
    CopyData tooLarge{reinterpret_cast<uintptr_t>(owned), kMaxCopyDataBytes + 1, body};
    for (CopyData* refused : {&noSender, &noBytes, &tooLarge}) {
        CHECK(SendMessageSync(dialog, kWmCopyData, kTag, reinterpret_cast<intptr_t>(refused)) == 0);
    }
    CHECK(!PostMessageAsync(dialog, kWmCopyData, kTag, reinterpret_cast<intptr_t>(&copy)));
    CHECK(gCopies == 2);

    // Command 1 closes the window and ends its modal loop with the quit code; the sender
    // gets 0, as from a dialog that has ended.
    CHECK(SendMessageSync(dialog, kWmCommand, kIdOk, 0) == 0);
    modal.join();
    CHECK(modalResult == 7);
    CHECK(GetWindowProcessId(dialog) == 0);
    CHECK(GetParentWindow(dialog) == nullptr);
    CHECK(GetWindowTitle(dialog, text, sizeof text) == -1 && text[0] == '\0');
    CHECK(SendMessageSync(dialog, kWmCommand, kIdOk, 0) == 0);
    CHECK(!SetWindowTitle(dialog, "gone") && !ShowWindow(dialog, true));

    // Closing the owner ends this thread's loop.
    CHECK(PostMessageAsync(owner, kWmClose, 0, 0));
    CHECK(RunMessageLoop() == 0);
    CHECK(GetParentWindow(owned) == nullptr);
}

// Launch without a shell, terminate through the handle of the launch, and what an ended
// or never started process answers.
void CheckProcesses(const char* self) {
    std::string directory;
    CHECK(GetCurrentDirectory(directory) && !directory.empty());

    ProcessLaunch launch;
    launch.executable = std::string(kqbase::ModuleDirectory()) + self;
    launch.commandLine = launch.executable + " sleep";
    ProcessHandle handle = kNoProcess;
    const uint32_t pid = LaunchProcess(launch, &handle);
    CHECK(pid != 0 && handle != kNoProcess);
    ProcessHandle opened = OpenProcessForTerminate(pid);
    CHECK(opened != kNoProcess);
    CHECK(TerminateProcess(handle, 0));
    CHECK(WaitFor([&] {
        ProcessHandle again = OpenProcessForTerminate(pid);
        CloseProcessHandle(again);
        return again == kNoProcess;
    }));
    CHECK(TerminateProcess(opened, 0)); // an ended process counts as terminated
    CloseProcessHandle(opened);
    CloseProcessHandle(handle);

    ProcessLaunch missing;
    missing.executable = std::string(kqbase::ModuleDirectory()) + "no-such-program.exe";
    missing.commandLine = missing.executable;
    ProcessHandle none = 0;
    CHECK(LaunchProcess(missing, &none) == 0 && none == kNoProcess);
    CHECK(OpenProcessForTerminate(0) == kNoProcess);
    StopProcessServices();
}

// Paths: UTF-8 inside, wide and in the long form at the system calls, and the module's own
// folder as a full path of the program's file.
void CheckPaths(const char* self) {
    using win32::Utf8Path;
    using win32::WidePath;
    const std::string longName(300, 'a');
    struct Case {
        std::string utf8;
        std::wstring wide;
    };
    const Case cases[] = {
        {"C:\\Site\\bin\\KQWebKernelClient.exe", L"C:\\Site\\bin\\KQWebKernelClient.exe"},
        {"C:\\B\xc3\xa4ume\\\xe6\xa8\xa1\xe5\x9e\x8b", L"C:\\B\u00e4ume\\\u6a21\u578b"},
        {"C:/" + longName, L"\\\\?\\C:\\" + std::wstring(300, L'a')},
        {"\\\\server\\share\\" + longName,
         L"\\\\?\\UNC\\server\\share\\" + std::wstring(300, L'a')},
    };
    for (const Case& c : cases) {
        CHECK(WidePath(c.utf8) == c.wide);
    }
    CHECK(Utf8Path(L"\\\\?\\C:\\B\u00e4ume\\x.dll") == "C:\\B\xc3\xa4ume\\x.dll");
    CHECK(Utf8Path(L"\\\\?\\UNC\\server\\share\\x.dll") == "\\\\server\\share\\x.dll");

    const std::string directory = kqbase::ModuleDirectory();
    CHECK(directory.size() > 3 && directory.back() == '\\');
    std::error_code error;

    // A copy of this program in a folder whose name lies beyond the system code page is
    // started through the process seam and writes the folder it finds for itself: the
    // same folder.
    namespace fs = std::filesystem;
    const auto u8 = [](const std::string& text) {
        return fs::path(reinterpret_cast<const char8_t*>(text.c_str()));
    };
    const std::string deep = directory + "seam-paths\\B\xc3\xa4ume \xe6\xa8\xa1\xe5\x9e\x8b\\";
    fs::remove_all(u8(directory + "seam-paths"), error);
    fs::create_directories(u8(deep), error);
    fs::copy_file(u8(directory + self), u8(deep + self), error);
    ProcessLaunch launch;
    launch.executable = deep + self;
    launch.commandLine = launch.executable + " moduledir";
    ProcessHandle handle = kNoProcess;
    const uint32_t pid = LaunchProcess(launch, &handle);
    CHECK(pid != 0);
    CHECK(WaitFor([&] {
        ProcessHandle running = OpenProcessForTerminate(pid);
        CloseProcessHandle(running);
        return running == kNoProcess;
    }));
    std::string written;
    if (std::FILE* file = _wfopen(u8(deep + "moduledir.txt").wstring().c_str(), L"rb")) {
        char buffer[2048];
        written.assign(buffer, std::fread(buffer, 1, sizeof buffer, file));
        std::fclose(file);
    }
    CHECK(written == deep);
    if (written != deep) {
        std::printf("  the copy found \"%s\" for \"%s\"\n", written.c_str(), deep.c_str());
    }
    CloseProcessHandle(handle);
    fs::remove_all(u8(directory + "seam-paths"), error);
    const std::string file = directory + self;
    CHECK(std::filesystem::exists(
        std::filesystem::path(reinterpret_cast<const char8_t*>(file.c_str())), error));
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[argc - 1], "moduledir") == 0) {
        // Writes the folder it finds for itself into moduledir.txt there. The word comes
        // last: the command line names the program unquoted, as the library's does, so a
        // folder with a blank splits into words of its own.
        const std::string directory = kqbase::ModuleDirectory();
        const std::filesystem::path file(
            reinterpret_cast<const char8_t*>((directory + "moduledir.txt").c_str()));
        std::FILE* out = _wfopen(file.wstring().c_str(), L"wb");
        if (out == nullptr) {
            return 4;
        }
        std::fwrite(directory.data(), 1, directory.size(), out);
        std::fclose(out);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "sleep") == 0) {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 3;
    }
    CheckPaths("kq_win32_seam_test.exe");
    CheckDialogs();
    CheckProcesses("kq_win32_seam_test.exe");
    std::printf("kq_win32_seam_test: %s\n", gFailures == 0 ? "passed" : "FAILED");
    return gFailures;
}
