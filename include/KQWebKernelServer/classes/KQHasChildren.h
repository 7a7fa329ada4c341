// KQHasChildren: the trait of an entity that holds children.
#pragma once

#include "KQWebKernelServer/KQExport.h"

// An abstract trait without fields. Its one operation is pure, so every entity that takes the
// trait says itself how many children it holds. There is no virtual destructor; the
// destructor is protected so that no one deletes a derived object through this trait.
class KQ_EXPORT KQHasChildren {
public:
    KQHasChildren();
    KQHasChildren(const KQHasChildren& other);
    KQHasChildren& operator=(const KQHasChildren& other);

    // The number of children the entity holds.
    virtual int ChildCount() const = 0;

protected:
    ~KQHasChildren();
};
