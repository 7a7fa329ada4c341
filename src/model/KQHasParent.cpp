/*
 * Defines construction, copying and destruction of KQHasParent with the language's default
 * behaviour.
 */
#include "KQWebKernelServer/classes/KQHasParent.h"

KQHasParent::KQHasParent() = default;
KQHasParent::KQHasParent(const KQHasParent& other) = default;
KQHasParent& KQHasParent::operator=(const KQHasParent& other) = default;
KQHasParent::~KQHasParent() = default;
