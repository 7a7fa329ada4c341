/*
 * Keeps a reference count that starts at 0 and is moved by its callers. It only counts: reaching 0
 * destroys nothing here.
 */
#include "KQWebKernelServer/classes/KQHasReferenceNum.h"

KQHasReferenceNum::KQHasReferenceNum() : refNumber_(0) {}
KQHasReferenceNum::KQHasReferenceNum(const KQHasReferenceNum& other) = default;
KQHasReferenceNum& KQHasReferenceNum::operator=(const KQHasReferenceNum& other) = default;
KQHasReferenceNum::~KQHasReferenceNum() = default;

void KQHasReferenceNum::AddRef() {
    ++refNumber_;
}
void KQHasReferenceNum::ReleaseRef() {
    --refNumber_;
}
int KQHasReferenceNum::RefNumber() const {
    return refNumber_;
}
