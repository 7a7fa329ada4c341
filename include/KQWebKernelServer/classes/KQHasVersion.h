// KQHasVersion: the trait that gives an entity a version that grows with its changes.
#pragma once

#include "KQWebKernelServer/KQExport.h"
#include "KQWebKernelServer/classes/KQEntityVersion.h"

// A new object holds version 0.0.1. Copying and moving copy the three parts.
class KQ_EXPORT KQHasVersion {
public:
    KQHasVersion();
    KQHasVersion(const KQHasVersion& other);
    KQHasVersion& operator=(const KQHasVersion& other);
    ~KQHasVersion();

    const KQEntityVersion& Version() const;
    // The version's Increase: false only when all three parts were 32767.
    bool IncreaseVersion();

private:
    KQEntityVersion version_;
};
