// Walks a message body in the byte format of KQDataWriter.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "KQWebKernelServer/KQExport.h"
#include "KQWebKernelServer/classes/KQTypes.h"

class KQData;

// A reader hands out texts, blocks and text arrays that it allocates and keeps; they stay
// valid until the reader is destroyed, which frees them. The message itself is never
// changed. When the reader owns the message, destroying the reader deletes it.
//
// Every read refuses input that does not fit, answering false without reading past the
// end of the message:
//   - Read of a value with fewer bytes left than the value has: false, position unchanged.
//   - ReadBuffer with fewer than 4 bytes left: false, position unchanged. With a length
//     that is negative or larger than the bytes left: false, the length is reported and
//     the position stays just after the length field.
//   - ReadStrings with fewer than 4 bytes left: false. Each entry needs at least its own
//     4-byte length, so a count larger than (bytes left after the count) / 4 is refused
//     with false and a null array before anything is allocated; a reader therefore never
//     allocates more than a small multiple of its message's size. When an entry's read
//     fails, reading stops: that entry and the ones after it are null and the answer is
//     false. Every list a writer produces satisfies these bounds and reads back whole.
// Every block handed out ends with zero bytes, so it is a terminated narrow text and, for
// any length, a terminated wide text.
//
// Nothing in the system copies a reader, so copying is not offered.
class KQ_EXPORT KQDataReader {
public:
    KQDataReader(const KQData* data, bool owns);
    virtual ~KQDataReader();

    KQDataReader(const KQDataReader&) = delete;
    KQDataReader& operator=(const KQDataReader&) = delete;

    // Back to the first byte; every parse of an item sequence starts here.
    void ResetReadIndex() { position_ = 0; }

    // The block is null for a length of 0 and on failure.
    bool ReadBuffer(const uint8_t*& bytes, int32_t& length);
    // The text is null for an empty buffer.
    bool ReadString(const char*& text);
    bool ReadString(const KQWChar*& text);
    // The array is null when the count is 0 or less.
    bool ReadStrings(int32_t& count, const char**& texts);

    // A fixed-size value (or a group of values read at once).
    template <typename T> bool Read(T& value) {
        static_assert(std::is_trivially_copyable_v<T>, "only plain values have a byte image");
        if (Remaining() < sizeof(T)) {
            return false;
        }
        if constexpr (std::is_same_v<T, bool>) {
            // A byte other than 0 or 1 must not become an invalid bool.
            value = *Current() != 0;
        } else {
            std::memcpy(&value, Current(), sizeof(T));
        }
        position_ += sizeof(T);
        return true;
    }

    // The offset of the next unread byte.
    uint64_t ReadIndex() const { return position_; }
    // Moves the position; refused (false) beyond the end of the message.
    bool SetReadIndex(uint64_t position);
    // The number of bytes after the position.
    uint64_t Remaining() const;
    const KQData* Message() const { return data_; }

private:
    const uint8_t* Current() const;

    const KQData* data_;
    uint64_t position_ = 0;
    bool owns_;
    std::vector<std::unique_ptr<uint8_t[]>> blocks_;
    std::vector<std::unique_ptr<const char*[]>> arrays_;
};
