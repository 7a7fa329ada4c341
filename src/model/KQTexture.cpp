/*
 * Copies are memberwise and moves are written by hand: move construction first builds the zeroed
 * default state, then runs move assignment on it.
 */
#include "KQWebKernelServer/KQTexture.h"

#include <algorithm>
#include <utility>

KQTexture::KQTexture()
    : firstValue(0), byteValues{0, 0, 0}, secondValue(0.0), values{}, lastValue(0) {}

KQTexture::KQTexture(const KQTexture& other) = default;

KQTexture::KQTexture(KQTexture&& other) noexcept : KQTexture() {
    *this = std::move(other);
}

KQTexture& KQTexture::operator=(const KQTexture& other) = default;

KQTexture& KQTexture::operator=(KQTexture&& other) noexcept {
    // Without this check a self-move would reach the clear below and lose the name.
    if (this == &other) {
        return *this;
    }
    firstValue = other.firstValue;
    std::copy(other.byteValues, other.byteValues + 3, byteValues);
    name = std::move(other.name);
    // A moved-from string is only promised to be valid; the source's name is left empty.
    other.name.clear();
    // The numbers are copied, so a moved-from source keeps them and loses only its name.
    secondValue = other.secondValue;
    std::copy(other.values, other.values + kValueCount, values);
    lastValue = other.lastValue;
    return *this;
}

KQTexture::~KQTexture() = default;
