// The one packaging of fixed-size structures and the one walker of writer-based item lists.
//
// A group's source file defines its structures' constructors, Package and Parse with
// KQ_FIXED_DEFINE and KQ_WRITER_DEFINE from the same FIELDS and ITEMS lists that declared
// them, so no structure has byte code of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <tuple>
#include <type_traits>

#include "KQWebKernelServer/classes/KQData.h"
#include "KQWebKernelServer/classes/KQDataProcessor.h"
#include "KQWebKernelServer/classes/KQDataReader.h"
#include "KQWebKernelServer/classes/KQDataWriter.h"

namespace kqpack {

// ---- Fixed-size structures ------------------------------------------------------------

// One packaging per size: the bytes are copied whatever the fields mean.
template <size_t Size> KQData* PackageImage(KQHWND source, const void* image) {
    return new KQData(source, static_cast<uint32_t>(Size), image);
}

// Refuses a message of any other size and leaves the image untouched; otherwise copies the
// whole body and leaves the position just after it.
template <size_t Size> bool ParseImage(KQDataReader& reader, void* image) {
    reader.ResetReadIndex();
    const KQData* message = reader.Message();
    if (message == nullptr || message->Size() != Size) {
        return false;
    }
    std::memcpy(image, message->Data(), Size);
    reader.SetReadIndex(Size);
    return true;
}

// A bool whose byte is neither 0 nor 1 must not be loaded as a bool, so the byte is read as
// a number and turned into a proper bool.
inline void NormaliseBool(bool& value) {
    unsigned char byte = 0;
    std::memcpy(&byte, &value, 1);
    value = byte != 0;
}
template <typename T> void NormaliseBools(T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        NormaliseBool(value);
    } else if constexpr (std::is_array_v<T>) {
        for (auto& element : value) {
            NormaliseBools(element);
        }
    }
}

// The bytes of one field at its offset of the image.
template <typename T> void PlaceField(unsigned char* image, size_t offset, const T& value) {
    std::memcpy(image + offset, &value, sizeof value);
}

// The header fields of a structure at their offsets (0, 4 and, in requests, 8).
template <typename S> void PlaceHeader(unsigned char* image, const S& s) {
    PlaceField(image, offsetof(S, code), s.code);
    PlaceField(image, offsetof(S, requestId), s.requestId);
    if constexpr (requires { s.userId; }) {
        PlaceField(image, offsetof(S, userId), s.userId);
    }
}

// The image is built field by field in zeroed bytes, never copied from the structure
// itself: the padding of a structure holds whatever its memory held before (stack bytes of
// the caller), and that must neither leave the process nor make two equal structures send
// different bytes. `place` writes the fields after the header.
template <typename S, typename Place>
KQData* PackageFixed(KQHWND source, const S& structure, Place&& place) {
    static_assert(std::is_trivially_copyable_v<S> && std::is_standard_layout_v<S>);
    unsigned char image[sizeof(S)] = {};
    PlaceHeader(image, structure);
    place(image);
    return PackageImage<sizeof(S)>(source, image);
}

// ---- Writer-based structures ----------------------------------------------------------

template <typename S> void WriteHeader(KQDataWriter& writer, const S& s) {
    writer.Write(s.code);
    writer.Write(s.requestId);
    if constexpr (requires { s.userId; }) {
        writer.Write(s.userId);
    }
}

// Each header field is read on its own, so a body cut after the request id still leaves
// the code and the id set.
template <typename S> bool ReadHeader(KQDataReader& reader, S& s) {
    if (!reader.Read(s.code) || !reader.Read(s.requestId)) {
        return false;
    }
    if constexpr (requires { s.userId; }) {
        return reader.Read(s.userId);
    }
    return true;
}

// A value (or group) is read at once; bools travel as bytes and become proper bools.
template <typename T> bool ReadValue(KQDataReader& reader, T& value) {
    if constexpr (std::is_same_v<std::remove_all_extents_t<T>, bool>) {
        unsigned char bytes[sizeof(T)];
        if (!reader.Read(bytes)) {
            return false;
        }
        bool* flags = reinterpret_cast<bool*>(&value);
        for (size_t i = 0; i < sizeof(T); ++i) {
            flags[i] = bytes[i] != 0;
        }
        return true;
    } else {
        return reader.Read(value);
    }
}

