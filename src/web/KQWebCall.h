// The one call frame of every forwarded KQWeb_ function.
//
// An export is one short declaration over this frame: the export's name, the request and
// result structures of its operation, whether its arguments are usable, how its arguments
// fill the request, and how the result gives the return value (filling the caller's
// outputs and writing the operation's extra log lines on the way). The frame owns
// everything else: the order of the steps, the channel check, the hand-over of the call to
// the client registry (which finds the client, holds its lock, draws the request id and
// runs the request cycle), the check of the result, the log lines and the exception
// barrier. For example:
//
//     KQ_EXPORT int64_t KQ_CALL KQWeb_CreateSolidBox(int32_t userId, int32_t channel,
//                                                    const double* a, ..., const double* d) {
//         return kqweb::Call<CreateSolidBox_params, CreateSolidBox_results>(
//             "KQWeb_CreateSolidBox", userId, channel, kqweb::AllGiven(a, b, c, d),
//             [&](CreateSolidBox_params& request) { ...copy the points... },
//             [](const CreateSolidBox_results& result, const kqweb::CallContext&) {
//                 return result.value;
//             });
//     }
#pragma once

#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "KQWebKernelServer/classes/KQApiCode.h"
#include "KQWebKernelServer/classes/KQTypes.h"
#include "clients/KQClientCall.h"
#include "clients/KQClientManager.h"
#include "platform/KQLog.h"
#include "web/KQCheckChannel.h"

namespace kqweb {

// What the result step of a call knows besides the result: the export's name, the
// normalised channel as the client record holds it, and the user.
struct CallContext {
    const char* exportName;
    int channel;
    int userId;
};

// True when no pointer of the list is null. Arguments that the caller must give are
// checked with it before the frame reads or writes through any of them.
template <typename... Pointers> constexpr bool AllGiven(const Pointers*... pointers) {
    return ((pointers != nullptr) && ...);
}

// The value every failure path of a call returns: false, or 0.
template <typename Result> constexpr Result FailureValue() {
    return Result{};
}

// The line written when an export refuses its arguments before doing anything else.
inline void LogRefusedArguments(const char* exportName) {
    KQLogLine("\t%s: refused, a required pointer is null or a count is negative.", exportName);
}

// Writes the frame's header fields of a request: its request id and user number. The
// structure's constructor has already written the operation code.
template <typename Params> void FillHeader(Params& request, int requestId, int userId) {
    request.requestId = requestId;
    request.userId = userId;
}

// The frame of one call; see the Overview of the web call frame at the top of this file.
//
// `argumentsUsable` says whether the export's pointer and count arguments allow the call
// at all; when false, the call writes its name and a refusal line and returns the failure
// value without touching any argument. `fill` (Params&) writes the operation's own fields
// of the request. `take` (const Results&, const CallContext&) runs after the result has
// passed its check, while the result's texts and arrays are still valid, and returns the
// export's value; it is where outputs are written and extra lines logged.
template <typename Params, typename Results, typename Fill, typename Take>
auto Call(const char* exportName, int userId, int channel, bool argumentsUsable, Fill&& fill,
          Take&& take) noexcept
    -> decltype(take(std::declval<const Results&>(), std::declval<const CallContext&>())) {
    using Value =
        decltype(take(std::declval<const Results&>(), std::declval<const CallContext&>()));
    static_assert(std::is_same_v<Value, bool> || std::is_same_v<Value, int64_t> ||
                      std::is_same_v<Value, int32_t>,
                  "a KQWeb_ function returns a flag, a 64-bit or a 32-bit number");
    try {
        KQLogText(exportName);
        if (!argumentsUsable) {
            LogRefusedArguments(exportName);
            return FailureValue<Value>();
        }
        CheckChannel(userId, channel);
        Params request;
        const char* apiName = GetApiName(request.code);
        // The registry runs the call: it finds or starts the client, takes the record's
        // lock, draws the request id, has the request made and sent, and waits for the
        // answer. The lock is held until `answer` goes, after the value has been taken.
        KQClientManager::CallResult answer = KQClientManager::Call(
            {channel, userId, apiName, [&](int requestId, KQHWND serverWindow) {
                 FillHeader(request, requestId, userId);
                 fill(request);
                 return Params::Package(serverWindow, request);
             }});
        if (!answer.Answered()) {
            return FailureValue<Value>();
        }
        const CallContext context{exportName, answer.Channel(), userId};
        Results result;
        if (!answer.Parse(result)) {
            return FailureValue<Value>();
        }
        const Value value = take(static_cast<const Results&>(result), context);
        KQLogLine("Step out: %s, C-%d, U-%d, result-%" PRId64 "\n", apiName, context.channel,
                  userId, static_cast<int64_t>(value));
        return value;
    } catch (...) {
        KQLogText("Server: Unknown exception occurs.\n");
        return FailureValue<Value>();
    }
}

// --- The output shapes of the catalogue ---

// Writes one value to an optional output.
template <typename T> void SetOutput(T* output, const T& value) {
    if (output != nullptr) {
        *output = value;
    }
}

// Copies `count` values to an optional output array.
template <typename T> void SetOutputs(T* output, const T* values, size_t count) {
    if (output != nullptr && values != nullptr) {
        std::memcpy(output, values, count * sizeof(T));
    }
}

// The caller-buffer rule: the first count × 8 bytes of the buffer are set to zero, then
// the received elements are copied to its start, never more than were received and never
// beyond count × 8 bytes. A null buffer or a count of 0 or less writes nothing.
void CopyToCallerBuffer(void* buffer, int count, const void* elements, size_t receivedBytes);

// The wide-text rule of a 256-byte caller buffer: all 256 bytes are set to zero, then at
// most 127 code units of `text` (up to its terminating zero) are copied, so that a zero
// unit always follows. Answers the number of units copied.
constexpr size_t kWideTextBufferUnits = 128;
size_t CopyWideText(KQWChar* buffer, const KQWChar* text);

} // namespace kqweb
