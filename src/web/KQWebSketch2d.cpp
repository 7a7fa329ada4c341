// 2D sketch geometry: points, lines, circles, arcs, ellipses, rectangles and B-spline
// curves drawn into an open sketch, and evaluating and trimming a sketch curve.
#include "KQWebKernelServer/KQDataProcessorSketch2d.h"
#include "KQWebKernelServer/KQWebKernelServer.h"
#include "web/KQWebExport.h"

extern "C" {

// Draws 2D geometry into a sketch and evaluates or trims a curve in it, each export sending one
// request through kqweb::Call. The caller supplies the sketch value every time, since nothing here
// remembers a current sketch. Fixed-size points are tested for null and copied into the request by
// CopyIn, while the variable-length point list of the B-spline goes in with a count. The Create
// exports return the int64_t from TakeValue; evaluating and trimming return a flag and take a
// curve value as well as the sketch.
KQ_EXPORT int64_t KQ_CALL KQWeb_CreatePoint2d(int32_t userId, int32_t channel, int64_t sketch,
                                              const double* point) {
    return kqweb::Call<KQDataProcessor::CreatePoint2d_params,
                       KQDataProcessor::CreatePoint2d_results>(
        __func__, userId, channel, point != nullptr,
        [&](auto& request) {
            request.sketch = sketch;
            // Only the pointer is passed, so the number of doubles copied follows from the type of
            // request.point. A caller's array shorter than that field would be read past its end.
            kqweb::CopyIn(request.point, point);
        },
        kqweb::TakeValue);
}

// AllGiven tests both end points in one condition, because the filling callback copies from both.
KQ_EXPORT int64_t KQ_CALL KQWeb_CreateLine2d(int32_t userId, int32_t channel, int64_t sketch,
                                             const double* firstPoint, const double* secondPoint) {
    return kqweb::Call<KQDataProcessor::CreateLine2d_params, KQDataProcessor::CreateLine2d_results>(
        __func__, userId, channel, kqweb::AllGiven(firstPoint, secondPoint),
        [&](auto& request) {
            request.sketch = sketch;
            kqweb::CopyIn(request.firstPoint, firstPoint);
            kqweb::CopyIn(request.secondPoint, secondPoint);
        },
        kqweb::TakeValue);
}

// The centre is tested for null but value is not tested at all: zero or a negative number goes
// into the request as it is, and judging it is left to the receiving side.
KQ_EXPORT int64_t KQ_CALL KQWeb_CreateCircle2dByCenterPoint(int32_t userId, int32_t channel,
                                                            int64_t sketch, const double* center,
                                                            double value) {
    return kqweb::Call<KQDataProcessor::CreateCircle2dByCenterPoint_params,
                       KQDataProcessor::CreateCircle2dByCenterPoint_results>(
        __func__, userId, channel, center != nullptr,
        [&](auto& request) {
            request.sketch = sketch;
            kqweb::CopyIn(request.center, center);
            request.value = value;
        },
        kqweb::TakeValue);
}

// Only center is a pointer, so it alone appears in the condition. The three doubles after it have
// the same type, and swapping two of them would compile without complaint.
KQ_EXPORT int64_t KQ_CALL KQWeb_CreateArc2dByCenterPoint(int32_t userId, int32_t channel,
                                                         int64_t sketch, const double* center,
                                                         double a, double b, double c, bool flag) {
    return kqweb::Call<KQDataProcessor::CreateArc2dByCenterPoint_params,
                       KQDataProcessor::CreateArc2dByCenterPoint_results>(
        __func__, userId, channel, center != nullptr,
        [&](auto& request) {
            request.sketch = sketch;
            kqweb::CopyIn(request.center, center);
            // The scalars are assigned to fields of the same names with no conversion, so whatever
            // units the caller uses are the units that are sent.
            request.a = a;
            request.b = b;
            request.c = c;
            request.flag = flag;
        },
        kqweb::TakeValue);
}

// This form replaces the three doubles of KQWeb_CreateArc2dByCenterPoint with a second point and
// one double. It needs a name of its own because functions with C linkage cannot be overloaded.
KQ_EXPORT int64_t KQ_CALL KQWeb_CreateArc2dByCenterPointEx(int32_t userId, int32_t channel,
                                                           int64_t sketch, const double* center,
                                                           const double* point, double value,
                                                           bool flag) {
    // With two pointers to copy from, the single null test of the other form is not enough, so
    // AllGiven covers center and point together.
    return kqweb::Call<KQDataProcessor::CreateArc2dByCenterPointEx_params,
                       KQDataProcessor::CreateArc2dByCenterPointEx_results>(
        __func__, userId, channel, kqweb::AllGiven(center, point),
        [&](auto& request) {
            request.sketch = sketch;
            kqweb::CopyIn(request.center, center);
            kqweb::CopyIn(request.point, point);
            request.value = value;
            request.flag = flag;
        },
        kqweb::TakeValue);
}

// The arc is described by points alone, with no scalar or direction flag. The three points keep
// their order in the request, so a caller should treat that order as part of the input.
KQ_EXPORT int64_t KQ_CALL KQWeb_CreateArc2dBy3Points(int32_t userId, int32_t channel,
                                                     int64_t sketch, const double* firstPoint,
                                                     const double* secondPoint,
                                                     const double* thirdPoint) {
    return kqweb::Call<KQDataProcessor::CreateArc2dBy3Points_params,
                       KQDataProcessor::CreateArc2dBy3Points_results>(
        __func__, userId, channel, kqweb::AllGiven(firstPoint, secondPoint, thirdPoint),
        [&](auto& request) {
            request.sketch = sketch;
            kqweb::CopyIn(request.firstPoint, firstPoint);
            kqweb::CopyIn(request.secondPoint, secondPoint);
            kqweb::CopyIn(request.thirdPoint, thirdPoint);
        },
        kqweb::TakeValue);
}

// Takes the same scalar types as KQWeb_CreateArc2dByCenterPoint but no flag, and it uses separate
// params and results types, so a field added to one request does not appear in the other.
KQ_EXPORT int64_t KQ_CALL KQWeb_CreateEllipse2dByCenterPoint(int32_t userId, int32_t channel,
                                                             int64_t sketch, const double* center,
                                                             double a, double b, double c) {
    return kqweb::Call<KQDataProcessor::CreateEllipse2dByCenterPoint_params,
                       KQDataProcessor::CreateEllipse2dByCenterPoint_results>(
        __func__, userId, channel, center != nullptr,
        [&](auto& request) {
            request.sketch = sketch;
            kqweb::CopyIn(request.center, center);
            request.a = a;
            request.b = b;
            request.c = c;
        },
        kqweb::TakeValue);
}

// The second form of the ellipse swaps three doubles for a point and one double, the same change
// as between the two arc forms by centre, and likewise has no flag.
KQ_EXPORT int64_t KQ_CALL KQWeb_CreateEllipse2dByCenterPointEx(int32_t userId, int32_t channel,
                                                               int64_t sketch, const double* center,
                                                               const double* point, double value) {
    return kqweb::Call<KQDataProcessor::CreateEllipse2dByCenterPointEx_params,
                       KQDataProcessor::CreateEllipse2dByCenterPointEx_results>(
        __func__, userId, channel, kqweb::AllGiven(center, point),
        [&](auto& request) {
            request.sketch = sketch;
            kqweb::CopyIn(request.center, center);
            kqweb::CopyIn(request.point, point);
            request.value = value;
        },
        kqweb::TakeValue);
}

// Sends the same two-point fields as KQWeb_CreateLine2d; the template arguments alone make it a
// rectangle. A single int64_t comes back for the whole shape, not one for each side.
KQ_EXPORT int64_t KQ_CALL KQWeb_CreateRectangle2dBy2Points(int32_t userId, int32_t channel,
                                                           int64_t sketch, const double* firstPoint,
                                                           const double* secondPoint) {
    return kqweb::Call<KQDataProcessor::CreateRectangle2dBy2Points_params,
                       KQDataProcessor::CreateRectangle2dBy2Points_results>(
        __func__, userId, channel, kqweb::AllGiven(firstPoint, secondPoint),
        [&](auto& request) {
            request.sketch = sketch;
            kqweb::CopyIn(request.firstPoint, firstPoint);
            kqweb::CopyIn(request.secondPoint, secondPoint);
        },
        kqweb::TakeValue);
}

// Uses the same three point fields as KQWeb_CreateArc2dBy3Points, so only the params and results
// types tell the two requests apart.
KQ_EXPORT int64_t KQ_CALL KQWeb_CreateRectangle2dBy3Points(int32_t userId, int32_t channel,
                                                           int64_t sketch, const double* firstPoint,
                                                           const double* secondPoint,
                                                           const double* thirdPoint) {
    return kqweb::Call<KQDataProcessor::CreateRectangle2dBy3Points_params,
                       KQDataProcessor::CreateRectangle2dBy3Points_results>(
        __func__, userId, channel, kqweb::AllGiven(firstPoint, secondPoint, thirdPoint),
        [&](auto& request) {
            request.sketch = sketch;
            kqweb::CopyIn(request.firstPoint, firstPoint);
            kqweb::CopyIn(request.secondPoint, secondPoint);
            kqweb::CopyIn(request.thirdPoint, thirdPoint);
        },
        kqweb::TakeValue);
}

// The number of points varies, so the condition is CountGiven and not a null test. option and flag
// are passed on without being checked or interpreted here.
KQ_EXPORT int64_t KQ_CALL KQWeb_CreateBSpline2d(int32_t userId, int32_t channel, int64_t sketch,
                                                int32_t count, const double* points, int32_t option,
                                                bool flag) {
    return kqweb::Call<KQDataProcessor::CreateBSpline2d_params,
                       KQDataProcessor::CreateBSpline2d_results>(
        __func__, userId, channel, kqweb::CountGiven(count, points),
        [&](auto& request) {
            request.sketch = sketch;
            // count and points are set side by side because the pointer carries no length; a count
            // larger than the caller's array describes memory that does not belong to it.
            request.count = count;
            request.points = points;
            request.option = option;
            request.flag = flag;
        },
        kqweb::TakeValue);
}

// The position comes back twice, once in sketch coordinates and once in space. The condition is
// the constant true, so the output pointers are not tested here but handed to CopyOut as they are.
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
            // Both positions are copied out whatever the flag says, so their contents mean
            // something to the caller only when the return value is true.
            kqweb::CopyOut(position2d, result.position2d);
            kqweb::CopyOut(position3d, result.position3d);
            // The values are read from the result and not from the output arrays. The indexes show
            // the shape: two numbers for the 2D position and three for the 3D one. A coordinate of
            // 2.25 is logged as 2.250000.
            KQLogLine("\t\tPosition2d(%.6f,%.6f), Position3d(%.6f, %.6f, %.6f)",
                      result.position2d[0], result.position2d[1], result.position3d[0],
                      result.position3d[1], result.position3d[2]);
            return result.flag;
        });
}

// The curve is named by two values, the sketch and the curve, and point is an input that says
// where on it the request applies. Only a flag is returned, so the caller learns no new curve
// value from this call.
KQ_EXPORT bool KQ_CALL KQWeb_TrimCurve2d(int32_t userId, int32_t channel, int64_t sketch,
                                         int64_t curve, const double* point) {
    return kqweb::Call<KQDataProcessor::TrimCurve2d_params, KQDataProcessor::TrimCurve2d_results>(
        __func__, userId, channel, point != nullptr,
        [&](auto& request) {
            request.sketch = sketch;
            request.curve = curve;
            kqweb::CopyIn(request.point, point);
        },
        kqweb::TakeFlag);
}

} // extern "C"
