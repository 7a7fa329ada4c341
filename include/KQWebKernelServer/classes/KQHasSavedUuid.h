// KQHasSavedUuid: the trait that gives an entity the identifier it was saved under.
#pragma once

#include <cstdint>

#include "KQWebKernelServer/KQExport.h"

// A 64-bit saved identifier, 0 at construction. Copying and moving copy it.
class KQ_EXPORT KQHasSavedUuid {
public:
    KQHasSavedUuid();
    KQHasSavedUuid(const KQHasSavedUuid& other);
    KQHasSavedUuid& operator=(const KQHasSavedUuid& other);
    ~KQHasSavedUuid();

    int64_t SavedUuid() const;
    void SetSavedUuid(int64_t uuid);

private:
    int64_t savedUuid_;
};
