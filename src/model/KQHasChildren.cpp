/*
 * Defines construction, copying and destruction of KQHasChildren, each with the language's default
 * memberwise behaviour.
 */
#include "KQWebKernelServer/classes/KQHasChildren.h"

KQHasChildren::KQHasChildren() = default;
KQHasChildren::KQHasChildren(const KQHasChildren& other) = default;
KQHasChildren& KQHasChildren::operator=(const KQHasChildren& other) = default;
KQHasChildren::~KQHasChildren() = default;