// The byte length of `count` elements of `size` bytes. A negative count sends nothing; a
// length that no reader would accept (over 2^31 - 1) cannot be sent at all.
inline bool ArrayLength(int32_t count, size_t size, uint32_t& length) {
    const uint64_t bytes = count > 0 ? static_cast<uint64_t>(count) * size : 0;
    if (bytes > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
        return false;
    }
    length = static_cast<uint32_t>(bytes);
    return true;
}

template <auto Field> struct Value {
    template <typename S> static bool Write(KQDataWriter& w, const S& s) {
        return w.Write(s.*Field);
    }
    template <typename S> static bool Read(KQDataReader& r, S& s) { return ReadValue(r, s.*Field); }
};

template <auto Field> struct Text {
    template <typename S> static bool Write(KQDataWriter& w, const S& s) {
        return w.WriteString(s.*Field);
    }
    template <typename S> static bool Read(KQDataReader& r, S& s) { return r.ReadString(s.*Field); }
};

template <auto Count, auto Field> struct TextList {
    template <typename S> static bool Write(KQDataWriter& w, const S& s) {
        return w.WriteStrings(s.*Count, s.*Field);
    }
    template <typename S> static bool Read(KQDataReader& r, S& s) {
        return r.ReadStrings(s.*Count, s.*Field);
    }
};

// A text list whose count is not kept as a field of its own: the list is read into the
// field, and `accept` judges the count that came with it.
template <auto Field, typename S, typename Accept>
bool ReadListWithoutCount(KQDataReader& r, S& s, Accept accept) {
    int32_t count = 0;
    const char** texts = nullptr;
    if (!r.ReadStrings(count, texts)) {
        return false;
    }
    s.*Field = texts;
    return accept(count);
}

template <auto Count, auto Field> struct TextListOfCount {
    template <typename S> static bool Write(KQDataWriter& w, const S& s) {
        return w.WriteStrings(s.*Count, s.*Field);
    }
    template <typename S> static bool Read(KQDataReader& r, S& s) {
        return ReadListWithoutCount<Field>(
            r, s, [&](int32_t count) { return count <= 0 || count == s.*Count; });
    }
};

template <auto Field> struct TextPair {
    template <typename S> static bool Write(KQDataWriter& w, const S& s) {
        return w.WriteStrings(2, s.*Field);
    }
    template <typename S> static bool Read(KQDataReader& r, S& s) {
        // Whoever reads the pair reads two pointers, so an array of one would be overrun.
        return ReadListWithoutCount<Field>(r, s, [](int32_t count) { return count != 1; });
    }
};

// How the element count of an array is kept when it is read back.
enum class ArrayCount {
    Own,        // the structure's count becomes byte length / element size
    Shared,     // an earlier count must equal byte length / element size
    SentBefore, // an earlier item carried the count; the block must hold that many
};

template <size_t Size, ArrayCount Kind, auto Count, auto Field> struct Array {
    template <typename S> static bool Write(KQDataWriter& w, const S& s) {
        uint32_t length = 0;
        if (!ArrayLength(s.*Count, Size, length)) {
            return false;
        }
        return w.WriteBuffer(s.*Field, length);
    }
    template <typename S> static bool Read(KQDataReader& r, S& s) {
        const uint8_t* block = nullptr;
        int32_t length = 0;
        if (!r.ReadBuffer(block, length)) {
            return false;
        }
        using Pointer = std::remove_reference_t<decltype(s.*Field)>;
        s.*Field = reinterpret_cast<Pointer>(block);
        const int32_t elements = length / static_cast<int32_t>(Size);
        if constexpr (Kind == ArrayCount::Own) {
            s.*Count = elements;
            return true;
        } else if constexpr (Kind == ArrayCount::Shared) {
            return elements == s.*Count;
        } else {
            return s.*Count <= elements;
        }
    }
};

// The descriptor of each item kind of KQDataProcessor.h, for the structure S.
#define KQ_ITEM(Kind, ...) KQ_ITEM_##Kind(__VA_ARGS__),
#define KQ_ITEM_Value(Type, field) ::kqpack::Value<&S::field>
#define KQ_ITEM_Text(field) ::kqpack::Text<&S::field>
#define KQ_ITEM_WideText(field) ::kqpack::Text<&S::field>
#define KQ_ITEM_TextList(count, field) ::kqpack::TextList<&S::count, &S::field>
#define KQ_ITEM_TextListOfCount(count, field) ::kqpack::TextListOfCount<&S::count, &S::field>
#define KQ_ITEM_TextPair(field) ::kqpack::TextPair<&S::field>
#define KQ_ITEM_Array(size, Pointer, count, field)                                                 \
    ::kqpack::Array<size, ::kqpack::ArrayCount::Own, &S::count, &S::field>
