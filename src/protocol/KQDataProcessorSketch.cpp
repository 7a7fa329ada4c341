/*
 * Generates the sketch structures' packaging code; a fixed-size Parse requires a body of exactly
 * sizeof the structure.
 */
#include "KQWebKernelServer/classes/KQDataProcessorSketch.h"

#include "protocol/KQPackaging.h"

KQ_SKETCH_STRUCTURES(KQ_FIXED_DEFINE, KQ_WRITER_DEFINE)
