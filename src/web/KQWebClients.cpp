// Extensions that the library answers itself about its kernel clients: how many a channel
// has had, the folder they start in, and the window namespace they all live in. They send
// nothing and start nothing.
#include <string>

#include "KQWebKernelServer/KQWebKernelServer.h"
#include "clients/KQClientManager.h"
#include "clients/KQWindowNamespace.h"
#include "platform/KQLog.h"
#include "platform/KQProcess.h"
#include "web/KQCheckChannel.h"

extern "C" {

// Read before and after every call of a host that keeps its channels' models, so it logs
// nothing, not even the channel's normalisation.
KQ_EXPORT int64_t KQ_CALL KQWeb_GetClientLaunchCount(int32_t userId, int32_t channel) {
    try {
        KQClientManager* registry = KQClientManager::Instance();
        return registry != nullptr ? registry->LaunchCount(NormalisedChannel(userId, channel)) : 0;
    } catch (...) {
        KQLogText("Server: Unknown exception occurs.\n");
        return 0;
    }
}

KQ_EXPORT bool KQ_CALL KQWeb_SetClientFolder(int32_t userId, int32_t channel, const char* folder) {
    try {
        KQLogText(__func__);
        CheckChannel(userId, channel);
        const std::string text = folder != nullptr ? folder : "";
        if (!text.empty() && !kqplatform::IsAbsoluteFolder(text)) {
            KQLogLine("\tThe client folder of channel %d is no absolute path of an existing "
                      "folder; refused: %.300s",
                      channel, text.c_str());
            return false;
        }
        KQClientManager* registry = KQClientManager::Instance();
        if (registry == nullptr) {
            return false;
        }
        registry->SetClientFolder(channel, text);
        KQLogText(text.empty() ? "\tThe channel's clients start in the host's current directory."
                               : "\tThe channel's clients start in: " + text);
        return true;
    } catch (...) {
        KQLogText("Server: Unknown exception occurs.\n");
        return false;
    }
}

KQ_EXPORT bool KQ_CALL KQWeb_SetWindowNamespace(const char* name) {
    try {
        KQLogText(__func__);
        return kqserver::SetWindowNamespace(name != nullptr ? name : "");
    } catch (...) {
        KQLogText("Server: Unknown exception occurs.\n");
        return false;
    }
}

} // extern "C"
