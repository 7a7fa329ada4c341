#include "KQClientOperations.h"

#include <cstring>

#include "KQClientModelGlue.h"
#include "KQClientModelHandlers.h"
#include "KQWebKernelServer/classes/KQApiCode.h"
#include "KQWebKernelServer/classes/KQData.h"
#include "KQWebKernelServer/classes/KQDataProcessorModeler.h"
#include "platform/KQLog.h"

namespace kqclient {

namespace {

using glue::HeaderField;

// The operations the client answers without the in-memory model: starting and stopping
// a user's modeling, which only log. Every modeling operation, boxes included, is left to
// the model, so that what one call makes is there for the next and entity numbers come
// from the model alone. A new operation of this kind is one row here.
const glue::HandlerTable& Handlers() {
    static const glue::HandlerTable handlers {
        KQ_MODEL_HANDLER(StartModeler,
                         KQLogLine("\tClient: user %d starts modeling (%d).", p.userId, p.value);
                         r.flag = true),
            KQ_MODEL_HANDLER(StopModeler,
                             KQLogLine("\tClient: user %d stops modeling (%d).", p.userId, p.value);
                             r.flag = true),
    };
    return handlers;
}

// The answer to an operation the client does not know: a flag result with flag false that
// carries the request's code and id, so the waiting call ends at once with its failure
// value instead of waiting for the time-out.
KQData* AnswerUnknown(const KQData& request, KQHWND self) {
    KQDataProcessor::StartModeler_results result;
    std::memset(static_cast<void*>(&result), 0, sizeof result);
    result.code = HeaderField(request, 0);
    result.requestId = HeaderField(request, 4);
    result.flag = false;
    KQLogLine("\tClient: unknown operation code %d; failure result sent.", result.code);
    return KQDataProcessor::StartModeler_results::Package(self, result);
}

} // namespace

KQData* AnswerRequest(const KQData& request, KQHWND self) {
    KQLogLine("Client: Received request%s", request.Text().c_str());
    if (request.Size() < 8) {
        KQLogLine("\tClient: a request of %u bytes carries no request id; no answer.",
                  request.Size());
        return nullptr;
    }
    const auto& handlers = Handlers();
    const auto handler = handlers.find(HeaderField(request, 0));
    if (handler != handlers.end()) {
        ForgetRefusal();
        return handler->second(request, self);
    }
    // The in-memory model answers the operations the table above leaves to it.
    KQData* answer = nullptr;
    return AnswerModelRequest(request, self, answer) ? answer : AnswerUnknown(request, self);
}

} // namespace kqclient
