/*
 * Expands the assembly structure list into constructors, Package and Parse bodies.
 */
#include "KQWebKernelServer/classes/KQDataProcessorAssembly.h"

#include "protocol/KQPackaging.h"

KQ_ASSEMBLY_STRUCTURES(KQ_FIXED_DEFINE, KQ_WRITER_DEFINE)
