// Requests and results of starting and stopping a user's modeling on a channel.
#pragma once

#include "KQWebKernelServer/KQDataProcessor.h"

// Both requests are the header and the call's third argument, forwarded unchanged (16
// bytes); both results are flag results.
#define KQ_MODELER_PARAMS_FIELDS(F) F(int32_t, value)

KQ_FIXED_STRUCTURE(StartModeler, params, KQ_MODELER_PARAMS_FIELDS)
KQ_FIXED_STRUCTURE(StartModeler, results, KQ_FLAG_RESULT_FIELDS)
KQ_FIXED_STRUCTURE(StopModeler, params, KQ_MODELER_PARAMS_FIELDS)
KQ_FIXED_STRUCTURE(StopModeler, results, KQ_FLAG_RESULT_FIELDS)

KQ_CHECK_SIZE(StartModeler_params, 16);
KQ_CHECK_OFFSET(StartModeler_params, userId, 8);
KQ_CHECK_OFFSET(StartModeler_params, value, 12);
KQ_CHECK_SIZE(StopModeler_params, 16);
KQ_CHECK_OFFSET(StopModeler_params, value, 12);
KQ_CHECK_FLAG_RESULT(StartModeler_results);
KQ_CHECK_FLAG_RESULT(StopModeler_results);
