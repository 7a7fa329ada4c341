// Handlers of sketch begin and end, and of 2D and 3D sketch geometry.
#include <limits>

#include "KQClientModelGlue.h"
#include "KQModelLimits.h"
#include "KQWebKernelServer/classes/KQDataProcessorSketch.h"
#include "KQWebKernelServer/classes/KQDataProcessorSketch2d.h"
#include "KQWebKernelServer/classes/KQDataProcessorSketch3d.h"

namespace kqclient::glue {

namespace {

// The points of a B-spline request: its parser made sure the block holds `count` points;
// a count the model will refuse anyway is not copied.
std::vector<double> SplinePoints(int32_t count, const double* points) {
    // The sign is tested before the cast because a negative count turned into size_t becomes a
    // huge positive number; this way zero and negative counts are turned away without relying on
    // that. A count equal to the limit is still copied. The empty list returned here does not by
    // itself tell the model why: the spline handlers also pass the original p.count, so the model
    // can see a count that does not match the list.
    if (count <= 0 || static_cast<size_t>(count) > kqmodel::Limits::kMaxPointsPerRequest) {
        return {};
    }
    // A point is three doubles, so a count of 4 copies 12 values. The count is widened before the
    // multiplication so that the product is exact for every 32-bit count: 800000000 points would
    // need 2400000000 values, more than a 32-bit integer holds. Without the cast only the size of
    // the limit would prevent overflow.
    return Doubles(points, 3 * static_cast<int64_t>(count));
}

// Shared by the three handlers that begin a new sketch, on a reference plane, on a planar face or
// in 3D. It is a template so that it accepts any results type with a value and a flag to assign
// to. BeginEditSketch does not use it, since its answer is a key point count, an origin and a
// normal instead of a sketch.
template <typename Results> void PutBegin(const kqmodel::SketchBegin& begun, Results& r) {
    // Stored without looking at begun.ok, so a failed begin still passes on whatever begun.sketch
    // holds; a reader of the results has to check the flag before using the value.
    r.value = begun.sketch;
    r.flag = begun.ok;
}

} // namespace

// Adds the sketch handlers to the caller's table. A begin operation answers with a sketch in
// r.value, and the drawing, trimming, end and abort requests name their sketch in p.sketch. Key
// points and the two reverse operations go by texts instead. EvaluateCurve3d passes only the curve
// and the parameter, while EvaluateCurve2d passes the sketch as well.
void RegisterSketchHandlers(HandlerTable& table) {
    // The std::copy calls take their length from the model's array, so the target in r must have
    // room for at least as many elements. BeginEditSketch and the two evaluate handlers copy their
    // coordinates even when ok is false, so these mean something only together with r.flag. The 3D
    // circle, arc and ellipse handlers pass six more values than their 2D counterparts; the 3D
    // point, line, rectangle and spline do not. A spline request with a count of 0 reaches the
    // model as count 0 with an empty list.
    table.insert({
        KQ_MODEL_HANDLER(BeginSketch2dOnRefPlane,
                         PutBegin(Model().BeginSketch2dOnRefPlane(Text(p.text)), r)),
            KQ_MODEL_HANDLER(
                BeginSketch2dOnPlanarFace,
                PutBegin(Model().BeginSketch2dOnPlanarFace(Text(p.firstText), Text(p.secondText)),
                         r)),
            KQ_MODEL_HANDLER(
                BeginEditSketch, const auto edit = Model().BeginEditSketch(Text(p.text));
                r.keyPointCount = edit.keyPoints;
                std::copy(edit.origin.begin(), edit.origin.end(), r.origin);
                std::copy(edit.normal.begin(), edit.normal.end(), r.normal); r.flag = edit.ok),
            KQ_MODEL_HANDLER(GetSketchKeyPoints,
                             const auto points = Model().GetSketchKeyPoints(Text(p.text), p.value);
                             PutElements(points, r)),
            KQ_MODEL_HANDLER(EndSketch, r.flag = Model().EndSketch(p.sketch, Text(p.text))),
            KQ_MODEL_HANDLER(AbortSketch, r.flag = Model().AbortSketch(p.sketch)),
            KQ_MODEL_HANDLER(SketchReverseConstructions,
                             r.flag = Model().SketchReverseConstructions(TextList(p.count, p.texts),
                                                                         Text(p.text))),
            KQ_MODEL_HANDLER(SketchReverseFixed, r.flag = Model().SketchReverseFixed(
                                                     TextList(p.count, p.texts), Text(p.text))),

            KQ_MODEL_HANDLER(CreatePoint2d,
                             r.value = Model().CreatePoint2d(p.sketch, Vec(p.point))),
            KQ_MODEL_HANDLER(CreateLine2d, r.value = Model().CreateLine2d(
                                               p.sketch, Vec(p.firstPoint), Vec(p.secondPoint))),
            KQ_MODEL_HANDLER(CreateCircle2dByCenterPoint,
                             r.value = Model().CreateCircle2d(p.sketch, Vec(p.center), p.value)),
            KQ_MODEL_HANDLER(
                CreateArc2dByCenterPoint,
                r.value = Model().CreateArc2d(p.sketch, Vec(p.center), p.a, p.b, p.c, p.flag)),
            KQ_MODEL_HANDLER(CreateArc2dByCenterPointEx,
                             r.value = Model().CreateArc2dEx(p.sketch, Vec(p.center), Vec(p.point),
                                                             p.value, p.flag)),
            KQ_MODEL_HANDLER(CreateArc2dBy3Points, r.value = Model().CreateArc2dBy3Points(
                                                       p.sketch, Vec(p.firstPoint),
                                                       Vec(p.secondPoint), Vec(p.thirdPoint))),
            KQ_MODEL_HANDLER(CreateEllipse2dByCenterPoint,
                             r.value =
                                 Model().CreateEllipse2d(p.sketch, Vec(p.center), p.a, p.b, p.c)),
            KQ_MODEL_HANDLER(CreateEllipse2dByCenterPointEx,
                             r.value = Model().CreateEllipse2dEx(p.sketch, Vec(p.center),
                                                                 Vec(p.point), p.value)),
            KQ_MODEL_HANDLER(CreateRectangle2dBy2Points,
                             r.value = Model().CreateRectangle2dBy2Points(
                                 p.sketch, Vec(p.firstPoint), Vec(p.secondPoint))),
            KQ_MODEL_HANDLER(
                CreateRectangle2dBy3Points,
                r.value = Model().CreateRectangle2dBy3Points(
                    p.sketch, Vec(p.firstPoint), Vec(p.secondPoint), Vec(p.thirdPoint))),
            KQ_MODEL_HANDLER(
                CreateBSpline2d, const auto points = SplinePoints(p.count, p.points);
                r.value = Model().CreateBSpline2d(p.sketch, p.count, points, p.option, p.flag)),
            KQ_MODEL_HANDLER(
                EvaluateCurve2d, const auto at = Model().EvaluateCurve2d(p.sketch, p.curve, p.t);
                r.flag = at.ok; r.position2d[0] = at.inPlane[0]; r.position2d[1] = at.inPlane[1];
                std::copy(at.inSpace.begin(), at.inSpace.end(), r.position3d)),
            KQ_MODEL_HANDLER(TrimCurve2d,
                             r.flag = Model().TrimCurve2d(p.sketch, p.curve, Vec(p.point))),

            KQ_MODEL_HANDLER(BeginSketch3d, (void)p; PutBegin(Model().BeginSketch3d(), r)),
            KQ_MODEL_HANDLER(CreatePoint3d,
                             r.value = Model().CreatePoint3d(p.sketch, Vec(p.point))),
            KQ_MODEL_HANDLER(CreateLine3d, r.value = Model().CreateLine3d(
                                               p.sketch, Vec(p.firstPoint), Vec(p.secondPoint))),
            KQ_MODEL_HANDLER(CreateCircle3dByCenterPoint,
                             r.value = Model().CreateCircle3d(p.sketch, Six(p.sixValues),
                                                              Vec(p.center), p.value)),
            KQ_MODEL_HANDLER(CreateArc3dByCenterPoint,
                             r.value = Model().CreateArc3d(p.sketch, Six(p.sixValues),
                                                           Vec(p.center), p.a, p.b, p.c, p.flag)),
            KQ_MODEL_HANDLER(CreateArc3dByCenterPointEx,
                             r.value =
                                 Model().CreateArc3dEx(p.sketch, Six(p.sixValues), Vec(p.center),
                                                       Vec(p.point), p.value, p.flag)),
            KQ_MODEL_HANDLER(CreateArc3dBy3Points,
                             r.value = Model().CreateArc3dBy3Points(
                                 p.sketch, Six(p.sixValues), Vec(p.firstPoint), Vec(p.secondPoint),
                                 Vec(p.thirdPoint))),
            KQ_MODEL_HANDLER(CreateEllipse3dByCenterPointEx,
                             r.value = Model().CreateEllipse3dEx(
                                 p.sketch, Six(p.sixValues), Vec(p.center), Vec(p.point), p.value)),
            KQ_MODEL_HANDLER(
                CreateRectangle3dBy3Points,
                r.value = Model().CreateRectangle3dBy3Points(
                    p.sketch, Vec(p.firstPoint), Vec(p.secondPoint), Vec(p.thirdPoint))),
            KQ_MODEL_HANDLER(
                CreateBSpline3d, const auto points = SplinePoints(p.count, p.points);
                r.value = Model().CreateBSpline3d(p.sketch, p.count, points, p.option, p.flag)),
            KQ_MODEL_HANDLER(EvaluateCurve3d, const auto at = Model().EvaluateCurve3d(p.curve, p.t);
                             r.flag = at.ok;
                             std::copy(at.position.begin(), at.position.end(), r.position)),
            KQ_MODEL_HANDLER(TrimCurve3d,
                             r.flag = Model().TrimCurve3d(p.sketch, p.curve, Vec(p.point))),
    });
}

} // namespace kqclient::glue
