// Byte helpers for tests of message bodies.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KQWebKernelServer/classes/KQData.h"

namespace kqtest {

using Bytes = std::vector<uint8_t>;

inline Bytes BytesOf(const KQData& message) {
    return message.Size() == 0 ? Bytes() : Bytes(message.Data(), message.Data() + message.Size());
}

// A new message holding `bytes`; the caller (usually an owning reader) owns it.
inline KQData* MessageOf(const Bytes& bytes) {
    return new KQData(nullptr, static_cast<uint32_t>(bytes.size()), bytes.data());
}

// A zero-terminated wide text of the C interface (wchar_t on Windows, 16-bit units
// elsewhere) as 16-bit units.
template <class Unit> std::u16string WideText(const Unit* text) {
    std::u16string units;
    for (; *text != 0; ++text) {
        units.push_back(static_cast<char16_t>(*text));
    }
    return units;
}

} // namespace kqtest
