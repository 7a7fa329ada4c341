/*
 * Generates the solids structures' packaging code from their shared list.
 */
#include "KQWebKernelServer/classes/KQDataProcessorSolids.h"

#include "protocol/KQPackaging.h"

// Must stay at global scope, since KQ_WRITER_DEFINE opens namespace kqpack::items.
KQ_SOLIDS_STRUCTURES(KQ_FIXED_DEFINE, KQ_WRITER_DEFINE)
