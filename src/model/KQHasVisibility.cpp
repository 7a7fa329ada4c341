/*
 * Keeps a visibility flag that starts as true. Setting it cannot fail, so the result is always
 * true.
 */
#include "KQWebKernelServer/classes/KQHasVisibility.h"

KQHasVisibility::KQHasVisibility() : visible_(true) {}
KQHasVisibility::KQHasVisibility(const KQHasVisibility& other) = default;
KQHasVisibility& KQHasVisibility::operator=(const KQHasVisibility& other) = default;
KQHasVisibility::~KQHasVisibility() = default;

bool KQHasVisibility::Visible() const {
    return visible_;
}

bool KQHasVisibility::SetVisible(bool visible) {
    visible_ = visible;
    return true;
}
