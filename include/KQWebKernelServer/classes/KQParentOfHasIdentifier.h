// KQParentOfHasIdentifier: the trait of a parent that hands out identifiers to its children.
#pragma once

#include <cstdint>

#include "KQWebKernelServer/KQExport.h"

// Hands out 1, 2, 3, ... in that order; an identifier is never taken back or reused.
// Copying and moving copy the last identifier handed out.
class KQ_EXPORT KQParentOfHasIdentifier {
public:
    KQParentOfHasIdentifier();
    KQParentOfHasIdentifier(const KQParentOfHasIdentifier& other);
    KQParentOfHasIdentifier& operator=(const KQParentOfHasIdentifier& other);
    ~KQParentOfHasIdentifier();

    // The next identifier. Once the largest 32-bit value has been handed out there is no
    // identifier left that was never used, so the answer is then 0 (never a valid identifier)
    // on every further call.
    int Require_a_identifier();

protected:
    // The last identifier handed out, 0 while none has been.
    int32_t lastIdentifier_;
};
