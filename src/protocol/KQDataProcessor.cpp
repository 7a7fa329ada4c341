#include "KQWebKernelServer/KQDataProcessor.h"

KQDataProcessor& KQDataProcessor::operator=(const KQDataProcessor&) {
    return *this;
}

KQDataProcessor& KQDataProcessor::operator=(KQDataProcessor&&) noexcept {
    return *this;
}
