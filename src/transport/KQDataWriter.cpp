#include "KQWebKernelServer/KQDataWriter.h"

#include <bit>
#include <string>

#include "KQWebKernelServer/KQData.h"

// The byte image of a value is its wire form only on a little-endian machine, which every
// target of the library is.
static_assert(std::endian::native == std::endian::little, "the wire format is little-endian");

KQDataWriter::KQDataWriter() = default;
KQDataWriter::~KQDataWriter() = default;

void KQDataWriter::Append(const void* bytes, size_t length) {
    if (length == 0) {
        return;
    }
    const auto* first = static_cast<const uint8_t*>(bytes);
    // std::vector grows geometrically, so appends are amortised.
    bytes_.insert(bytes_.end(), first, first + length);
}

bool KQDataWriter::WriteBuffer(const void* bytes, uint32_t length) {
    Write(length);
    if (length != 0 && bytes != nullptr) {
        Append(bytes, length);
    } else if (length != 0) {
        // A length with no bytes behind it would break every later item; zeros keep the
        // body as long as it announces.
        bytes_.resize(bytes_.size() + length, 0);
    }
    return true;
}

bool KQDataWriter::WriteString(const char* text) {
    const size_t length = text != nullptr ? std::strlen(text) : 0;
    return WriteBuffer(text, static_cast<uint32_t>(length));
}

bool KQDataWriter::WriteString(const KQWChar* text) {
    const size_t units = text != nullptr ? std::char_traits<KQWChar>::length(text) : 0;
    return WriteBuffer(text, static_cast<uint32_t>(units * sizeof(KQWChar)));
}

bool KQDataWriter::WriteStrings(int32_t count, const char* const* texts) {
    Write(count);
    for (int32_t i = 0; i < count; ++i) {
        WriteString(texts != nullptr ? texts[i] : nullptr);
    }
    return true;
}

KQData* KQDataWriter::MakeData(KQHWND source) const {
    if (bytes_.empty()) {
        return nullptr;
    }
    return new KQData(source, static_cast<uint32_t>(bytes_.size()), bytes_.data());
}
