/*
 * Holds a name and hands it out as a copy, so callers keep no reference into the object.
 */
#include "KQWebKernelServer/classes/KQHasName.h"

#include <utility>

KQHasName::KQHasName() = default;
KQHasName::KQHasName(const KQHasName& other) = default;
// A moved-from string has an unspecified value; the clear makes the source reliably unnamed.
KQHasName::KQHasName(KQHasName&& other) noexcept : name_(std::move(other.name_)) {
    other.name_.clear();
}
KQHasName& KQHasName::operator=(const KQHasName& other) = default;
KQHasName& KQHasName::operator=(KQHasName&& other) noexcept {
    if (this != &other) {
        name_ = std::move(other.name_);
        other.name_.clear();
    }
    return *this;
}
KQHasName::~KQHasName() = default;

std::string KQHasName::Name() const {
    return name_;
}

bool KQHasName::SetName(const std::string& name) {
    name_ = name;
    return true;
}
