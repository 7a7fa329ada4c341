// KQWebKernelClient.exe, the kernel client program: the process that does the modeling
// work of one channel. Built with KQ_GEOMETRY_CLIENT, its model makes real solids on Open
// CASCADE (kernelclient/geometry); without, it is the reference client, a model of numbers. The
// library starts it with the window title it is to show and the host's current directory; the
// program opens its dispatch window under that title, owned by a hidden main window, answers every
// request that arrives there, and ends when the library asks its window (command 1) or its main
// window (close) to go.
//
// Everything runs on the main thread: the window procedure of the dispatch window is
// called from the main thread's message loop, and each request is answered from inside
// it, so requests are handled strictly one after another.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "KQClientCommandLine.h"
#include "KQClientHostWatch.h"
#include "KQClientModelHandlers.h"
#include "KQClientOperations.h"
#include "KQWebKernelServer/classes/KQData.h"
#include "KQWebKernelServer/classes/KQDataDispatchDlg.h"
#include "platform/KQLog.h"
#include "platform/KQProcess.h"
#include "platform/KQWindowSystem.h"
#if KQ_GEOMETRY_CLIENT
#include "KQGeometryKernel.h"
#endif

namespace {

// The program's own log, beside the library's in the logs folder of the program's
// directory.
constexpr const char* kLoggerName = "L-KQWebKernelClient";

// The hidden main window's title. It must differ from the dispatch window's title: the
// library finds a client by that title, and a window without owner counts as dead.
constexpr const char* kOwnerTitle = "KQWebKernelClient";

KQDataDispatchDlg* gDialog = nullptr;

// The dispatch window's receive function: answers one request and frees it. It runs on
// the main thread inside the window procedure; no exception may leave it.
bool ReceiveRequest(const KQData* message) {
    // The handler type hands the request over.
    const std::unique_ptr<const KQData> request(message);
    if (request == nullptr) {
        return false;
    }
    try {
        kqclient::NoteRequest(request->SourceWnd());
        const std::unique_ptr<KQData> answer(kqclient::AnswerRequest(*request, gDialog->HWnd()));
        if (answer != nullptr) {
            // The answer goes back to the window that sent the request.
            answer->targetWnd = request->SourceWnd();
            if (!KQDataDispatchDlg::SendData(gDialog->HWnd(), answer.get(), false)) {
                KQLogLine("\tClient: the answer could not be sent%s", answer->Text().c_str());
            }
        }
    } catch (const std::exception& error) {
        KQLogLine("\tClient: exception while answering a request: %s", error.what());
    } catch (...) {
        KQLogText("\tClient: Unknown exception occurs.");
    }
    return true;
}

int Run(int argc, char** argv, uint32_t parent) {
    kqclient::CommandLine commandLine;
    const bool parsed = kqclient::ParseCommandLine(argc, argv, commandLine);
    KQLogLine("KQWebKernelClient: title=%s, dir=%s", commandLine.title.c_str(),
              commandLine.directory.c_str());
    if (!parsed) {
        KQLogText("KQWebKernelClient: no window title given (expected title=<title>); exit.");
        std::fprintf(stderr, "usage: KQWebKernelClient.exe title=<window title> dir=<dir>\n");
        return 2;
    }

    // A library with a window namespace of its own starts its clients with the namespace
    // in their environment: the client's windows live there, apart from other hosts'.
    // A name the window system refuses ends the client rather than open its windows where
    // a host of another namespace could reach them.
    if (const char* space = std::getenv(kqplatform::kWindowNamespaceVariable); space != nullptr) {
        if (!kqplatform::SetWindowNamespace(space)) {
            KQLogLine("KQWebKernelClient: the window namespace %.100s is refused; exit.", space);
            return 2;
        }
        KQLogLine("KQWebKernelClient: the windows are in the namespace %s.", space);
    }

    // File names of the model's operations resolve under the host's directory.
    kqclient::SetModelDirectory(commandLine.directory);
#if KQ_GEOMETRY_CLIENT
    kqclient::SetShapeKernel(std::make_shared<kqgeom::GeometryKernel>(
        kqgeom::GeometryLimits::kSecondsPerChange, kqgeom::ResidentBoundFromEnvironment()));
#endif
    KQDataDispatchDlg::SetModuleHandle(kqplatform::CurrentModuleHandle());
    KQHWND owner = kqplatform::CreateOwnerWindow(kOwnerTitle);
    if (owner == nullptr) {
        KQLogText("KQWebKernelClient: the main window could not be made; exit.");
        return 1;
    }
    // The dialog lives until the process ends; its window closes with command 1.
    gDialog = new KQDataDispatchDlg(commandLine.title, &ReceiveRequest);
    if (!gDialog->CreateDlg(KQDataDispatchDlg::kDefaultResourceId, owner) ||
        gDialog->HWnd() == nullptr) {
        KQLogText("KQWebKernelClient: the dispatch window could not be made; exit.");
        kqplatform::DestroyWindow(owner);
        return 1;
    }
    kqplatform::ShowWindow(gDialog->HWnd(), true);
    KQLogLine("KQWebKernelClient: window %s is open.", commandLine.title.c_str());
    // From here on the program talks only through its window and its log, so it lets go
    // of the streams it inherited: they may be the host's pipes, which must close when the
    // host ends, not when this client does.
    kqplatform::DetachStandardStreams();
    kqclient::HostWatchLimits limits;
    if (commandLine.adoptSeconds >= 0) {
        limits.adoptionWait = std::chrono::seconds(commandLine.adoptSeconds);
    }
    kqclient::StartHostWatch(gDialog->HWnd(), owner, limits, parent);

    const int code = kqplatform::RunMessageLoop();
    kqclient::StopHostWatch();
    KQLogLine("KQWebKernelClient: window %s closed; exit %d.", commandLine.title.c_str(), code);
    return code;
}

} // namespace

int main(int argc, char** argv) {
    // Read first, before the host that started this process has had time to end.
    const uint32_t parent = kqplatform::ParentProcessId();
    // One log shared by every client process, however many run and start.
    zPLogger logger(kLoggerName, zPLogger::Sharing::kShared);
    KQSetProcessLogger(&logger);
    int code = 1;
    try {
        code = Run(argc, argv, parent);
    } catch (...) {
        KQLogText("KQWebKernelClient: Unknown exception occurs.");
    }
    KQSetProcessLogger(nullptr);
    return code;
}
