// Requests and results of 2D sketch geometry.
#pragma once

#include "KQWebKernelServer/classes/KQDataProcessor.h"

// Lays out the requests that create, evaluate and trim curves in a 2D sketch, nearly all as fixed
// images with explicit offsets. Requests name their sketch at offset 16, and points are three
// doubles even though the sketch is flat. The table pairs each layout with its total size, so a
// changed field list needs its offsets and that size changed together. Here the center ends at 24
// + 24 = 48, and the value brings the image to 56.
#define KQ_CREATECIRCLE2D_FIELDS(F)                                                                \
    F(int64_t, sketch, 16) F(double[3], center, 24) F(double, value, 48)
// The flag at 72 ends at 73, and the 8-byte alignment of the doubles rounds the size up to 80.
#define KQ_CREATEARC2D_FIELDS(F)                                                                   \
    F(int64_t, sketch, 16)                                                                         \
    F(double[3], center, 24) F(double, a, 48) F(double, b, 56) F(double, c, 64) F(bool, flag, 72)
// A second point takes the 24 bytes that a, b and c have in the plain arc, which moves the flag to
// 80 and the padded size to 88.
#define KQ_CREATEARC2DEX_FIELDS(F)                                                                 \
    F(int64_t, sketch, 16)                                                                         \
    F(double[3], center, 24) F(double[3], point, 48) F(double, value, 72) F(bool, flag, 80)
// These are the plain arc's offsets without the flag, so the image ends at 72 with no tail
// padding.
#define KQ_CREATEELLIPSE2D_FIELDS(F)                                                               \
    F(int64_t, sketch, 16)                                                                         \
    F(double[3], center, 24) F(double, a, 48) F(double, b, 56) F(double, c, 64)
// The value at 72 ends the image at 80; there is no flag, unlike in the arc with the same leading
// fields.
#define KQ_CREATEELLIPSE2DEX_FIELDS(F)                                                             \
    F(int64_t, sketch, 16) F(double[3], center, 24) F(double[3], point, 48) F(double, value, 72)
// A curve is named together with its sketch here, whereas the 3D request carries the curve alone.
#define KQ_EVALUATECURVE2D_FIELDS(F) F(int64_t, sketch, 16) F(int64_t, curve, 24) F(double, t, 32)
// Result fields start at 8, not at 16 as in the requests. Seven padding bytes follow the flag,
// then two doubles fill 16 to 32 and three fill 32 to 56.
#define KQ_EVALUATECURVE2D_RESULT_FIELDS(F)                                                        \
    F(bool, flag, 8) F(double[2], position2d, 16) F(double[3], position3d, 32)

// Line and two-point rectangle share one request layout, as do the arc and rectangle by three
// points, so only the structure's name tells them apart. The B-spline request is the one WRITER
// entry. The shared point, B-spline and trim layouts also serve the 3D table.
#define KQ_SKETCH2D_STRUCTURES(FIXED, WRITER)                                                      \
    FIXED(CreatePoint2d, params, 48, KQ_SKETCH_POINT_FIELDS)                                       \
    FIXED(CreatePoint2d, results, 16, KQ_VALUE_RESULT_FIELDS)                                      \
    FIXED(CreateLine2d, params, 72, KQ_SKETCH_TWO_POINTS_FIELDS)                                   \
    FIXED(CreateLine2d, results, 16, KQ_VALUE_RESULT_FIELDS)                                       \
    FIXED(CreateCircle2dByCenterPoint, params, 56, KQ_CREATECIRCLE2D_FIELDS)                       \
    FIXED(CreateCircle2dByCenterPoint, results, 16, KQ_VALUE_RESULT_FIELDS)                        \
    FIXED(CreateArc2dByCenterPoint, params, 80, KQ_CREATEARC2D_FIELDS)                             \
    FIXED(CreateArc2dByCenterPoint, results, 16, KQ_VALUE_RESULT_FIELDS)                           \
    FIXED(CreateArc2dByCenterPointEx, params, 88, KQ_CREATEARC2DEX_FIELDS)                         \
    FIXED(CreateArc2dByCenterPointEx, results, 16, KQ_VALUE_RESULT_FIELDS)                         \
    FIXED(CreateArc2dBy3Points, params, 96, KQ_SKETCH_THREE_POINTS_FIELDS)                         \
    FIXED(CreateArc2dBy3Points, results, 16, KQ_VALUE_RESULT_FIELDS)                               \
    FIXED(CreateEllipse2dByCenterPoint, params, 72, KQ_CREATEELLIPSE2D_FIELDS)                     \
    FIXED(CreateEllipse2dByCenterPoint, results, 16, KQ_VALUE_RESULT_FIELDS)                       \
    FIXED(CreateEllipse2dByCenterPointEx, params, 80, KQ_CREATEELLIPSE2DEX_FIELDS)                 \
    FIXED(CreateEllipse2dByCenterPointEx, results, 16, KQ_VALUE_RESULT_FIELDS)                     \
    FIXED(CreateRectangle2dBy2Points, params, 72, KQ_SKETCH_TWO_POINTS_FIELDS)                     \
    FIXED(CreateRectangle2dBy2Points, results, 16, KQ_VALUE_RESULT_FIELDS)                         \
    FIXED(CreateRectangle2dBy3Points, params, 96, KQ_SKETCH_THREE_POINTS_FIELDS)                   \
    FIXED(CreateRectangle2dBy3Points, results, 16, KQ_VALUE_RESULT_FIELDS)                         \
    WRITER(CreateBSpline2d, params, KQ_BSPLINE_ITEMS)                                              \
    FIXED(CreateBSpline2d, results, 16, KQ_VALUE_RESULT_FIELDS)                                    \
    FIXED(EvaluateCurve2d, params, 40, KQ_EVALUATECURVE2D_FIELDS)                                  \
    FIXED(EvaluateCurve2d, results, 56, KQ_EVALUATECURVE2D_RESULT_FIELDS)                          \
    FIXED(TrimCurve2d, params, 56, KQ_TRIM_CURVE_FIELDS)                                           \
    FIXED(TrimCurve2d, results, 12, KQ_FLAG_RESULT_FIELDS)

// Each entry's first two arguments, its name and side, must stay a unique pair, or the expansion
// would declare the same structure twice.
KQ_SKETCH2D_STRUCTURES(KQ_FIXED_STRUCTURE, KQ_WRITER_STRUCTURE)
