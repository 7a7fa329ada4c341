/*
 * Defines the processor's copy and move assignment operators out of line.
 */
#include "KQWebKernelServer/KQDataProcessor.h"

KQDataProcessor& KQDataProcessor::operator=(const KQDataProcessor&) = default;

KQDataProcessor& KQDataProcessor::operator=(KQDataProcessor&&) noexcept {
    return *this;
}
