/*
 * Generates the modeler structures' packaging code; each constructor presets the structure's own
 * API code.
 */
#include "KQWebKernelServer/classes/KQDataProcessorModeler.h"

#include "protocol/KQPackaging.h"

KQ_MODELER_STRUCTURES(KQ_FIXED_DEFINE, KQ_WRITER_DEFINE)
