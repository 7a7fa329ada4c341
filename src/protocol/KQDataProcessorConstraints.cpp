/*
 * Generates the constraint structures' packaging code; fixed-size ones travel as raw memory
 * images.
 */
#include "KQWebKernelServer/classes/KQDataProcessorConstraints.h"

#include "protocol/KQPackaging.h"

KQ_CONSTRAINTS_STRUCTURES(KQ_FIXED_DEFINE, KQ_WRITER_DEFINE)
