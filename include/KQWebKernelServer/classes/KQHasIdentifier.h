// KQHasIdentifier: the trait of an entity that carries an identifier handed out by its parent.
#pragma once

#include <cstdint>

#include "KQWebKernelServer/KQExport.h"

// The identifier is given at construction (usually from KQParentOfHasIdentifier); there is
// no default constructor. Copying and moving copy the identifier.
class KQ_EXPORT KQHasIdentifier {
public:
    explicit KQHasIdentifier(int32_t identifier);
    KQHasIdentifier(const KQHasIdentifier& other);
    KQHasIdentifier& operator=(const KQHasIdentifier& other);
    ~KQHasIdentifier();

    int Identifier() const;

private:
    int32_t identifier_;
};
