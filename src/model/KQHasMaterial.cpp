/*
 * Owns an optional texture and an optional material, each null until it is set. Setters and copies
 * duplicate the objects, so no two holders share one. The pointers handed out are lent, and end
 * with the next set or assignment of that part.
 */
#include "KQWebKernelServer/KQHasMaterial.h"

#include <utility>

namespace {
// Copies the object, not the pointer; an empty holder gives an empty copy.
template <typename T> std::unique_ptr<T> CopyOf(const std::unique_ptr<T>& held) {
    if (!held) {
        return nullptr;
    }
    return std::make_unique<T>(*held);
}
} // namespace

KQHasMaterial::KQHasMaterial() = default;

KQHasMaterial::KQHasMaterial(const KQHasMaterial& other)
    : texture_(CopyOf(other.texture_)), material_(CopyOf(other.material_)) {}

KQHasMaterial::KQHasMaterial(KQHasMaterial&& other) noexcept = default;

KQHasMaterial& KQHasMaterial::operator=(const KQHasMaterial& other) {
    if (this != &other) {
        // Both copies are made before anything held so far goes.
        auto texture = CopyOf(other.texture_);
        auto material = CopyOf(other.material_);
        texture_ = std::move(texture);
        material_ = std::move(material);
    }
    return *this;
}

KQHasMaterial& KQHasMaterial::operator=(KQHasMaterial&& other) noexcept = default;

KQHasMaterial::~KQHasMaterial() = default;

const KQTexture* KQHasMaterial::Texture() const {
    return texture_.get();
}

bool KQHasMaterial::SetTexture(const KQTexture& texture) {
    // The copy is made before the old texture goes, so passing this object's own texture works.
    auto fresh = std::make_unique<KQTexture>(texture);
    texture_ = std::move(fresh);
    return true;
}

const KQMaterial* KQHasMaterial::Material() const {
    return material_.get();
}

bool KQHasMaterial::SetMaterial(const KQMaterial& material) {
    auto fresh = std::make_unique<KQMaterial>(material);
    material_ = std::move(fresh);
    return true;
}
