#include "KQWebKernelServer/classes/KQHasVersion.h"

// A new entity starts one step above 0.0.0, so that 0.0.0 never names a real version.
KQHasVersion::KQHasVersion() {
    version_.Increase();
}
KQHasVersion::KQHasVersion(const KQHasVersion& other) = default;
KQHasVersion& KQHasVersion::operator=(const KQHasVersion& other) = default;
KQHasVersion::~KQHasVersion() = default;

const KQEntityVersion& KQHasVersion::Version() const {
    return version_;
}
bool KQHasVersion::IncreaseVersion() {
    return version_.Increase();
}
