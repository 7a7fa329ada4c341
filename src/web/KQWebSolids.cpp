// Solid primitives, extrusions and patterns.
#include "KQWebKernelServer/KQDataProcessorSolids.h"
#include "KQWebKernelServer/KQWebKernelServer.h"
#include "web/KQWebCall.h"

namespace {

using BoxParams = KQDataProcessor::CreateSolidBox_params;
using BoxResults = KQDataProcessor::CreateSolidBox_results;

// Copies one point of three doubles.
void CopyPoint(double* to, const double* from) {
    to[0] = from[0];
    to[1] = from[1];
    to[2] = from[2];
}

} // namespace

extern "C" {

KQ_EXPORT int64_t KQ_CALL KQWeb_CreateSolidBox(int32_t userId, int32_t channel, const double* point,
                                               const double* secondPoint, const double* thirdPoint,
                                               const double* fourthPoint) {
    return kqweb::Call<BoxParams, BoxResults>(
        "KQWeb_CreateSolidBox", userId, channel,
        kqweb::AllGiven(point, secondPoint, thirdPoint, fourthPoint),
        [&](BoxParams& request) {
            CopyPoint(request.point, point);
            CopyPoint(request.secondPoint, secondPoint);
            CopyPoint(request.thirdPoint, thirdPoint);
            CopyPoint(request.fourthPoint, fourthPoint);
        },
        [](const BoxResults& result, const kqweb::CallContext&) { return result.value; });
}

} // extern "C"
