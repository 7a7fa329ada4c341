// What the declarations of the KQWeb_ exports share over the one call frame: the usual
// ways a result gives the return value, and the checks and copies of the caller's
// arguments.
//
// Most exports are written by scripts/generate_exports.py from the operation table; those
// with outputs or results of their own layout are written by hand in KQWeb<Group>.cpp. An
// export reads, for example:
//
//     KQ_EXPORT bool KQ_CALL KQWeb_SaveFile(int32_t userId, int32_t channel, const char* text) {
//         return kqweb::Call<KQDataProcessor::SaveFile_params, KQDataProcessor::SaveFile_results>(
//             __func__, userId, channel, true, [&](auto& request) { request.text = text; },
//             kqweb::TakeFlag);
//     }
//
// The export's own name (__func__) is the name its log lines carry.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "web/KQWebCall.h"

namespace kqweb {

// The result kinds most operations share: the flag result gives its flag, the value
// result the 64-bit number of what was made, the count result its 32-bit value.
inline constexpr auto TakeFlag = [](const auto& result, const CallContext&) -> bool {
    return result.flag;
};
inline constexpr auto TakeValue = [](const auto& result, const CallContext&) -> int64_t {
    return result.value;
};
inline constexpr auto TakeCount = [](const auto& result, const CallContext&) -> int32_t {
    return result.value;
};

// A count with the array it counts: the count must not be negative, and the array must be
// given whenever there is something to read from it (a count of 0 reads nothing, so its
// array may be null).
constexpr bool CountGiven(int32_t count, const void* array) {
    return count >= 0 && (count == 0 || array != nullptr);
}

// Copies the N values of a caller's input array into a fixed array field of a request.
template <typename T, size_t N> void CopyIn(T (&to)[N], const T* from) {
    std::copy(from, from + N, to);
}

// Hands the N values of a fixed array field of a result to an optional output.
template <typename T, size_t N> void CopyOut(T* to, const T (&from)[N]) {
    if (to != nullptr) {
        std::copy(from, from + N, to);
    }
}

// Copies the 8-byte elements of a parsed result into a caller buffer of `count` elements by
// the caller-buffer rule (see CopyToCallerBuffer).
template <typename Results> void CopyElements(void* buffer, int32_t count, const Results& result) {
    const size_t received = result.count > 0 ? static_cast<size_t>(result.count) * 8 : 0;
    CopyToCallerBuffer(buffer, count, result.elements, received);
}

// Results of 8-byte elements with a flag: the elements go to an optional caller buffer of
// `count` elements, and the flag is returned.
inline auto TakeElements(void* buffer, int32_t count) {
    return [=](const auto& result, const CallContext&) -> bool {
        CopyElements(buffer, count, result);
        return result.flag;
    };
}

// --- Fills of the request layouts that several operations share ---
//
// The layouts below are those that many exports share under other argument names (a text
// that the export calls firstText, plane or sketchText). Each fill answers a function that
// writes the fields into the request it is given.

inline auto FillText(const char* text) {
    return [=](auto& request) { request.text = text; };
}

inline auto FillIntText(int32_t value, const char* text) {
    return [=](auto& request) {
        request.value = value;
        request.text = text;
    };
}

// The result of beginning a sketch: the new sketch's number goes to the optional output
// and to the log, whatever the flag, and the flag is returned.
inline bool TakeNewSketch(int64_t* sketch, int64_t number, bool flag) {
    SetOutput(sketch, number);
    KQLogLine("\t\tSketchUUID-%" PRId64, number);
    return flag;
}

} // namespace kqweb
