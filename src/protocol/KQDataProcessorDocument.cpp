/*
 * Generates the document structures' packaging code; a writer-based Package returns null once an
 * item fails.
 */
#include "KQWebKernelServer/classes/KQDataProcessorDocument.h"

#include "protocol/KQPackaging.h"

KQ_DOCUMENT_STRUCTURES(KQ_FIXED_DEFINE, KQ_WRITER_DEFINE)
