/*
 * Stores a 64-bit identifier that reads as 0 until one is set; copies carry the value along.
 */
#include "KQWebKernelServer/classes/KQHasSavedUuid.h"

KQHasSavedUuid::KQHasSavedUuid() : savedUuid_(0) {}
KQHasSavedUuid::KQHasSavedUuid(const KQHasSavedUuid& other) = default;
KQHasSavedUuid& KQHasSavedUuid::operator=(const KQHasSavedUuid& other) = default;
KQHasSavedUuid::~KQHasSavedUuid() = default;

int64_t KQHasSavedUuid::SavedUuid() const {
    return savedUuid_;
}
void KQHasSavedUuid::SetSavedUuid(int64_t uuid) {
    savedUuid_ = uuid;
}
