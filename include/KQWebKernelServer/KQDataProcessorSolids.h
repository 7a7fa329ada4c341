// Requests and results of solid primitives, extrusions and patterns.
#pragma once

#include "KQWebKernelServer/KQDataProcessor.h"

// A box: four points of three doubles after the header and its padding (112 bytes).
#define KQ_CREATESOLIDBOX_PARAMS_FIELDS(F)                                                         \
    F(double[3], point) F(double[3], secondPoint) F(double[3], thirdPoint) F(double[3], fourthPoint)

KQ_FIXED_STRUCTURE(CreateSolidBox, params, KQ_CREATESOLIDBOX_PARAMS_FIELDS)
KQ_FIXED_STRUCTURE(CreateSolidBox, results, KQ_VALUE_RESULT_FIELDS)

KQ_CHECK_SIZE(CreateSolidBox_params, 112);
KQ_CHECK_OFFSET(CreateSolidBox_params, point, 16);
KQ_CHECK_OFFSET(CreateSolidBox_params, secondPoint, 40);
KQ_CHECK_OFFSET(CreateSolidBox_params, thirdPoint, 64);
KQ_CHECK_OFFSET(CreateSolidBox_params, fourthPoint, 88);
KQ_CHECK_VALUE_RESULT(CreateSolidBox_results);
