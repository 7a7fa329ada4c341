// Load and unload of the shared library: the process-wide objects come up here in their
// order when the library is loaded and go in reverse order when it is unloaded.
//
// One static object of this file does both. Its constructor runs when the library is
// loaded, and its destructor when the library is unloaded or the host process exits,
// after every web call has had its chance to end: the registry's shutdown terminates
// each client process, which lets a call still waiting for its result return within one
// poll. Nothing here includes an operating-system header; the platform seam does that.
#include <exception>

#include "KQWebKernelServer/KQExport.h"
#include "KQWebKernelServer/classes/KQDataDispatchDlg.h"
#include "clients/KQClientManager.h"
#include "platform/KQLog.h"
#include "platform/KQModuleLifetime.h"
#include "platform/KQProcess.h"
#include "platform/KQWindowSystem.h"
#include "platform/zPCommonBase.h"
#include "transport/KQDispatchGlobals.h"

namespace {

class KQLibraryLifetime {
public:
    // Window map, logger, server station (empty), registry (its cleanup timer runs at
    // once). Nothing else runs until the back end calls.
    KQLibraryLifetime() {
        try {
            kqdispatch::CreateWindowMap();
            logger_ = new zPLogger("L-KQWebKernelServer", false, false);
            KQSetProcessLogger(logger_);
            // Every channel holds a few descriptors in the host (see README.md), so a host
            // with the common soft limit of 1,024 could not run a thousand channels.
            kqplatform::RaiseDescriptorLimit();
            // The module whose dialog template the server window is made from.
            KQDataDispatchDlg::SetModuleHandle(kqplatform::CurrentModuleHandle());
            KQClientManager::CreateServerStation();
            KQClientManager::CreateInstance();
        } catch (...) {
            // A loader notification must not throw into the host; a library whose objects
            // could not all be made answers every web call with its failure value.
            KQLogText("Server: Unknown exception occurs.\n");
        }
    }

    // The reverse order: the registry (timer stopped, every client window asked to close,
    // every client process terminated, every record destroyed), the server station (its
    // window closed, its queues stopped), the dispatch windows' threads (joined) and the
    // station's dialog, the process seam's own helper, the window system's own thread,
    // the logger and the window map. Afterwards no thread runs in the library's code, and
    // the library has given back what it took, so that a host may load it again.
    ~KQLibraryLifetime() {
        if (kqplatform::IsProcessEnding()) {
            // Windows has ended every other thread of the process already, some perhaps in
            // the middle of a wait, so nothing here may wait for them: only the kernel
            // client processes are ended (those of the registry, adopted ones included,
            // then any other the library started), the rest goes with the process.
            KQClientManager::TerminateClientsAtProcessEnd();
            kqplatform::StopProcessServices();
            return;
        }
        try {
            KQClientManager::DestroyInstance();
            KQClientManager::DestroyServerStation();
            kqdispatch::JoinDialogThreads();
            kqdispatch::DeleteStationDialogs();
            kqplatform::StopProcessServices();
            kqplatform::StopWindowSystem();
        } catch (...) {
            KQLogText("Server: Unknown exception occurs.\n");
        }
        KQSetProcessLogger(nullptr);
        delete logger_;
        logger_ = nullptr;
        kqdispatch::DestroyWindowMap();
    }

    KQLibraryLifetime(const KQLibraryLifetime&) = delete;
    KQLibraryLifetime& operator=(const KQLibraryLifetime&) = delete;

private:
    zPLogger* logger_ = nullptr;
};

KQLibraryLifetime gLibraryLifetime;

} // namespace
