// 2D sketch geometry: points, lines, circles, arcs, ellipses, rectangles and B-spline
// curves drawn into an open sketch, and evaluating and trimming a sketch curve.
#include "KQWebKernelServer/KQWebKernelServer.h"
#include "KQWebKernelServer/classes/KQDataProcessorSketch2d.h"
#include "web/KQWebExport.h"

extern "C" {

KQ_EXPORT int64_t KQ_CALL KQWeb_CreatePoint2d(int32_t userId, int32_t channel, int64_t sketch,
                                              const double* point) {
    return KQ_WEB_CALL(CreatePoint2d, userId, channel, point != nullptr, KQ_WEB_FILL(sketch, point),
                       kqweb::TakeValue);
}

KQ_EXPORT int64_t KQ_CALL KQWeb_CreateLine2d(int32_t userId, int32_t channel, int64_t sketch,
                                             const double* firstPoint, const double* secondPoint) {
    return KQ_WEB_CALL(CreateLine2d, userId, channel, kqweb::AllGiven(firstPoint, secondPoint),
                       KQ_WEB_FILL(sketch, firstPoint, secondPoint), kqweb::TakeValue);
}

KQ_EXPORT int64_t KQ_CALL KQWeb_CreateCircle2dByCenterPoint(int32_t userId, int32_t channel,
                                                            int64_t sketch, const double* center,
                                                            double value) {
    return KQ_WEB_CALL(CreateCircle2dByCenterPoint, userId, channel, center != nullptr,
                       KQ_WEB_FILL(sketch, center, value), kqweb::TakeValue);
}

KQ_EXPORT int64_t KQ_CALL KQWeb_CreateArc2dByCenterPoint(int32_t userId, int32_t channel,
                                                         int64_t sketch, const double* center,
                                                         double a, double b, double c, bool flag) {
    return KQ_WEB_CALL(CreateArc2dByCenterPoint, userId, channel, center != nullptr,
                       KQ_WEB_FILL(sketch, center, a, b, c, flag), kqweb::TakeValue);
}

KQ_EXPORT int64_t KQ_CALL KQWeb_CreateArc2dByCenterPointEx(int32_t userId, int32_t channel,
                                                           int64_t sketch, const double* center,
                                                           const double* point, double value,
                                                           bool flag) {
    return KQ_WEB_CALL(CreateArc2dByCenterPointEx, userId, channel, kqweb::AllGiven(center, point),
                       KQ_WEB_FILL(sketch, center, point, value, flag), kqweb::TakeValue);
}

KQ_EXPORT int64_t KQ_CALL KQWeb_CreateArc2dBy3Points(int32_t userId, int32_t channel,
                                                     int64_t sketch, const double* firstPoint,
                                                     const double* secondPoint,
                                                     const double* thirdPoint) {
    return KQ_WEB_CALL(CreateArc2dBy3Points, userId, channel,
                       kqweb::AllGiven(firstPoint, secondPoint, thirdPoint),
                       KQ_WEB_FILL(sketch, firstPoint, secondPoint, thirdPoint), kqweb::TakeValue);
}

KQ_EXPORT int64_t KQ_CALL KQWeb_CreateEllipse2dByCenterPoint(int32_t userId, int32_t channel,
                                                             int64_t sketch, const double* center,
                                                             double a, double b, double c) {
    return KQ_WEB_CALL(CreateEllipse2dByCenterPoint, userId, channel, center != nullptr,
                       KQ_WEB_FILL(sketch, center, a, b, c), kqweb::TakeValue);
}

KQ_EXPORT int64_t KQ_CALL KQWeb_CreateEllipse2dByCenterPointEx(int32_t userId, int32_t channel,
                                                               int64_t sketch, const double* center,
                                                               const double* point, double value) {
    return KQ_WEB_CALL(CreateEllipse2dByCenterPointEx, userId, channel,
                       kqweb::AllGiven(center, point), KQ_WEB_FILL(sketch, center, point, value),
                       kqweb::TakeValue);
}

KQ_EXPORT int64_t KQ_CALL KQWeb_CreateRectangle2dBy2Points(int32_t userId, int32_t channel,
                                                           int64_t sketch, const double* firstPoint,
                                                           const double* secondPoint) {
    return KQ_WEB_CALL(CreateRectangle2dBy2Points, userId, channel,
                       kqweb::AllGiven(firstPoint, secondPoint),
                       KQ_WEB_FILL(sketch, firstPoint, secondPoint), kqweb::TakeValue);
}

KQ_EXPORT int64_t KQ_CALL KQWeb_CreateRectangle2dBy3Points(int32_t userId, int32_t channel,
                                                           int64_t sketch, const double* firstPoint,
                                                           const double* secondPoint,
                                                           const double* thirdPoint) {
    return KQ_WEB_CALL(CreateRectangle2dBy3Points, userId, channel,
                       kqweb::AllGiven(firstPoint, secondPoint, thirdPoint),
                       KQ_WEB_FILL(sketch, firstPoint, secondPoint, thirdPoint), kqweb::TakeValue);
}

KQ_EXPORT int64_t KQ_CALL KQWeb_CreateBSpline2d(int32_t userId, int32_t channel, int64_t sketch,
                                                int32_t count, const double* points, int32_t option,
                                                bool flag) {
    return KQ_WEB_CALL(CreateBSpline2d, userId, channel, kqweb::CountGiven(count, points),
                       KQ_WEB_FILL(sketch, count, points, option, flag), kqweb::TakeValue);
}

KQ_EXPORT bool KQ_CALL KQWeb_EvaluateCurve2d(int32_t userId, int32_t channel, int64_t sketch,
                                             int64_t curve, double t, double* position2d,
                                             double* position3d) {
    return KQ_WEB_CALL(EvaluateCurve2d, userId, channel, true, KQ_WEB_FILL(sketch, curve, t),
                       [&](const auto& result, const kqweb::CallContext&) {
                           kqweb::CopyOut(position2d, result.position2d);
                           kqweb::CopyOut(position3d, result.position3d);
                           KQLogLine("\t\tPosition2d(%.6f,%.6f), Position3d(%.6f, %.6f, %.6f)",
                                     result.position2d[0], result.position2d[1],
                                     result.position3d[0], result.position3d[1],
                                     result.position3d[2]);
                           return result.flag;
                       });
}

KQ_EXPORT bool KQ_CALL KQWeb_TrimCurve2d(int32_t userId, int32_t channel, int64_t sketch,
                                         int64_t curve, const double* point) {
    return KQ_WEB_CALL(TrimCurve2d, userId, channel, point != nullptr,
                       KQ_WEB_FILL(sketch, curve, point), kqweb::TakeFlag);
}

} // extern "C"
