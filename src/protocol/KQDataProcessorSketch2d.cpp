/*
 * Generates the 2D sketch structures' packaging code; a failed writer-based Parse can leave
 * earlier fields already filled.
 */
#include "KQWebKernelServer/classes/KQDataProcessorSketch2d.h"

#include "protocol/KQPackaging.h"

KQ_SKETCH2D_STRUCTURES(KQ_FIXED_DEFINE, KQ_WRITER_DEFINE)
