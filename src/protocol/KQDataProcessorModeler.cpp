#include "KQWebKernelServer/KQDataProcessorModeler.h"

#include "protocol/KQPackaging.h"

KQ_FIXED_DEFINE(StartModeler, params, KQ_MODELER_PARAMS_FIELDS)
KQ_FIXED_DEFINE(StartModeler, results, KQ_FLAG_RESULT_FIELDS)
KQ_FIXED_DEFINE(StopModeler, params, KQ_MODELER_PARAMS_FIELDS)
KQ_FIXED_DEFINE(StopModeler, results, KQ_FLAG_RESULT_FIELDS)
