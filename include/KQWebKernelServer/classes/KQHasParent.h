// KQHasParent: the trait of an entity that has a place under a parent.
#pragma once

#include "KQWebKernelServer/KQExport.h"

// An abstract trait without fields. Its one operation is pure, so every entity that takes the
// trait says itself whether it is placed under a parent. There is no virtual destructor; the
// destructor is protected so that no one deletes a derived object through this trait.
class KQ_EXPORT KQHasParent {
public:
    KQHasParent();
    KQHasParent(const KQHasParent& other);
    KQHasParent& operator=(const KQHasParent& other);

    // True when the entity is placed under a parent.
    virtual bool HasParent() const = 0;

protected:
    ~KQHasParent();
};
