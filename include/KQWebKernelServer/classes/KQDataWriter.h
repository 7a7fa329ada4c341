// Lays down the variable byte format of message bodies that are not a fixed-size image.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "KQWebKernelServer/KQExport.h"
#include "KQWebKernelServer/classes/KQTypes.h"

class KQData;

// The byte format, shared with the kernel client program:
//   - items follow one another with no alignment, padding or separator; integers are
//     little-endian;
//   - Write(value): the value's own bytes (bool 1, int32 4, int64 and double 8);
//   - WriteBuffer: a uint32 length L, then the L bytes;
//   - narrow text: a buffer of its characters, no terminator (null is written as empty);
//   - wide text: a buffer of its 16-bit code units, L = 2 x units (null as empty);
//   - text list: an int32 count N, then N narrow texts (a null entry as empty); only the
//     count when N <= 0.
// Every append answers true, with one exception: a buffer or text longer than 2^31 - 1
// bytes, whose length a reader would take as negative, is refused with false and nothing
// is written for it. Running out of memory throws std::bad_alloc. A buffer given with a
// length but no bytes is written as that many zero bytes, so the body stays as long as it
// announces.
//
// Nothing in the system copies a writer, so copying is not offered.
class KQ_EXPORT KQDataWriter {
public:
    KQDataWriter();
    virtual ~KQDataWriter();

    KQDataWriter(const KQDataWriter&) = delete;
    KQDataWriter& operator=(const KQDataWriter&) = delete;

    bool WriteBuffer(const void* bytes, uint32_t length);
    bool WriteString(const char* text);
    bool WriteString(const KQWChar* text);
    bool WriteStrings(int32_t count, const char* const* texts);

    // A fixed-size value (or a group of them, such as a point of three doubles) as its
    // own bytes.
    template <typename T> bool Write(const T& value) {
        static_assert(std::is_trivially_copyable_v<T>, "only plain values have a byte image");
        Append(&value, sizeof(T));
        return true;
    }

    // A new message with the given source window and a copy of everything written so far,
    // or null when nothing has been written (or more than a message can hold). The writer keeps its
    // bytes. The caller owns the message.
    KQData* MakeData(KQHWND source) const;

    // The bytes written so far.
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    void Append(const void* bytes, size_t length);

    std::vector<uint8_t> bytes_;
};
