// The sketch exports written by hand: beginning a 2D sketch (with its new sketch number),
// beginning to edit one (with its key point count, origin and normal), and its key points
// into a caller buffer. The others are generated from the operation table.
#include "KQWebKernelServer/KQWebKernelServer.h"
#include "KQWebKernelServer/classes/KQDataProcessorSketch.h"
#include "web/KQWebExport.h"

extern "C" {

// Each export gives kqweb::Call the operation's request and result types, its own name through
// __func__, the two ids, a condition on the caller's arguments, a callable that fills the request
// and one that turns the result into outputs and the return value. The two exports that begin a
// sketch share the TakeNewSketch step; the editing export and the key point export set a condition
// of their own.
KQ_EXPORT bool KQ_CALL KQWeb_BeginSketch2dOnRefPlane(int32_t userId, int32_t channel,
                                                     const char* plane, int64_t* sketch) {
    return kqweb::Call<KQDataProcessor::BeginSketch2dOnRefPlane_params,
                       KQDataProcessor::BeginSketch2dOnRefPlane_results>(
        __func__, userId, channel, true, kqweb::FillText(plane),
        [&](const auto& result, const kqweb::CallContext&) {
            return kqweb::TakeNewSketch(sketch, result.value, result.flag);
        });
}

KQ_EXPORT bool KQ_CALL KQWeb_BeginSketch2dOnPlanarFace(int32_t userId, int32_t channel,
                                                       const char* firstText,
                                                       const char* secondText, int64_t* sketch) {
    return kqweb::Call<KQDataProcessor::BeginSketch2dOnPlanarFace_params,
                       KQDataProcessor::BeginSketch2dOnPlanarFace_results>(
        __func__, userId, channel, true,
        [&](auto& request) {
            // Two texts go into this request, so a lambda fills it by field where the other export
            // passes FillText.
            request.firstText = firstText;
            request.secondText = secondText;
        },
        [&](const auto& result, const kqweb::CallContext&) {
            return kqweb::TakeNewSketch(sketch, result.value, result.flag);
        });
}

KQ_EXPORT bool KQ_CALL KQWeb_BeginEditSketch(int32_t userId, int32_t channel,
                                             const char* sketchText, int32_t* keyPointCount,
                                             double* origin, double* normal) {
    // The condition depends on origin and normal together; keyPointCount is not part of it.
    return kqweb::Call<KQDataProcessor::BeginEditSketch_params,
                       KQDataProcessor::BeginEditSketch_results>(
        __func__, userId, channel, kqweb::AllGiven(origin, normal), kqweb::FillText(sketchText),
        [&](const auto& result, const kqweb::CallContext&) {
            // The three outputs are handed over before the flag is returned and whatever it says,
            // so a caller goes by the return value.
            kqweb::SetOutput(keyPointCount, result.keyPointCount);
            kqweb::CopyOut(origin, result.origin);
            kqweb::CopyOut(normal, result.normal);
            // The cast matches PRId64, because a variadic call does not widen a 32-bit argument to
            // 64 bits.
            KQLogLine(
                "\t\tNumOfKeyPoints-%" PRId64 ", Origin(%.6f,%.6f,%.6f), Normal(%.6f, %.6f, %.6f)",
                static_cast<int64_t>(result.keyPointCount), result.origin[0], result.origin[1],
                result.origin[2], result.normal[0], result.normal[1], result.normal[2]);
            return result.flag;
        });
}

KQ_EXPORT bool KQ_CALL KQWeb_GetSketchKeyPoints(int32_t userId, int32_t channel,
                                                const char* sketchText, int32_t count,
                                                double* values) {
    // A count of 0 meets the condition, -1 does not.
    return kqweb::Call<KQDataProcessor::GetSketchKeyPoints_params,
                       KQDataProcessor::GetSketchKeyPoints_results>(
        __func__, userId, channel, count >= 0,
        [&](auto& request) {
            request.text = sketchText;
            // The request and TakeElements get the same count, so the number asked for matches the
            // one given with the buffer; change them together.
            request.value = count;
        },
        kqweb::TakeElements(values, count));
}

} // extern "C"
