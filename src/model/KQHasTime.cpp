#include "KQWebKernelServer/KQHasTime.h"

#include <ctime>

int64_t KQHasTime::CurrentTime() {
    return static_cast<int64_t>(std::time(nullptr));
}

// The three reads are made one after the other on purpose, so that the stamps record the
// moment of construction as three separate readings of the clock.
KQHasTime::KQHasTime()
    : createTime_(CurrentTime()), modifyTime_(CurrentTime()), accessTime_(CurrentTime()) {}

KQHasTime::KQHasTime(const KQHasTime& other)
    : createTime_(other.createTime_.load()), modifyTime_(other.modifyTime_.load()),
      accessTime_(other.accessTime_.load()) {}

// Atomic times cannot be moved; a move copies them.
KQHasTime::KQHasTime(KQHasTime&& other) noexcept
    // NOLINTNEXTLINE(performance-move-constructor-init)
    : KQHasTime(static_cast<const KQHasTime&>(other)) {}

KQHasTime& KQHasTime::operator=(const KQHasTime& other) {
    createTime_.store(other.createTime_.load());
    modifyTime_.store(other.modifyTime_.load());
    accessTime_.store(other.accessTime_.load());
    return *this;
}

KQHasTime& KQHasTime::operator=(KQHasTime&& other) noexcept {
    return *this = static_cast<const KQHasTime&>(other);
}

KQHasTime::~KQHasTime() = default;

int64_t KQHasTime::GetCreateTime() const {
    return createTime_.load();
}

bool KQHasTime::SetCreateTime(int64_t seconds) {
    createTime_.store(seconds);
    return true;
}

int64_t KQHasTime::GetModifyTime() const {
    return modifyTime_.load();
}

bool KQHasTime::SetModifyTime(int64_t seconds) {
    modifyTime_.store(seconds);
    return true;
}

bool KQHasTime::UpdateModifyTime() {
    modifyTime_.store(CurrentTime());
    return true;
}

int64_t KQHasTime::GetAccessTime() const {
    return accessTime_.load();
}

bool KQHasTime::SetAccessTime(int64_t seconds) {
    accessTime_.store(seconds);
    return true;
}

bool KQHasTime::UpdateAccessTime() {
    accessTime_.store(CurrentTime());
    return true;
}

// Computed in doubles so that no pair of stamps can overflow the subtraction.
double KQHasTime::NoActiveSeconds() const {
    return static_cast<double>(CurrentTime()) - static_cast<double>(accessTime_.load());
}
