// 3D sketches: beginning one, drawing points, lines, circles, arcs, an ellipse, a
// rectangle and B-spline curves into it, evaluating and trimming a curve.
#include "KQWebKernelServer/KQDataProcessorSketch3d.h"
#include "KQWebKernelServer/KQWebKernelServer.h"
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

// Has the same parameters as KQWeb_CreatePoint2d, so the compiler will not notice if one is called
// for the other. The field in the params type decides how many doubles are copied from point.
KQ_EXPORT int64_t KQ_CALL KQWeb_CreatePoint3d(int32_t userId, int32_t channel, int64_t sketch,
                                              const double* point) {
    return kqweb::Call<KQDataProcessor::CreatePoint3d_params,
                       KQDataProcessor::CreatePoint3d_results>(
        __func__, userId, channel, point != nullptr,
        [&](auto& request) {
            request.sketch = sketch;
            kqweb::CopyIn(request.point, point);
        },
        kqweb::TakeValue);
}

// Both points must be given, since the callback copies from each of them. Equal points are not
// refused here.
KQ_EXPORT int64_t KQ_CALL KQWeb_CreateLine3d(int32_t userId, int32_t channel, int64_t sketch,
                                             const double* firstPoint, const double* secondPoint) {
    return kqweb::Call<KQDataProcessor::CreateLine3d_params, KQDataProcessor::CreateLine3d_results>(
        __func__, userId, channel, kqweb::AllGiven(firstPoint, secondPoint),
        [&](auto& request) {
            request.sketch = sketch;
            kqweb::CopyIn(request.firstPoint, firstPoint);
            kqweb::CopyIn(request.secondPoint, secondPoint);
        },
        kqweb::TakeValue);
}

// sixValues comes before center in the parameter list, and both are const double pointers, so
// exchanging them compiles and sends each array in the other's field.
KQ_EXPORT int64_t KQ_CALL KQWeb_CreateCircle3dByCenterPoint(int32_t userId, int32_t channel,
                                                            int64_t sketch, const double* sixValues,
                                                            const double* center, double value) {
    return kqweb::Call<KQDataProcessor::CreateCircle3dByCenterPoint_params,
                       KQDataProcessor::CreateCircle3dByCenterPoint_results>(
        __func__, userId, channel, kqweb::AllGiven(sixValues, center),
        [&](auto& request) {
            request.sketch = sketch;
            // As with the points, no length is given to CopyIn; the field in the request sets it,
            // and the caller's array must be at least that long.
            kqweb::CopyIn(request.sixValues, sixValues);
            kqweb::CopyIn(request.center, center);
            request.value = value;
        },
        kqweb::TakeValue);
}

// Matches KQWeb_CreateArc2dByCenterPoint apart from sixValues, which joins center in the AllGiven
// test because it is copied too.
KQ_EXPORT int64_t KQ_CALL KQWeb_CreateArc3dByCenterPoint(int32_t userId, int32_t channel,
                                                         int64_t sketch, const double* sixValues,
                                                         const double* center, double a, double b,
                                                         double c, bool flag) {
    return kqweb::Call<KQDataProcessor::CreateArc3dByCenterPoint_params,
                       KQDataProcessor::CreateArc3dByCenterPoint_results>(
        __func__, userId, channel, kqweb::AllGiven(sixValues, center),
        [&](auto& request) {
            request.sketch = sketch;
            kqweb::CopyIn(request.sixValues, sixValues);
            kqweb::CopyIn(request.center, center);
            request.a = a;
            request.b = b;
            request.c = c;
            request.flag = flag;
        },
        kqweb::TakeValue);
}

// This is the form with a second point and one double in place of three doubles. Three arrays are
// copied, so three pointers are tested; a pointer added to the callback must also be added to that
// test.
KQ_EXPORT int64_t KQ_CALL KQWeb_CreateArc3dByCenterPointEx(int32_t userId, int32_t channel,
                                                           int64_t sketch, const double* sixValues,
                                                           const double* center,
                                                           const double* point, double value,
                                                           bool flag) {
    return kqweb::Call<KQDataProcessor::CreateArc3dByCenterPointEx_params,
                       KQDataProcessor::CreateArc3dByCenterPointEx_results>(
        __func__, userId, channel, kqweb::AllGiven(sixValues, center, point),
        [&](auto& request) {
            request.sketch = sketch;
            kqweb::CopyIn(request.sixValues, sixValues);
            kqweb::CopyIn(request.center, center);
            kqweb::CopyIn(request.point, point);
            request.value = value;
            request.flag = flag;
        },
        kqweb::TakeValue);
}

