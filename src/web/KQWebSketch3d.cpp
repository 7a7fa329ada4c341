// The 3D sketch exports written by hand: beginning a 3D sketch (with its new sketch
// number) and evaluating a curve (with its position). The others are generated from the
// operation table.
#include "KQWebKernelServer/KQWebKernelServer.h"
#include "KQWebKernelServer/classes/KQDataProcessorSketch3d.h"
#include "web/KQWebExport.h"

extern "C" {

// Begins a 3D sketch, draws geometry into it, and evaluates or trims its curves, each export
// making one kqweb::Call. The sketch value handed out here is what the drawing and trimming
// exports take, so the caller must keep it; evaluation needs only the curve. Several of the
// circle, arc and ellipse requests carry an extra sixValues array that their 2D counterparts lack.
// Creating returns the int64_t from TakeValue, while beginning, evaluating and trimming return a
// bool.
KQ_EXPORT bool KQ_CALL KQWeb_BeginSketch3d(int32_t userId, int32_t channel, int64_t* sketch) {
    // There is nothing to send beyond the user and the channel, so the filling callback is empty;
    // it is still passed because the result callback comes after it in the argument list.
    return kqweb::Call<KQDataProcessor::BeginSketch3d_params,
                       KQDataProcessor::BeginSketch3d_results>(
        __func__, userId, channel, true, [](auto&) {},
        [&](const auto& result, const kqweb::CallContext&) {
            // The result holds both a value and a flag. TakeNewSketch receives the two together
            // with the caller's pointer, and what it returns becomes the bool of the export.
            return kqweb::TakeNewSketch(sketch, result.value, result.flag);
        });
}

// Takes no sketch value, unlike KQWeb_EvaluateCurve2d, so the curve value alone has to identify
// the curve on this channel. Only one position comes back, as there is no separate 2D one.
KQ_EXPORT bool KQ_CALL KQWeb_EvaluateCurve3d(int32_t userId, int32_t channel, int64_t curve,
                                             double t, double* position) {
    return kqweb::Call<KQDataProcessor::EvaluateCurve3d_params,
                       KQDataProcessor::EvaluateCurve3d_results>(
        __func__, userId, channel, true,
        [&](auto& request) {
            request.curve = curve;
            request.t = t;
        },
        [&](const auto& result, const kqweb::CallContext&) {
            // The copy happens before the flag is returned and does not depend on it; a caller
            // must look at the return value before using position.
            kqweb::CopyOut(position, result.position);
            // Logging from the result keeps this line independent of the caller's pointer. Three
            // indexes are read, so the result field must keep at least three elements.
            KQLogLine("\t\tPosition3d(%.6f, %.6f, %.6f)", result.position[0], result.position[1],
                      result.position[2]);
            return result.flag;
        });
}

} // extern "C"
