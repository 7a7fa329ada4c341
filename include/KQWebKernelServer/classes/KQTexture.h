// KQTexture: the fields of a texture.
#pragma once

#include <cstdint>
#include <string>

#include "KQWebKernelServer/KQExport.h"

// A plain record: a 64-bit value, three single-byte values, a name text, a 64-bit value,
// nine 64-bit values and a last 64-bit value, in this order. Default construction sets every
// number to zero and the name to empty.
//
// Copying copies every field. Moving copies every field except the name, which is moved: the
// source is left with an empty name.
class KQ_EXPORT KQTexture {
public:
    static constexpr int kValueCount = 9;

    KQTexture();
    KQTexture(const KQTexture& other);
    KQTexture(KQTexture&& other) noexcept;
    KQTexture& operator=(const KQTexture& other);
    KQTexture& operator=(KQTexture&& other) noexcept;
    ~KQTexture();

    int64_t firstValue;
    uint8_t byteValues[3];
    std::string name;
    double secondValue;
    double values[kValueCount];
    int64_t lastValue;
};
