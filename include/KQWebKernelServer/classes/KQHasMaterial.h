// KQHasMaterial: the trait that lets an entity own at most one texture and one material.
#pragma once

#include <memory>

#include "KQWebKernelServer/KQExport.h"
#include "KQWebKernelServer/classes/KQMaterial.h"
#include "KQWebKernelServer/classes/KQTexture.h"

// Holds its own copy of a texture and of a material, each or both possibly absent (both are
// absent at construction). Neither is validated: an invalid material is stored as given.
//
// Copying copies the held texture and material, so no two owners ever share one; moving
// takes them over and leaves the source with neither.
class KQ_EXPORT KQHasMaterial {
public:
    KQHasMaterial();
    KQHasMaterial(const KQHasMaterial& other);
    KQHasMaterial(KQHasMaterial&& other) noexcept;
    KQHasMaterial& operator=(const KQHasMaterial& other);
    KQHasMaterial& operator=(KQHasMaterial&& other) noexcept;

    // Virtual operations in this order: destructor, Texture, SetTexture, Material,
    // SetMaterial.
    virtual ~KQHasMaterial();
    // The held texture, or null. Valid until the next SetTexture or the owner's end.
    virtual const KQTexture* Texture() const;
    // Stores a new copy in place of the texture held so far; always true. The copy is made
    // before the old texture goes, so the pointer from Texture may be passed back.
    virtual bool SetTexture(const KQTexture& texture);
    // The held material, or null. Valid until the next SetMaterial or the owner's end.
    virtual const KQMaterial* Material() const;
    // Stores a new copy in place of the material held so far; always true. The copy is made
    // before the old material goes, so the pointer from Material may be passed back.
    virtual bool SetMaterial(const KQMaterial& material);

private:
    std::unique_ptr<KQTexture> texture_;
    std::unique_ptr<KQMaterial> material_;
};
