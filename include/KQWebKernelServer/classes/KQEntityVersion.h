// KQEntityVersion: a three-part entity version major.middle.minor.
#pragma once

#include <cstdint>

#include "KQWebKernelServer/KQExport.h"

// Three signed 16-bit parts, 0.0.0 at construction. Its only virtual operation is the
// destructor.
//
// The comparisons look at each part on its own and are therefore not an order: Earlier is
// true when any one part is smaller than the other's, Later when any one part is greater.
// So 2.0.0 is both Earlier than 1.5.0 (its middle part is smaller) and Later than 1.5.0 (its
// major part is greater).
class KQ_EXPORT KQEntityVersion {
public:
    KQEntityVersion();
    KQEntityVersion(int16_t majorPart, int16_t middlePart, int16_t minorPart);
    KQEntityVersion(const KQEntityVersion& other);
    KQEntityVersion& operator=(const KQEntityVersion& other);
    virtual ~KQEntityVersion();

    short MajorVersion() const;
    short MiddleVersion() const;
    short MinorVersion() const;

    // Adds one to the minor part, carrying into middle and major when a part is at 32767.
    // When all three parts are 32767 the answer is false and the version is left at
    // 32767.0.0: minor and middle are reset although nothing could be carried.
    bool Increase();

    // True when at least one part is smaller than the same part of other.
    bool Earlier(const KQEntityVersion& other) const;
    // True when at least one part is greater than the same part of other.
    bool Later(const KQEntityVersion& other) const;
    // True when all three parts are equal.
    bool Equal(const KQEntityVersion& other) const;

    bool operator<(const KQEntityVersion& other) const;
    bool operator>(const KQEntityVersion& other) const;
    bool operator==(const KQEntityVersion& other) const;

private:
    int16_t major_;
    int16_t middle_;
    int16_t minor_;
};
