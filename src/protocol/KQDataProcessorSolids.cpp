#include "KQWebKernelServer/KQDataProcessorSolids.h"

#include "protocol/KQPackaging.h"

KQ_FIXED_DEFINE(CreateSolidBox, params, KQ_CREATESOLIDBOX_PARAMS_FIELDS)
KQ_FIXED_DEFINE(CreateSolidBox, results, KQ_VALUE_RESULT_FIELDS)
