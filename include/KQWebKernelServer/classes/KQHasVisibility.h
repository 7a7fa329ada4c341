// KQHasVisibility: the trait that gives an entity a visible flag.
#pragma once

#include "KQWebKernelServer/KQExport.h"

// An entity that can be shown or hidden; visible at construction.
//
// The class has virtual operations but no virtual destructor; the destructor is protected so
// that no one deletes a derived object through a KQHasVisibility pointer.
class KQ_EXPORT KQHasVisibility {
public:
    KQHasVisibility();
    KQHasVisibility(const KQHasVisibility& other);
    KQHasVisibility& operator=(const KQHasVisibility& other);

    // Virtual operations in this order: Visible, SetVisible.
    virtual bool Visible() const;
    // Stores the flag; always true.
    virtual bool SetVisible(bool visible);

protected:
    ~KQHasVisibility();

private:
    bool visible_;
};
