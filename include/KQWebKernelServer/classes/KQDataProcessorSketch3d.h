// Requests and results of 3D sketch geometry.
#pragma once

#include "KQWebKernelServer/classes/KQDataProcessor.h"

// Curves in space carry six values (the sketch's frame) after the sketch number.
#define KQ_CREATECIRCLE3D_FIELDS(F)                                                                \
    F(int64_t, sketch, 16) F(double[6], sixValues, 24) F(double[3], center, 72) F(double, value, 96)
// The six doubles take 24 to 72 and push the rest 48 bytes beyond the 2D arc: the center moves
// from 24 to 72, the flag from 72 to 120, and the padded size from 80 to 128.
#define KQ_CREATEARC3D_FIELDS(F)                                                                   \
    F(int64_t, sketch, 16)                                                                         \
    F(double[6], sixValues, 24)                                                                    \
    F(double[3], center, 72) F(double, a, 96) F(double, b, 104) F(double, c, 112) F(bool, flag, 120)
// The point ends at 120 and the value at 128. The flag then takes one byte, and tail padding
// brings the image to 136, which is the 88 bytes of the 2D form plus 48.
#define KQ_CREATEARC3DEX_FIELDS(F)                                                                 \
    F(int64_t, sketch, 16)                                                                         \
    F(double[6], sixValues, 24)                                                                    \
    F(double[3], center, 72) F(double[3], point, 96) F(double, value, 120) F(bool, flag, 128)
// Three points of 24 bytes after the six values end at 72 + 72 = 144. The three-point rectangle
// below has no six values and uses the shared 96-byte layout, so the two requests can't be
// exchanged.
#define KQ_CREATEARC3DBY3POINTS_FIELDS(F)                                                          \
    F(int64_t, sketch, 16)                                                                         \
    F(double[6], sixValues, 24)                                                                    \
    F(double[3], firstPoint, 72) F(double[3], secondPoint, 96) F(double[3], thirdPoint, 120)
// The fields match the arc with a second point up to the value, but there is no flag, so the image
// ends at 128 without tail padding.
#define KQ_CREATEELLIPSE3DEX_FIELDS(F)                                                             \
    F(int64_t, sketch, 16)                                                                         \
    F(double[6], sixValues, 24)                                                                    \
    F(double[3], center, 72) F(double[3], point, 96) F(double, value, 120)
// The curve sits at 16, where the 2D request has its sketch number. Code that handles both must
// not treat one request as the other.
#define KQ_EVALUATECURVE3D_FIELDS(F) F(int64_t, curve, 16) F(double, t, 24)
// The position starts at 16 because doubles need 8-byte alignment after the one-byte flag, and it
// ends at 16 + 24 = 40.
#define KQ_EVALUATECURVE3D_RESULT_FIELDS(F) F(bool, flag, 8) F(double[3], position, 16)

// BeginSketch3d sends no fields, so its 12 bytes are the bare request header. That length is why
// the int64 fields of the other requests start at 16, after 4 bytes of padding. Point, line,
// rectangle, B-spline and trimming reuse layouts of the 2D table; a change to one of those shared
// lists needs the sizes in both tables adjusted.
#define KQ_SKETCH3D_STRUCTURES(FIXED, WRITER)                                                      \
    FIXED(BeginSketch3d, params, 12, KQ_NO_FIELDS)                                                 \
    FIXED(BeginSketch3d, results, 24, KQ_SKETCH_RESULT_FIELDS)                                     \
    FIXED(CreatePoint3d, params, 48, KQ_SKETCH_POINT_FIELDS)                                       \
    FIXED(CreatePoint3d, results, 16, KQ_VALUE_RESULT_FIELDS)                                      \
    FIXED(CreateLine3d, params, 72, KQ_SKETCH_TWO_POINTS_FIELDS)                                   \
    FIXED(CreateLine3d, results, 16, KQ_VALUE_RESULT_FIELDS)                                       \
    FIXED(CreateCircle3dByCenterPoint, params, 104, KQ_CREATECIRCLE3D_FIELDS)                      \
    FIXED(CreateCircle3dByCenterPoint, results, 16, KQ_VALUE_RESULT_FIELDS)                        \
    FIXED(CreateArc3dByCenterPoint, params, 128, KQ_CREATEARC3D_FIELDS)                            \
    FIXED(CreateArc3dByCenterPoint, results, 16, KQ_VALUE_RESULT_FIELDS)                           \
    FIXED(CreateArc3dByCenterPointEx, params, 136, KQ_CREATEARC3DEX_FIELDS)                        \
    FIXED(CreateArc3dByCenterPointEx, results, 16, KQ_VALUE_RESULT_FIELDS)                         \
    FIXED(CreateArc3dBy3Points, params, 144, KQ_CREATEARC3DBY3POINTS_FIELDS)                       \
    FIXED(CreateArc3dBy3Points, results, 16, KQ_VALUE_RESULT_FIELDS)                               \
    FIXED(CreateEllipse3dByCenterPointEx, params, 128, KQ_CREATEELLIPSE3DEX_FIELDS)                \
    FIXED(CreateEllipse3dByCenterPointEx, results, 16, KQ_VALUE_RESULT_FIELDS)                     \
    FIXED(CreateRectangle3dBy3Points, params, 96, KQ_SKETCH_THREE_POINTS_FIELDS)                   \
    FIXED(CreateRectangle3dBy3Points, results, 16, KQ_VALUE_RESULT_FIELDS)                         \
    WRITER(CreateBSpline3d, params, KQ_BSPLINE_ITEMS)                                              \
    FIXED(CreateBSpline3d, results, 16, KQ_VALUE_RESULT_FIELDS)                                    \
    FIXED(EvaluateCurve3d, params, 32, KQ_EVALUATECURVE3D_FIELDS)                                  \
    FIXED(EvaluateCurve3d, results, 40, KQ_EVALUATECURVE3D_RESULT_FIELDS)                          \
    FIXED(TrimCurve3d, params, 56, KQ_TRIM_CURVE_FIELDS)                                           \
    FIXED(TrimCurve3d, results, 12, KQ_FLAG_RESULT_FIELDS)

// FIXED and WRITER receive macro names here, and the table calls them once per entry with that
// entry's arguments.
KQ_SKETCH3D_STRUCTURES(KQ_FIXED_STRUCTURE, KQ_WRITER_STRUCTURE)
