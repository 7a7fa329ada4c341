// KQMaterial: the nine values of a material, with their defaults and validity rule.
#pragma once

#include "KQWebKernelServer/KQExport.h"

// A plain record of nine 64-bit values, value 1 to value 9 in this order. A default material
// holds 0.7529, 0.7529, 0.7529, 1.0, 0.0, 0.0, 1.0, 0.5, 0.4. Copying copies the nine values.
class KQ_EXPORT KQMaterial {
public:
    static constexpr int kValueCount = 9;

    KQMaterial();

    // True when every value is greater than or equal to 0.0: a negative value or a
    // not-a-number value makes the material invalid, negative zero does not.
    bool IsVaid() const;

    // Copies the nine values, in order, into out[0] ... out[8]; the caller provides at least
    // nine doubles. A null pointer is ignored.
    void Get(double* out) const;
    // Copies in[0] ... in[8], in order, into the nine values; the caller provides at least
    // nine doubles. A null pointer leaves the material unchanged.
    void Set(double* in);

    // Value by value with the modeling length tolerance (zPcbGeoAccuracy::EqualLengths), not
    // exact equality; a not-a-number value is equal to nothing.
    bool operator==(const KQMaterial& other) const;
    bool operator!=(const KQMaterial& other) const;

    // Value 1 to value 9.
    double values[kValueCount];
};