// Even with three points given, this request still carries sixValues, unlike
// KQWeb_CreateRectangle3dBy3Points, which sends the points alone.
KQ_EXPORT int64_t KQ_CALL KQWeb_CreateArc3dBy3Points(int32_t userId, int32_t channel,
                                                     int64_t sketch, const double* sixValues,
                                                     const double* firstPoint,
                                                     const double* secondPoint,
                                                     const double* thirdPoint) {
    return kqweb::Call<KQDataProcessor::CreateArc3dBy3Points_params,
                       KQDataProcessor::CreateArc3dBy3Points_results>(
        __func__, userId, channel, kqweb::AllGiven(sixValues, firstPoint, secondPoint, thirdPoint),
        [&](auto& request) {
            request.sketch = sketch;
            kqweb::CopyIn(request.sixValues, sixValues);
            kqweb::CopyIn(request.firstPoint, firstPoint);
            kqweb::CopyIn(request.secondPoint, secondPoint);
            kqweb::CopyIn(request.thirdPoint, thirdPoint);
        },
        kqweb::TakeValue);
}

// The 3D ellipse takes a centre, a point and one double. It has no direction flag, which is the
// difference from the parameters of KQWeb_CreateArc3dByCenterPointEx.
KQ_EXPORT int64_t KQ_CALL KQWeb_CreateEllipse3dByCenterPointEx(int32_t userId, int32_t channel,
                                                               int64_t sketch,
                                                               const double* sixValues,
                                                               const double* center,
                                                               const double* point, double value) {
    return kqweb::Call<KQDataProcessor::CreateEllipse3dByCenterPointEx_params,
                       KQDataProcessor::CreateEllipse3dByCenterPointEx_results>(
        __func__, userId, channel, kqweb::AllGiven(sixValues, center, point),
        [&](auto& request) {
            request.sketch = sketch;
            kqweb::CopyIn(request.sixValues, sixValues);
            kqweb::CopyIn(request.center, center);
            kqweb::CopyIn(request.point, point);
            request.value = value;
        },
        kqweb::TakeValue);
}

// No sixValues array is sent here, so the three points are the only geometry in the request. They
// are passed on in the caller's order, with no test here for points that coincide or lie on one
// line.
KQ_EXPORT int64_t KQ_CALL KQWeb_CreateRectangle3dBy3Points(int32_t userId, int32_t channel,
                                                           int64_t sketch, const double* firstPoint,
                                                           const double* secondPoint,
                                                           const double* thirdPoint) {
    return kqweb::Call<KQDataProcessor::CreateRectangle3dBy3Points_params,
                       KQDataProcessor::CreateRectangle3dBy3Points_results>(
        __func__, userId, channel, kqweb::AllGiven(firstPoint, secondPoint, thirdPoint),
        [&](auto& request) {
            request.sketch = sketch;
            kqweb::CopyIn(request.firstPoint, firstPoint);
            kqweb::CopyIn(request.secondPoint, secondPoint);
            kqweb::CopyIn(request.thirdPoint, thirdPoint);
        },
        kqweb::TakeValue);
}

// Takes the same parameter types as KQWeb_CreateBSpline2d, but the points belong to a 3D sketch,
// so a list prepared for one must not be passed to the other. count is tested together with points
// by CountGiven.
KQ_EXPORT int64_t KQ_CALL KQWeb_CreateBSpline3d(int32_t userId, int32_t channel, int64_t sketch,
                                                int32_t count, const double* points, int32_t option,
                                                bool flag) {
    return kqweb::Call<KQDataProcessor::CreateBSpline3d_params,
                       KQDataProcessor::CreateBSpline3d_results>(
        __func__, userId, channel, kqweb::CountGiven(count, points),
        [&](auto& request) {
            request.sketch = sketch;
            request.count = count;
            // The list is not copied by CopyIn as single points are, because its length is known
            // only at run time, from count.
            request.points = points;
            request.option = option;
            request.flag = flag;
        },
        kqweb::TakeValue);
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

// Here the sketch value is needed again along with the curve, although evaluation does without it.
// point is tested because it is copied; sketch and curve are sent with no check here.
KQ_EXPORT bool KQ_CALL KQWeb_TrimCurve3d(int32_t userId, int32_t channel, int64_t sketch,
                                         int64_t curve, const double* point) {
    return kqweb::Call<KQDataProcessor::TrimCurve3d_params, KQDataProcessor::TrimCurve3d_results>(
        __func__, userId, channel, point != nullptr,
        [&](auto& request) {
            request.sketch = sketch;
            request.curve = curve;
            kqweb::CopyIn(request.point, point);
        },
        kqweb::TakeFlag);
}

} // extern "C"
