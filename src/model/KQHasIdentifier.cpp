/*
 * Stores the integer identifier given at construction and hands it out; copying an object copies
 * its identifier too.
 */
#include "KQWebKernelServer/classes/KQHasIdentifier.h"

KQHasIdentifier::KQHasIdentifier(int32_t identifier) : identifier_(identifier) {}
KQHasIdentifier::KQHasIdentifier(const KQHasIdentifier& other) = default;
KQHasIdentifier& KQHasIdentifier::operator=(const KQHasIdentifier& other) = default;
KQHasIdentifier::~KQHasIdentifier() = default;

int KQHasIdentifier::Identifier() const {
    return identifier_;
}
