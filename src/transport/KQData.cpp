#include "KQWebKernelServer/KQData.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "KQWebKernelServer/KQApiCode.h"
#include "wire/KQMessageHeader.h"

KQData::KQData(KQHWND source, uint32_t size, const void* bytes) : source_(source) {
    if (bytes != nullptr && size != 0) {
        bytes_.reset(new uint8_t[size]);
        std::memcpy(bytes_.get(), bytes, size);
        size_ = size;
    }
}

KQData::~KQData() = default;

std::string KQData::Text() const {
    // A field of the header that the body is too short for shows 0.
    const int32_t code = kqwire::CodeOf(Data(), size_);
    const int32_t requestId = kqwire::RequestIdOf(Data(), size_);
    char text[96];
    std::snprintf(text, sizeof text, ":\tc-%d,\tid=%d,\tapi=%s", channel, requestId,
                  GetApiName(code));
    return text;
}

std::string KQData::DataString() const {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text(static_cast<size_t>(size_) * 2, '\0');
    for (uint32_t i = 0; i < size_; ++i) {
        text[2 * i] = kDigits[bytes_[i] >> 4];
        text[2 * i + 1] = kDigits[bytes_[i] & 0x0F];
    }
    return text;
}

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

} // namespace

KQData* KQData::FromString(const std::string& text) {
    const size_t n = text.size();
    // A body larger than the size field can hold cannot be a message.
    if (n < 2 || n % 2 != 0 || n / 2 > std::numeric_limits<uint32_t>::max()) {
        return nullptr;
    }
    try {
        const size_t size = n / 2;
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[size]);
        for (size_t i = 0; i < size; ++i) {
            const int high = HexValue(text[2 * i]);
            const int low = HexValue(text[2 * i + 1]);
            if (high < 0 || low < 0) {
                return nullptr;
            }
            bytes[i] = static_cast<uint8_t>(high * 16 + low);
        }
        return new KQData(nullptr, static_cast<uint32_t>(size), bytes.get());
    } catch (const std::bad_alloc&) {
        // The promise is never to throw for any text; a text too large to decode is
        // refused like a bad one.
        return nullptr;
    }
}
