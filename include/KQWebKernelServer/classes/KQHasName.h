// KQHasName: the trait that gives an entity one owned name.
#pragma once

#include <string>

#include "KQWebKernelServer/KQExport.h"

// An entity that carries a name. The name is an owned narrow text, empty at construction.
//
// Copying copies the text, so two objects never share one name; moving takes the text over
// and leaves the source with an empty name.
class KQ_EXPORT KQHasName {
public:
    KQHasName();
    KQHasName(const KQHasName& other);
    KQHasName(KQHasName&& other) noexcept;
    KQHasName& operator=(const KQHasName& other);
    KQHasName& operator=(KQHasName&& other) noexcept;

    // Virtual operations in this order: destructor, Name, SetName.
    virtual ~KQHasName();
    // A copy of the name.
    virtual std::string Name() const;
    // Replaces the name; always true, also when the new name equals the old one.
    virtual bool SetName(const std::string& name);

private:
    std::string name_;
};
