// The scope of every request and result structure, and the way a structure is declared.
//
// Each forwarded operation Name has a request structure KQDataProcessor::Name_params and a
// result structure KQDataProcessor::Name_results. Every structure starts with the common
// header: the operation code and the request id (int32 each) and, in requests only, the
// user number (int32). Its constructor writes the code and nothing else. Its static
// Package (source window, structure) makes a new message the caller owns; its static
// Parse (reader, structure) fills the structure from the reader's message and answers
// whether the whole structure was read.
//
// A structure is one of two kinds, and is declared by listing its fields once:
//
//  * Fixed-size (numbers only). The body is the structure's own byte image with natural
//    alignment; the padding carries no defined value. Declared with
//        KQ_FIXED_STRUCTURE(Name, params, FIELDS)
//    where FIELDS(F) lists F(Type, field) in order (Type may be an array such as double[3]).
//    Parse refuses a message whose size is not exactly the structure's size and leaves the
//    structure untouched; otherwise it copies the image. A bool field takes any nonzero byte
//    as true, so a stray byte can never make an invalid bool.
//
//  * Writer-based (texts, text lists or value arrays). The body is an item sequence of
//    KQDataWriter with no padding. Declared with
//        KQ_WRITER_STRUCTURE(Name, params, ITEMS)
//    where ITEMS(I) lists the items in wire order, each I(Kind, ...):
//        I(Value, Type, field)        a number or a group of numbers written at once;
//                                     a bool is one byte
//        I(Text, field)               a narrow text (const char*), null sent as empty
//        I(WideText, field)           a wide text (const KQWChar*)
//        I(TextList, count, field)    an int32 count and a text array
//        I(TextListOfCount, count, field)
//                                     a second text list written with the count of an
//                                     earlier list; Parse refuses a count of 1 or more
//                                     that differs from it (0 or less gives a null list)
//        I(TextPair, field)           a text list that always carries the count 2; only
//                                     the array is kept (null for a count of 0 or less,
//                                     and a count of 1 is refused, since the array must
//                                     hold two pointers)
//        I(Array, size, Pointer, count, field)
//                                     an int32 count and a pointer to elements of `size`
//                                     bytes, sent as a buffer of count x size bytes; Parse
//                                     sets the count to byte length / size
//        I(ArrayOfCount, size, Pointer, count, field)
//                                     a pointer whose element count is an earlier field;
//                                     Parse refuses a byte length / size that differs
//        I(ArrayAfterCount, size, Pointer, count, field)
//                                     a pointer whose element count was sent just before
//                                     it as its own item; Parse keeps that count and
//                                     refuses a block too short to hold it
//    Parse stops at the first item that cannot be read and answers false; fields read
//    before it keep their new values. Texts, lists and arrays then point into blocks the
//    reader owns, valid until the reader is destroyed.
//
// Structures with the same fields (or items) share one packaging: their FIELDS or ITEMS
// list is one macro.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "KQWebKernelServer/KQApiCode.h"
#include "KQWebKernelServer/KQExport.h"
#include "KQWebKernelServer/KQTypes.h"

class KQData;
class KQDataReader;

// A class without data; it only scopes the structures of every forwarded operation. The
// structures are declared here from the operation table and defined in the header of
// their group of operations.
class KQ_EXPORT KQDataProcessor {
public:
#define KQ_PROCESSOR_DECLARE_Fixed(Name)                                                           \
    struct Name##_params;                                                                          \
    struct Name##_results;
#define KQ_PROCESSOR_DECLARE_Writer(Name) KQ_PROCESSOR_DECLARE_Fixed(Name)
#define KQ_PROCESSOR_DECLARE_None(Name)
#define KQ_OPERATION(Code, Name, Group, Request, Result) KQ_PROCESSOR_DECLARE_##Request(Name)
#include "KQWebKernelServer/KQOperations.def"
#undef KQ_PROCESSOR_DECLARE_Fixed
#undef KQ_PROCESSOR_DECLARE_Writer
#undef KQ_PROCESSOR_DECLARE_None

