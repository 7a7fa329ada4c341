/*
 * Holds a material as a flat array of kValueCount doubles, copied in and out whole.
 */
#include "KQWebKernelServer/classes/KQMaterial.h"

#include <algorithm>

#include "platform/zPCommonBase.h"

KQMaterial::KQMaterial() : values{0.7529, 0.7529, 0.7529, 1.0, 0.0, 0.0, 1.0, 0.5, 0.4} {}

// Sets no upper bound: 0.0 and large values pass, -0.1 fails.
bool KQMaterial::IsVaid() const {
    // Written as "not (v >= 0)" so that a not-a-number value fails as well.
    return std::none_of(values, values + kValueCount, [](double v) { return !(v >= 0.0); });
}

void KQMaterial::Get(double* const out) const {
    if (out != nullptr) {
        std::copy(values, values + kValueCount, out);
    }
}

// Stores the values unchecked, so IsVaid must be asked separately; a null pointer changes nothing.
void KQMaterial::Set(double* const in) {
    if (in != nullptr) {
        std::copy(in, in + kValueCount, values);
    }
}

// Compares element by element through EqualLengths instead of the built-in equality.
bool KQMaterial::operator==(const KQMaterial& other) const {
    return std::equal(values, values + kValueCount, other.values, zPcbGeoAccuracy::EqualLengths);
}

bool KQMaterial::operator!=(const KQMaterial& other) const {
    return !(*this == other);
}
