// KQAttributeType: the element type of an attribute.
#pragma once

#include <cstdint>

// The codes are part of the shared definition and never change. Any other code (0, anything
// above 8, a negative code) makes an attribute without element storage.
enum class KQAttributeType : int32_t {
    None = 0,
    Bool = 1,   // suffix B, bool
    Int8 = 2,   // suffix I8, char
    Int16 = 3,  // suffix I16, int16_t
    Int32 = 4,  // suffix I32, int32_t
    Int64 = 5,  // suffix I64, int64_t
    Float = 6,  // suffix F, float
    Double = 7, // suffix D, double
    String = 8, // suffix S, std::string
};
