// 3D sketches: beginning one, drawing points, lines, circles, arcs, an ellipse, a
// rectangle and B-spline curves into it, evaluating and trimming a curve.
#include "KQWebKernelServer/KQWebKernelServer.h"
#include "KQWebKernelServer/classes/KQDataProcessorSketch3d.h"
#include "web/KQWebExport.h"

extern "C" {

KQ_EXPORT bool KQ_CALL KQWeb_BeginSketch3d(int32_t userId, int32_t channel, int64_t* sketch) {
    return KQ_WEB_CALL(
        BeginSketch3d, userId, channel, true, [](auto&) {},
        [&](const auto& result, const kqweb::CallContext&) {
            return kqweb::TakeNewSketch(sketch, result.value, result.flag);
        });
}

KQ_EXPORT int64_t KQ_CALL KQWeb_CreatePoint3d(int32_t userId, int32_t channel, int64_t sketch,
                                              const double* point) {
    return KQ_WEB_CALL(CreatePoint3d, userId, channel, point != nullptr, KQ_WEB_FILL(sketch, point),
                       kqweb::TakeValue);
}

KQ_EXPORT int64_t KQ_CALL KQWeb_CreateLine3d(int32_t userId, int32_t channel, int64_t sketch,
                                             const double* firstPoint, const double* secondPoint) {
    return KQ_WEB_CALL(CreateLine3d, userId, channel, kqweb::AllGiven(firstPoint, secondPoint),
                       KQ_WEB_FILL(sketch, firstPoint, secondPoint), kqweb::TakeValue);
}

KQ_EXPORT int64_t KQ_CALL KQWeb_CreateCircle3dByCenterPoint(int32_t userId, int32_t channel,
                                                            int64_t sketch, const double* sixValues,
                                                            const double* center, double value) {
    return KQ_WEB_CALL(CreateCircle3dByCenterPoint, userId, channel,
                       kqweb::AllGiven(sixValues, center),
                       KQ_WEB_FILL(sketch, sixValues, center, value), kqweb::TakeValue);
}

KQ_EXPORT int64_t KQ_CALL KQWeb_CreateArc3dByCenterPoint(int32_t userId, int32_t channel,
                                                         int64_t sketch, const double* sixValues,
                                                         const double* center, double a, double b,
                                                         double c, bool flag) {
    return KQ_WEB_CALL(CreateArc3dByCenterPoint, userId, channel,
                       kqweb::AllGiven(sixValues, center),
                       KQ_WEB_FILL(sketch, sixValues, center, a, b, c, flag), kqweb::TakeValue);
}

KQ_EXPORT int64_t KQ_CALL KQWeb_CreateArc3dByCenterPointEx(int32_t userId, int32_t channel,
                                                           int64_t sketch, const double* sixValues,
                                                           const double* center,
                                                           const double* point, double value,
                                                           bool flag) {
    return KQ_WEB_CALL(
        CreateArc3dByCenterPointEx, userId, channel, kqweb::AllGiven(sixValues, center, point),
        KQ_WEB_FILL(sketch, sixValues, center, point, value, flag), kqweb::TakeValue);
}

KQ_EXPORT int64_t KQ_CALL KQWeb_CreateArc3dBy3Points(int32_t userId, int32_t channel,
                                                     int64_t sketch, const double* sixValues,
                                                     const double* firstPoint,
                                                     const double* secondPoint,
                                                     const double* thirdPoint) {
    return KQ_WEB_CALL(CreateArc3dBy3Points, userId, channel,
                       kqweb::AllGiven(sixValues, firstPoint, secondPoint, thirdPoint),
                       KQ_WEB_FILL(sketch, sixValues, firstPoint, secondPoint, thirdPoint),
                       kqweb::TakeValue);
}

KQ_EXPORT int64_t KQ_CALL KQWeb_CreateEllipse3dByCenterPointEx(int32_t userId, int32_t channel,
                                                               int64_t sketch,
                                                               const double* sixValues,
                                                               const double* center,
                                                               const double* point, double value) {
    return KQ_WEB_CALL(CreateEllipse3dByCenterPointEx, userId, channel,
                       kqweb::AllGiven(sixValues, center, point),
                       KQ_WEB_FILL(sketch, sixValues, center, point, value), kqweb::TakeValue);
}

KQ_EXPORT int64_t KQ_CALL KQWeb_CreateRectangle3dBy3Points(int32_t userId, int32_t channel,
                                                           int64_t sketch, const double* firstPoint,
                                                           const double* secondPoint,
                                                           const double* thirdPoint) {
    return KQ_WEB_CALL(CreateRectangle3dBy3Points, userId, channel,
                       kqweb::AllGiven(firstPoint, secondPoint, thirdPoint),
                       KQ_WEB_FILL(sketch, firstPoint, secondPoint, thirdPoint), kqweb::TakeValue);
}

KQ_EXPORT int64_t KQ_CALL KQWeb_CreateBSpline3d(int32_t userId, int32_t channel, int64_t sketch,
                                                int32_t count, const double* points, int32_t option,
                                                bool flag) {
    return KQ_WEB_CALL(CreateBSpline3d, userId, channel, kqweb::CountGiven(count, points),
                       KQ_WEB_FILL(sketch, count, points, option, flag), kqweb::TakeValue);
}

KQ_EXPORT bool KQ_CALL KQWeb_EvaluateCurve3d(int32_t userId, int32_t channel, int64_t curve,
                                             double t, double* position) {
    return KQ_WEB_CALL(EvaluateCurve3d, userId, channel, true, KQ_WEB_FILL(curve, t),
                       [&](const auto& result, const kqweb::CallContext&) {
                           kqweb::CopyOut(position, result.position);
                           KQLogLine("\t\tPosition3d(%.6f, %.6f, %.6f)", result.position[0],
                                     result.position[1], result.position[2]);
                           return result.flag;
                       });
}

KQ_EXPORT bool KQ_CALL KQWeb_TrimCurve3d(int32_t userId, int32_t channel, int64_t sketch,
                                         int64_t curve, const double* point) {
    return KQ_WEB_CALL(TrimCurve3d, userId, channel, point != nullptr,
                       KQ_WEB_FILL(sketch, curve, point), kqweb::TakeFlag);
}

} // extern "C"
