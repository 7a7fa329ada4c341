#include "KQWebKernelServer/classes/KQParentOfHasIdentifier.h"

#include <limits>

KQParentOfHasIdentifier::KQParentOfHasIdentifier() : lastIdentifier_(0) {}
KQParentOfHasIdentifier::KQParentOfHasIdentifier(const KQParentOfHasIdentifier& other) = default;
KQParentOfHasIdentifier&
KQParentOfHasIdentifier::operator=(const KQParentOfHasIdentifier& other) = default;
KQParentOfHasIdentifier::~KQParentOfHasIdentifier() = default;

int KQParentOfHasIdentifier::Require_a_identifier() {
    // Wrapping past the largest value would hand out identifiers that are already in use.
    if (lastIdentifier_ == std::numeric_limits<int32_t>::max()) {
        return 0;
    }
    return ++lastIdentifier_;
}
