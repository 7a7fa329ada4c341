/*
 * Generates the feature structures' packaging code; each Parse first rewinds the reader to the
 * start.
 */
#include "KQWebKernelServer/classes/KQDataProcessorFeatures.h"

#include "protocol/KQPackaging.h"

KQ_FEATURES_STRUCTURES(KQ_FIXED_DEFINE, KQ_WRITER_DEFINE)
