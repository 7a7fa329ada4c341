/*
 * Generates the 3D sketch structures' packaging code; for writer-based ones, item list order is
 * the byte order.
 */
#include "KQWebKernelServer/classes/KQDataProcessorSketch3d.h"

#include "protocol/KQPackaging.h"

KQ_SKETCH3D_STRUCTURES(KQ_FIXED_DEFINE, KQ_WRITER_DEFINE)
