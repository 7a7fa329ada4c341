/*
 * Owns a list of attributes, kept in the order they were added and looked up by name with a linear
 * search. Adding takes ownership from the caller, while lookups and listings lend out pointers
 * that stay valid only as long as the attribute is in the list. Copies are deep.
 */
#include "KQWebKernelServer/classes/KQHasAttribute.h"

#include <algorithm>
#include <utility>

namespace {
// Names are compared byte for byte; an empty name matches nothing.
bool NameIs(const KQAttribute& attribute, const std::string& name) {
    return !name.empty() && attribute.Name() == name;
}
} // namespace

KQHasAttribute::KQHasAttribute() = default;

KQHasAttribute::KQHasAttribute(const KQHasAttribute& other) {
    attributes_.reserve(other.attributes_.size());
    for (const auto& attribute : other.attributes_) {
        attributes_.push_back(std::make_unique<KQAttribute>(attribute.get()));
    }
}

KQHasAttribute::KQHasAttribute(KQHasAttribute&& other) noexcept
    : attributes_(std::move(other.attributes_)) {
    other.attributes_.clear();
}

KQHasAttribute& KQHasAttribute::operator=(const KQHasAttribute& other) {
    if (this != &other) {
        // The copy is completed first, so an allocation that fails leaves the present attributes
        // untouched.
        KQHasAttribute copy(other);
        *this = std::move(copy);
    }
    return *this;
}

KQHasAttribute& KQHasAttribute::operator=(KQHasAttribute&& other) noexcept {
    if (this != &other) {
        attributes_.swap(other.attributes_);
        // After the swap the source holds this object's old attributes; clearing it destroys them
        // now.
        other.attributes_.clear();
    }
    return *this;
}

KQHasAttribute::~KQHasAttribute() {
    for (auto& attribute : attributes_) {
        attribute.reset();
    }
}

const KQAttribute* KQHasAttribute::GetAttribute(const std::string& name) const {
    for (const auto& attribute : attributes_) {
        if (NameIs(*attribute, name)) {
            return attribute.get();
        }
    }
    return nullptr;
}

// On success the caller's pointer becomes null; on refusal it is unchanged and the caller still
// owns the attribute.
bool KQHasAttribute::AddAttribute(KQAttribute*& attribute) {
    if (attribute == nullptr || GetAttribute(attribute->Name()) != nullptr) {
        return false;
    }
    // The name test cannot catch an unnamed attribute, as an empty name matches nothing. Without
    // this test, adding the same one twice would give it two owners and delete it twice.
    const bool held = std::any_of(attributes_.begin(), attributes_.end(),
                                  [&](const auto& a) { return a.get() == attribute; });
    if (held) {
        return false;
    }
    // Room is made before ownership moves, so a failing allocation leaves the attribute with
    // the caller. The room grows geometrically to keep adding in constant time.
    if (attributes_.size() == attributes_.capacity()) {
        attributes_.reserve(std::max<size_t>(8, 2 * attributes_.size()));
    }
    attributes_.emplace_back(attribute);
    attribute = nullptr;
    return true;
}

// A name that is not found counts as success, as does any name on an empty list. Only an empty
// name on a non-empty list fails.
bool KQHasAttribute::RemoveAttribute(const std::string& name) {
    if (attributes_.empty()) {
        return true;
    }
    if (name.empty()) {
        return false;
    }
    auto found = std::find_if(attributes_.begin(), attributes_.end(),
                              [&](const auto& a) { return NameIs(*a, name); });
    if (found != attributes_.end()) {
        attributes_.erase(found);
    }
    return true;
}

std::vector<const KQAttribute*> KQHasAttribute::Attributes() const {
    std::vector<const KQAttribute*> list;
    list.reserve(attributes_.size());
    for (const auto& attribute : attributes_) {
        list.push_back(attribute.get());
    }
    return list;
}
