// What the handlers of the model's operations share: the generic parse-work-package step,
// the one model of the process, and the conversion of request fields into the model's
// plain values. Only the client's handler files include it.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <map>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "KQKernelModel.h"
#include "KQWebKernelServer/classes/KQApiCode.h"
#include "KQWebKernelServer/classes/KQData.h"
#include "KQWebKernelServer/classes/KQDataReader.h"
#include "platform/KQLog.h"

namespace kqclient::glue {

using Handler = KQData* (*)(const KQData& request, KQHWND self);
using HandlerTable = std::map<int32_t, Handler>;

kqmodel::KQKernelModel& Model();

// The int32 at `offset` of a message, 0 when the message is shorter.
int32_t HeaderField(const KQData& message, size_t offset);

// The operation's failure result for `request`: all zero but its code and the request's id.
template <typename Results> Results FailureResult(const KQData& request) {
    Results result;
    const int32_t code = result.code;
    std::memset(static_cast<void*>(&result), 0, sizeof result);
    result.code = code;
    result.requestId = HeaderField(request, 4);
    return result;
}

// Parses the request into Params and lets `work` fill Results, then packages them. The
// result starts all zero with the request's code and id, so a request that does not parse
// gets the operation's failure result (flag false, number 0); that is logged.
template <typename Params, typename Results, typename Work>
KQData* Handle(const KQData& request, KQHWND self, Work&& work) {
    static_assert(std::is_trivially_copyable_v<Results> && std::is_trivially_copyable_v<Params>);
    Results result = FailureResult<Results>(request);
    const int32_t code = result.code;
    Params params;
    std::memset(static_cast<void*>(&params), 0, sizeof params);
    KQDataReader reader(&request, false);
    if (!Params::Parse(reader, params)) {
        KQLogLine("\tClient: %s request of %u bytes does not parse; failure result sent.",
                  GetApiName(code), request.Size());
        return Results::Package(self, result);
    }
    // A handler that throws still answers: with the operation's failure result, so the
    // waiting call ends at once instead of at its time-out. Whatever the handler had put
    // into the result is dropped.
    try {
        // Buffers a writer-based result points into live here until it is packaged.
        return work(params, result, self);
    } catch (const std::exception& error) {
        KQLogLine("\tClient: %s failed with an exception (%s); failure result sent.",
                  GetApiName(code), error.what());
    } catch (...) {
        KQLogLine("\tClient: %s failed with an unknown exception; failure result sent.",
                  GetApiName(code));
    }
    return Results::Package(self, FailureResult<Results>(request));
}

// One row of a handler table: the operation's code and a handler that runs the body with
// `p` (the parsed request) and `r` (the result), then packages `r`.
#define KQ_MODEL_HANDLER(Name, ...)                                                                \
    {                                                                                              \
        API_##Name, [](const KQData& request, KQHWND self) {                                       \
            using Params = KQDataProcessor::Name##_params;                                         \
            using Results = KQDataProcessor::Name##_results;                                       \
            return ::kqclient::glue::Handle<Params, Results>(                                      \
                request, self, [](const Params& p, Results& r, KQHWND source) {                    \
                    __VA_ARGS__;                                                                   \
                    return Results::Package(source, r);                                            \
                });                                                                                \
        }                                                                                          \
    }

// A text field: null is the empty text.
inline std::string_view Text(const char* text) {
    return text != nullptr ? text : "";
}

// A text list of the request as the model's Texts; a null array or a count of 0 or less
// is the empty list, and null entries are empty texts.
class TextList {
public:
    TextList(int32_t count, const char* const* texts) {
        if (texts != nullptr && count > 0) {
            views_.reserve(static_cast<size_t>(count));
            for (int32_t i = 0; i < count; ++i) {
                views_.push_back(Text(texts[i]));
            }
        }
    }
    operator kqmodel::Texts() const { return views_; }

private:
    std::vector<std::string_view> views_;
};

inline kqmodel::Vec3 Vec(const double (&v)[3]) {
    return {v[0], v[1], v[2]};
}
inline kqmodel::Matrix Matrix(const double (&m)[16]) {
    kqmodel::Matrix matrix;
    std::copy(std::begin(m), std::end(m), matrix.begin());
    return matrix;
}
inline std::array<double, 6> Six(const double (&v)[6]) {
    return {v[0], v[1], v[2], v[3], v[4], v[5]};
}

// Puts the model's elements into a result of 8-byte elements and a flag; `elements` must
// live until the result is packaged.
template <typename Results> void PutElements(const kqmodel::Elements& elements, Results& r) {
    r.count = static_cast<int32_t>(elements.values.size());
    r.elements = elements.values.empty() ? nullptr : elements.values.data();
    r.flag = elements.ok;
}

// `count` doubles copied out of a block the reader owns (whose alignment is not known);
// an empty list when the block is null or the count is 0 or less. The parsers guarantee
// that the block holds that many bytes.
std::vector<double> Doubles(const void* block, int64_t count);

void RegisterDocumentHandlers(HandlerTable& table);
void RegisterSolidsHandlers(HandlerTable& table);
void RegisterSketchHandlers(HandlerTable& table);
void RegisterConstraintsHandlers(HandlerTable& table);
void RegisterAssemblyHandlers(HandlerTable& table);
void RegisterFeaturesHandlers(HandlerTable& table);

} // namespace kqclient::glue
