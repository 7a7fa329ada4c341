// Evaluating a 2D sketch curve, with its two positions. The other 2D sketch exports are
// generated from the operation table.
#include "KQWebKernelServer/KQWebKernelServer.h"
#include "KQWebKernelServer/classes/KQDataProcessorSketch2d.h"
#include "web/KQWebExport.h"

extern "C" {

// Sends a sketch number, a curve number and the parameter t in one request, then hands the answer
// back as two separate positions, two coordinates logged for the first and three for the second,
// with the answer's flag as the return value.
KQ_EXPORT bool KQ_CALL KQWeb_EvaluateCurve2d(int32_t userId, int32_t channel, int64_t sketch,
                                             int64_t curve, double t, double* position2d,
                                             double* position3d) {
    return kqweb::Call<KQDataProcessor::EvaluateCurve2d_params,
                       KQDataProcessor::EvaluateCurve2d_results>(
        __func__, userId, channel, true,
        [&](auto& request) {
            request.sketch = sketch;
            request.curve = curve;
            request.t = t;
        },
        [&](const auto& result, const kqweb::CallContext&) {
            // Both copies come before the flag is returned and do not depend on it.
            kqweb::CopyOut(position2d, result.position2d);
            kqweb::CopyOut(position3d, result.position3d);
            // The values are logged from the result, not read back through the caller's pointers.
            KQLogLine("\t\tPosition2d(%.6f,%.6f), Position3d(%.6f, %.6f, %.6f)",
                      result.position2d[0], result.position2d[1], result.position3d[0],
                      result.position3d[1], result.position3d[2]);
            return result.flag;
        });
}

} // extern "C"
