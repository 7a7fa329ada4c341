#include "KQWebKernelServer/classes/KQDataWriter.h"

#include <bit>
#include <limits>
#include <string>

#include "KQWebKernelServer/classes/KQData.h"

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

namespace {

// A reader takes the length field as a signed number, so a longer buffer could never be
// read back; it is refused instead of being written as a body that no side can parse.
constexpr uint64_t kLongestBuffer = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());

} // namespace

bool KQDataWriter::WriteBuffer(const void* bytes, uint32_t length) {
    if (length > kLongestBuffer) {
        return false;
    }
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
    if (length > kLongestBuffer) {
        return false;
    }
    return WriteBuffer(text, static_cast<uint32_t>(length));
}

bool KQDataWriter::WriteString(const KQWChar* text) {
    const size_t units = text != nullptr ? std::char_traits<KQWChar>::length(text) : 0;
    if (units > kLongestBuffer / sizeof(KQWChar)) {
        return false;
    }
    return WriteBuffer(text, static_cast<uint32_t>(units * sizeof(KQWChar)));
}

bool KQDataWriter::WriteStrings(int32_t count, const char* const* texts) {
    Write(count);
    bool written = true;
    for (int32_t i = 0; i < count; ++i) {
        written = WriteString(texts != nullptr ? texts[i] : nullptr) && written;
    }
    return written;
}

KQData* KQDataWriter::MakeData(KQHWND source) const {
    // The size field of a message is 32 bits wide.
    if (bytes_.empty() || bytes_.size() > std::numeric_limits<uint32_t>::max()) {
        return nullptr;
    }
    return new KQData(source, static_cast<uint32_t>(bytes_.size()), bytes_.data());
}
