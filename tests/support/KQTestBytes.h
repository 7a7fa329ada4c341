// Byte helpers for tests of message bodies.
#pragma once

#include <cstdint>
#include <optional>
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

// A document name beyond ASCII as narrow texts of the system with the code page
// `codePage` carry it, with the characters it must come back as: "Bracket é 日本" in UTF-8
// (65001), "Bracket é €" in code page 1252 (where the byte 0x80 is the euro sign). None for
// another code page.
struct NarrowAndWide {
    std::string narrow;
    std::u16string wide;
};
inline std::optional<NarrowAndWide> NonAsciiName(unsigned codePage) {
    if (codePage == 65001) {
        return NarrowAndWide{"Bracket \xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac",
                             u"Bracket \u00e9 \u65e5\u672c"};
    }
    if (codePage == 1252) {
        return NarrowAndWide{"Bracket \xe9 \x80", u"Bracket \u00e9 \u20ac"};
    }
    return std::nullopt;
}

} // namespace kqtest
