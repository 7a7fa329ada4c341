// Stopping a user's modeling on a channel, which closes the user's own client after the
// answer. Starting it is generated from the operation table.
#include "KQWebKernelServer/KQWebKernelServer.h"
#include "KQWebKernelServer/classes/KQDataProcessorModeler.h"
#include "web/KQWebExport.h"

namespace {

// After the client has answered the stop, whatever its flag: the client of the user's own
// channel is asked to close. For a user who models alone that is the channel's own
// client; a collaborator leaving another user's channel leaves that client running and
// closes only a client of its own, if it has one. The process is not killed and its record
// stays, so a later call of the channel launches a new client into the same record.
void CloseOwnClient(const kqweb::CallContext& context) {
    KQLogLine("%s: C-%d, U-%d", context.exportName, context.channel, context.userId);
    if (context.userId != context.channel && context.channel >= 1) {
        KQLogLine("Collaborater(%d) is exit from collaborating-channel(%d).", context.userId,
                  context.channel);
    }
    if (KQClientManager* registry = KQClientManager::Instance()) {
        registry->ShutdownClient(context.userId, false, false);
    }
}

} // namespace

extern "C" {

KQ_EXPORT bool KQ_CALL KQWeb_StopModeler(int32_t userId, int32_t channel, int32_t third) {
    return kqweb::Call<KQDataProcessor::StopModeler_params, KQDataProcessor::StopModeler_results>(
        __func__, userId, channel, true, [&](auto& request) { request.value = third; },
        [](const auto& result, const kqweb::CallContext& context) {
            CloseOwnClient(context);
            return result.flag;
        });
}

} // extern "C"
