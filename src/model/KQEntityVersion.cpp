/*
 * Keeps a version of three 16-bit parts and steps it upwards like a counter, with the minor part
 * moving fastest. The comparison operators pass to the named methods, so a change to one of those
 * changes its operator too.
 */
#include "KQWebKernelServer/classes/KQEntityVersion.h"

#include <limits>

namespace {
constexpr int16_t kPartLimit = std::numeric_limits<int16_t>::max();
} // namespace

KQEntityVersion::KQEntityVersion() : major_(0), middle_(0), minor_(0) {}
KQEntityVersion::KQEntityVersion(int16_t majorPart, int16_t middlePart, int16_t minorPart)
    : major_(majorPart), middle_(middlePart), minor_(minorPart) {}
KQEntityVersion::KQEntityVersion(const KQEntityVersion& other) = default;
KQEntityVersion& KQEntityVersion::operator=(const KQEntityVersion& other) = default;
KQEntityVersion::~KQEntityVersion() = default;

short KQEntityVersion::MajorVersion() const {
    return major_;
}
short KQEntityVersion::MiddleVersion() const {
    return middle_;
}
short KQEntityVersion::MinorVersion() const {
    return minor_;
}

bool KQEntityVersion::Increase() {
    if (minor_ < kPartLimit) {
        ++minor_;
        return true;
    }
    minor_ = 0;
    if (middle_ < kPartLimit) {
        ++middle_;
        return true;
    }
    middle_ = 0;
    if (major_ < kPartLimit) {
        ++major_;
        return true;
    }
    return false;
}

bool KQEntityVersion::Earlier(const KQEntityVersion& other) const {
    return major_ < other.major_ || middle_ < other.middle_ || minor_ < other.minor_;
}

bool KQEntityVersion::Later(const KQEntityVersion& other) const {
    return major_ > other.major_ || middle_ > other.middle_ || minor_ > other.minor_;
}

bool KQEntityVersion::Equal(const KQEntityVersion& other) const {
    return major_ == other.major_ && middle_ == other.middle_ && minor_ == other.minor_;
}

bool KQEntityVersion::operator<(const KQEntityVersion& other) const {
    return Earlier(other);
}
bool KQEntityVersion::operator>(const KQEntityVersion& other) const {
    return Later(other);
}
bool KQEntityVersion::operator==(const KQEntityVersion& other) const {
    return Equal(other);
}
