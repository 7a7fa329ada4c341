// Requests and results of starting and stopping a user's modeling on a channel.
#pragma once

#include "KQWebKernelServer/classes/KQDataProcessor.h"

// Each structure of the group once: (Name, side, fields or items). Both requests are the
// header and the call's third argument, forwarded unchanged (16 bytes); both results are
// flag results.
#define KQ_MODELER_STRUCTURES(FIXED, WRITER)                                                       \
    FIXED(StartModeler, params, 16, KQ_ONE_INT_FIELDS)                                             \
    FIXED(StartModeler, results, 12, KQ_FLAG_RESULT_FIELDS)                                        \
    FIXED(StopModeler, params, 16, KQ_ONE_INT_FIELDS)                                              \
    FIXED(StopModeler, results, 12, KQ_FLAG_RESULT_FIELDS)

KQ_MODELER_STRUCTURES(KQ_FIXED_STRUCTURE, KQ_WRITER_STRUCTURE)
