// KQHasAttribute: the trait that lets an entity own a set of attributes with unique names.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "KQWebKernelServer/KQExport.h"
#include "KQWebKernelServer/classes/KQAttribute.h"

// An ordered list of owned attributes, in the order in which they were added. No two held
// attributes have the same non-empty name; names are compared byte for byte, so letter case
// matters. An empty name is never found, so any number of unnamed attributes may be held.
//
// Copying copies deeply, attribute by attribute, through KQAttribute's construction from a
// pointer (an attribute of a class derived from KQAttribute is copied as a KQAttribute).
// Moving takes the attributes over and leaves the source empty.
class KQ_EXPORT KQHasAttribute {
public:
    KQHasAttribute();
    KQHasAttribute(const KQHasAttribute& other);
    KQHasAttribute(KQHasAttribute&& other) noexcept;
    KQHasAttribute& operator=(const KQHasAttribute& other);
    KQHasAttribute& operator=(KQHasAttribute&& other) noexcept;
    // Destroys every held attribute, in list order.
    virtual ~KQHasAttribute();

    // The attribute with that name, or null (always null for an empty name).
    const KQAttribute* GetAttribute(const std::string& name) const;
    // Takes over the attribute and sets the caller's pointer to null. Refuses with false, the
    // caller keeping the attribute and its pointer, when the pointer is null, when an
    // attribute of the same non-empty name is held, or when this very attribute is held
    // already (it would otherwise be owned twice).
    bool AddAttribute(KQAttribute*& attribute);
    // Destroys the first attribute with that name. False only for an empty name asked of a
    // non-empty container; a name that is not held is not a failure.
    bool RemoveAttribute(const std::string& name);
    // Read-only pointers to all attributes in list order; the container keeps ownership and
    // the pointers stay valid until the attribute is removed or the container is destroyed.
    std::vector<const KQAttribute*> Attributes() const;

private:
    std::vector<std::unique_ptr<KQAttribute>> attributes_;
};
