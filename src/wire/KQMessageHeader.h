// The fixed front of every message body, the same for requests and answers: the operation
// code (bytes 0 to 3) and the request id (bytes 4 to 7), each a little-endian signed 32-bit
// number. Everything after it belongs to the operation's layout. The transport reads it to
// name a message in its log lines and to match an answer to its call.
#pragma once

#include <cstdint>

namespace kqwire {

constexpr uint32_t kCodeOffset = 0;
constexpr uint32_t kRequestIdOffset = 4;
constexpr uint32_t kHeaderSize = 8;

// The little-endian signed 32-bit number at `offset` of a body of `size` bytes; false,
// with `value` untouched, when the body is too short to hold it.
inline bool ReadHeaderField(const uint8_t* body, uint32_t size, uint32_t offset, int32_t& value) {
    if (body == nullptr || size < offset || size - offset < 4) {
        return false;
    }
    const uint8_t* b = body + offset;
    value =
        static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                             static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
    return true;
}

// The operation code of a body; 0 for one too short to hold it.
inline int32_t CodeOf(const uint8_t* body, uint32_t size) {
    int32_t code = 0;
    ReadHeaderField(body, size, kCodeOffset, code);
    return code;
}

// The request id of a body; 0 for one too short to hold it.
inline int32_t RequestIdOf(const uint8_t* body, uint32_t size) {
    int32_t id = 0;
    ReadHeaderField(body, size, kRequestIdOffset, id);
    return id;
}

} // namespace kqwire
