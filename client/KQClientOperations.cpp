#include "KQClientOperations.h"

#include <cstring>
#include <map>
#include <type_traits>

#include "KQClientModelHandlers.h"
#include "KQWebKernelServer/KQApiCode.h"
#include "KQWebKernelServer/KQData.h"
#include "KQWebKernelServer/KQDataProcessorModeler.h"
#include "KQWebKernelServer/KQDataReader.h"
#include "platform/KQLog.h"

namespace kqclient {

namespace {

// What the operations of this table keep between requests: nothing. Every modeling
// operation, boxes included, is left to the in-memory model, so that what one call makes
// is there for the next and entity numbers come from the model alone.
struct Model {};

Model& TheModel() {
    static Model model;
    return model;
}

int32_t HeaderField(const KQData& message, size_t offset) {
    int32_t value = 0;
    if (message.Size() >= offset + sizeof value) {
        std::memcpy(&value, message.Data() + offset, sizeof value);
    }
    return value;
}

// The answer of one operation: parses the request into Params, lets `work` fill Results,
// and packages them. A request that does not parse gets the operation's failure result:
// every field after the header zero, so the flag is false and the number 0.
template <typename Params, typename Results, void (*Work)(const Params&, Results&, Model&)>
KQData* Answer(const KQData& request, KQHWND self) {
    static_assert(std::is_trivially_copyable_v<Results>);
    Results result;
    const int32_t code = result.code;
    std::memset(static_cast<void*>(&result), 0, sizeof result);
    result.code = code;
    result.requestId = HeaderField(request, 4);

    Params params;
    KQDataReader reader(&request, false);
    if (Params::Parse(reader, params)) {
        Work(params, result, TheModel());
    } else {
        KQLogLine("\tClient: %s request of %u bytes does not parse; failure result sent.",
                  GetApiName(code), request.Size());
    }
    return Results::Package(self, result);
}

// --- The operations ---

void StartModeler(const KQDataProcessor::StartModeler_params& request,
                  KQDataProcessor::StartModeler_results& result, Model&) {
    KQLogLine("\tClient: user %d starts modeling (%d).", request.userId, request.value);
    result.flag = true;
}

void StopModeler(const KQDataProcessor::StopModeler_params& request,
                 KQDataProcessor::StopModeler_results& result, Model&) {
    KQLogLine("\tClient: user %d stops modeling (%d).", request.userId, request.value);
    result.flag = true;
}

using Handler = KQData* (*)(const KQData& request, KQHWND self);

#define KQ_CLIENT_OPERATION(Name)                                                                  \
    { API_##Name, &Answer<KQDataProcessor::Name##_params, KQDataProcessor::Name##_results, &Name> }

// The handler of every operation the client answers, keyed by its code. A new operation
// is one function above and one row here.
const std::map<int32_t, Handler>& Handlers() {
    static const std::map<int32_t, Handler> handlers{
        KQ_CLIENT_OPERATION(StartModeler),
        KQ_CLIENT_OPERATION(StopModeler),
    };
    return handlers;
}

#undef KQ_CLIENT_OPERATION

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
        return handler->second(request, self);
    }
    // The in-memory model answers the operations the table above leaves to it.
    KQData* answer = nullptr;
    return AnswerModelRequest(request, self, answer) ? answer : AnswerUnknown(request, self);
}

} // namespace kqclient