#define KQ_ITEM_ArrayOfCount(size, Pointer, count, field)                                          \
    ::kqpack::Array<size, ::kqpack::ArrayCount::Shared, &S::count, &S::field>
#define KQ_ITEM_ArrayAfterCount(size, Pointer, count, field)                                       \
    ::kqpack::Array<size, ::kqpack::ArrayCount::SentBefore, &S::count, &S::field>

// Closes the item list that KQ_ITEM leaves with a trailing comma.
struct EndOfItems {
    template <typename S> static bool Write(KQDataWriter&, const S&) { return true; }
    template <typename S> static bool Read(KQDataReader&, S&) { return true; }
};

template <typename S, typename... Items>
KQData* PackageItems(KQHWND source, const S& s, std::tuple<Items...>*) {
    KQDataWriter writer;
    WriteHeader(writer, s);
    // The items are written in list order; a failed one makes the whole package fail.
    const bool written = (Items::Write(writer, s) && ...);
    return written ? writer.MakeData(source) : nullptr;
}

template <typename S, typename... Items>
bool ParseItems(KQDataReader& reader, S& s, std::tuple<Items...>*) {
    reader.ResetReadIndex();
    if (!ReadHeader(reader, s)) {
        return false;
    }
    // The fold stops at the first item that cannot be read.
    return (Items::Read(reader, s) && ...);
}

} // namespace kqpack

#define KQ_DEFINE_CONSTRUCTOR(Name, Side)                                                          \
    KQDataProcessor::Name##_##Side::Name##_##Side() : code(API_##Name) {}

// Defines the constructor, Package and Parse of a fixed-size structure.
#define KQ_FIXED_DEFINE(Name, Side, Size, FIELDS)                                                  \
    KQ_DEFINE_CONSTRUCTOR(Name, Side)                                                              \
    KQData* KQDataProcessor::Name##_##Side::Package(KQHWND source,                                 \
                                                    const Name##_##Side& structure) {              \
        return ::kqpack::PackageFixed(                                                             \
            source, structure,                                                                     \
            [&]([[maybe_unused]] unsigned char* image) { FIELDS(KQ_PLACE_FIELD) });                \
    }                                                                                              \
    bool KQDataProcessor::Name##_##Side::Parse(KQDataReader& reader, Name##_##Side& s) {           \
        const bool parsed = ::kqpack::ParseImage<sizeof(Name##_##Side)>(reader, &s);               \
        if (parsed) {                                                                              \
            FIELDS(KQ_NORMALISE_FIELD)                                                             \
        }                                                                                          \
        return parsed;                                                                             \
    }
#define KQ_NORMALISE_FIELD(Type, field, offset) ::kqpack::NormaliseBools(s.field);
// The offset is the declared one, which the structure's declaration checks against offsetof.
#define KQ_PLACE_FIELD(Type, field, offset) ::kqpack::PlaceField(image, offset, structure.field);

// Defines the constructor, Package and Parse of a writer-based structure.
#define KQ_WRITER_DEFINE(Name, Side, ITEMS)                                                        \
    KQ_DEFINE_CONSTRUCTOR(Name, Side)                                                              \
    namespace kqpack::items {                                                                      \
    struct Name##_##Side {                                                                         \
        using S = KQDataProcessor::Name##_##Side;                                                  \
        using List = std::tuple<ITEMS(KQ_ITEM)::kqpack::EndOfItems>;                               \
    };                                                                                             \
    }                                                                                              \
    KQData* KQDataProcessor::Name##_##Side::Package(KQHWND source,                                 \
                                                    const Name##_##Side& structure) {              \
        return ::kqpack::PackageItems(                                                             \
            source, structure, static_cast<::kqpack::items::Name##_##Side::List*>(nullptr));       \
    }                                                                                              \
    bool KQDataProcessor::Name##_##Side::Parse(KQDataReader& reader, Name##_##Side& s) {           \
        return ::kqpack::ParseItems(reader, s,                                                     \
                                    static_cast<::kqpack::items::Name##_##Side::List*>(nullptr));  \
    }
