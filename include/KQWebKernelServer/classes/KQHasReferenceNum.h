// KQHasReferenceNum: the trait that gives an entity a plain reference count.
#pragma once

#include <cstdint>

#include "KQWebKernelServer/KQExport.h"

// A plain (not atomic) counter, 0 at construction, used by one thread at a time. Reaching
// zero does not destroy the object, and the count may go below zero.
class KQ_EXPORT KQHasReferenceNum {
public:
    KQHasReferenceNum();
    KQHasReferenceNum(const KQHasReferenceNum& other);
    KQHasReferenceNum& operator=(const KQHasReferenceNum& other);
    ~KQHasReferenceNum();

    void AddRef();
    void ReleaseRef();
    int RefNumber() const;

private:
    int32_t refNumber_;
};