    KQDataProcessor() = default;
    KQDataProcessor(const KQDataProcessor&) = default;
    // There is nothing to copy or move; both answer the object itself.
    KQDataProcessor& operator=(const KQDataProcessor& other);
    KQDataProcessor& operator=(KQDataProcessor&& other) noexcept;
};

// The common header of a request and of a result.
#define KQ_HEADER_params                                                                           \
    int32_t code;                                                                                  \
    int32_t requestId;                                                                             \
    int32_t userId;
#define KQ_HEADER_results                                                                          \
    int32_t code;                                                                                  \
    int32_t requestId;

// A field of a fixed-size structure; std::type_identity_t lets Type be an array type.
#define KQ_FIELD(Type, field) std::type_identity_t<Type> field;

// The members an item of a writer-based structure holds in memory.
#define KQ_MEMBER(Kind, ...) KQ_MEMBER_##Kind(__VA_ARGS__)
#define KQ_MEMBER_Value(Type, field) std::type_identity_t<Type> field;
#define KQ_MEMBER_Text(field) const char* field;
#define KQ_MEMBER_WideText(field) const KQWChar* field;
#define KQ_MEMBER_TextList(count, field)                                                           \
    int32_t count;                                                                                 \
    const char** field;
#define KQ_MEMBER_TextListOfCount(count, field) const char** field;
#define KQ_MEMBER_TextPair(field) const char** field;
#define KQ_MEMBER_Array(size, Pointer, count, field)                                               \
    int32_t count;                                                                                 \
    Pointer field;
#define KQ_MEMBER_ArrayOfCount(size, Pointer, count, field) Pointer field;
#define KQ_MEMBER_ArrayAfterCount(size, Pointer, count, field) Pointer field;

// The operations every structure has. They are defined (and exported) in the protocol
// layer, next to the structure's packaging.
#define KQ_STRUCTURE_OPERATIONS(Type)                                                              \
    Type();                                                                                        \
    static KQData* Package(KQHWND source, const Type& structure);                                  \
    static bool Parse(KQDataReader& reader, Type& structure);

#define KQ_FIXED_STRUCTURE(Name, Side, FIELDS)                                                     \
    struct KQ_EXPORT KQDataProcessor::Name##_##Side {                                              \
        KQ_HEADER_##Side FIELDS(KQ_FIELD) KQ_STRUCTURE_OPERATIONS(Name##_##Side)                   \
    };

#define KQ_WRITER_STRUCTURE(Name, Side, ITEMS)                                                     \
    struct KQ_EXPORT KQDataProcessor::Name##_##Side {                                              \
        KQ_HEADER_##Side ITEMS(KQ_MEMBER) KQ_STRUCTURE_OPERATIONS(Name##_##Side)                   \
    };

// Compile-time checks of a fixed-size layout against its table.
#define KQ_CHECK_SIZE(Type, bytes)                                                                 \
    static_assert(sizeof(KQDataProcessor::Type) == (bytes), #Type " has the wrong size")
#define KQ_CHECK_OFFSET(Type, field, offset)                                                       \
    static_assert(offsetof(KQDataProcessor::Type, field) == (offset),                              \
                  #Type "::" #field " is at the wrong offset")

// The result kinds most operations share.
#define KQ_FLAG_RESULT_FIELDS(F) F(bool, flag)
#define KQ_VALUE_RESULT_FIELDS(F) F(int64_t, value)
#define KQ_COUNT_RESULT_FIELDS(F) F(int32_t, value)

// A flag result: 12 bytes, the flag at offset 8. A value result: 16 bytes, the int64 at
// offset 8. A count result: 12 bytes, the int32 at offset 8.
#define KQ_CHECK_FLAG_RESULT(Type)                                                                 \
    KQ_CHECK_SIZE(Type, 12);                                                                       \
    KQ_CHECK_OFFSET(Type, flag, 8)
#define KQ_CHECK_VALUE_RESULT(Type)                                                                \
    KQ_CHECK_SIZE(Type, 16);                                                                       \
    KQ_CHECK_OFFSET(Type, value, 8)
#define KQ_CHECK_COUNT_RESULT(Type)                                                                \
    KQ_CHECK_SIZE(Type, 12);                                                                       \
    KQ_CHECK_OFFSET(Type, value, 8)
