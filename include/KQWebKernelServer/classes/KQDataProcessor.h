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
//  * Fixed-size (numbers only). The body is the structure's byte image with natural
//    alignment. Package lays every field at its offset into zeroed bytes, so the padding
//    is always sent as zero and two structures with equal fields give equal bytes, whatever
//    their memory held before. Declared with
//        KQ_FIXED_STRUCTURE(Name, params, size, FIELDS)
//    where FIELDS(F) lists F(Type, field, offset) in order (Type may be an array such as
//    double[3]); the size and every offset are checked at compile time.
//    Parse refuses a message whose size is not exactly the structure's size and leaves the
//    structure untouched; otherwise it copies the image (padding included). A bool field
//    takes any nonzero byte as true, so a stray byte can never make an invalid bool.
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
// list is one macro. Each group header lists its structures once, as
//     #define KQ_<GROUP>_STRUCTURES(FIXED, WRITER) FIXED(Name, params, size, FIELDS) ...
// and expands that list with KQ_FIXED_STRUCTURE and KQ_WRITER_STRUCTURE; the protocol layer
// expands the same list into the definitions, and tests can walk it to reach every
// structure of the group.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "KQWebKernelServer/KQExport.h"
#include "KQWebKernelServer/classes/KQApiCode.h"
#include "KQWebKernelServer/classes/KQTypes.h"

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
#define KQ_OPERATION(Code, Name, Group, Request, Result, Arguments, Signature)                     \
    KQ_PROCESSOR_DECLARE_##Request(Name)
#include "KQWebKernelServer/classes/KQOperations.def"
#undef KQ_PROCESSOR_DECLARE_Fixed
#undef KQ_PROCESSOR_DECLARE_Writer
#undef KQ_PROCESSOR_DECLARE_None

    KQDataProcessor() = default;
    KQDataProcessor(const KQDataProcessor&) = default;
    KQDataProcessor(KQDataProcessor&&) noexcept = default;
    ~KQDataProcessor() = default;
    // There is nothing to copy or move; both answer the object itself.
    KQDataProcessor& operator=(const KQDataProcessor& other);
    KQDataProcessor& operator=(KQDataProcessor&& other) noexcept;
};

// The common header of a request and of a result.
#define KQ_HEADER_params                                                                           \
    int32_t code;                                                                                  \
    int32_t requestId{};                                                                           \
    int32_t userId{};
#define KQ_HEADER_results                                                                          \
    int32_t code;                                                                                  \
    int32_t requestId{};

// The user number of a request follows the request id.
#define KQ_HEADER_AT_params &&offsetof(S, userId) == 8
#define KQ_HEADER_AT_results

// The arguments of the member macros below are types and names, which take no parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
// A field of a fixed-size structure; std::type_identity_t lets Type be an array type. The
// offset is the one of the layout table, checked at compile time.
#define KQ_FIELD(Type, field, offset) std::type_identity_t<Type> field{};
#define KQ_FIELD_AT(Type, field, offset) &&offsetof(S, field) == (offset)

// The members an item of a writer-based structure holds in memory.
#define KQ_MEMBER(Kind, ...) KQ_MEMBER_##Kind(__VA_ARGS__)
#define KQ_MEMBER_Value(Type, field) std::type_identity_t<Type> field{};
#define KQ_MEMBER_Text(field) const char* field{};
#define KQ_MEMBER_WideText(field) const KQWChar* field{};
#define KQ_MEMBER_TextList(count, field)                                                           \
    int32_t count{};                                                                               \
    const char** field{};
#define KQ_MEMBER_TextListOfCount(count, field) const char** field{};
#define KQ_MEMBER_TextPair(field) const char** field{};
#define KQ_MEMBER_Array(size, Pointer, count, field)                                               \
    int32_t count{};                                                                               \
    Pointer field{};
#define KQ_MEMBER_ArrayOfCount(size, Pointer, count, field) Pointer field{};
#define KQ_MEMBER_ArrayAfterCount(size, Pointer, count, field) Pointer field{};
// NOLINTEND(bugprone-macro-parentheses)

// The operations every structure has. They are defined (and exported) in the protocol
// layer, next to the structure's packaging.
// NOLINTBEGIN(bugprone-macro-parentheses): Type names a structure.
#define KQ_STRUCTURE_OPERATIONS(Type)                                                              \
    Type();                                                                                        \
    static KQData* Package(KQHWND source, const Type& structure);                                  \
    static bool Parse(KQDataReader& reader, Type& structure);
// NOLINTEND(bugprone-macro-parentheses)

#define KQ_FIXED_STRUCTURE(Name, Side, Size, FIELDS)                                               \
    struct KQ_EXPORT KQDataProcessor::Name##_##Side {                                              \
        KQ_HEADER_##Side FIELDS(KQ_FIELD) KQ_STRUCTURE_OPERATIONS(Name##_##Side)                   \
    };                                                                                             \
    static_assert(sizeof(KQDataProcessor::Name##_##Side) == (Size),                                \
                  #Name "_" #Side " has the wrong size");                                          \
    static_assert(                                                                                 \
        [] {                                                                                       \
            using S = KQDataProcessor::Name##_##Side;                                              \
            return offsetof(S, code) == 0 &&                                                       \
                   offsetof(S, requestId) == 4 KQ_HEADER_AT_##Side FIELDS(KQ_FIELD_AT);            \
        }(),                                                                                       \
        #Name "_" #Side " has a field at the wrong offset");

#define KQ_WRITER_STRUCTURE(Name, Side, ITEMS)                                                     \
    struct KQ_EXPORT KQDataProcessor::Name##_##Side {                                              \
        KQ_HEADER_##Side ITEMS(KQ_MEMBER) KQ_STRUCTURE_OPERATIONS(Name##_##Side)                   \
    };

// ---- Layouts that structures of more than one group share ------------------------------

// The result kinds most operations share: the flag result (12 bytes), the value result
// (16 bytes: the number of what was made) and the count result (12 bytes).
#define KQ_FLAG_RESULT_FIELDS(F) F(bool, flag, 8)
#define KQ_VALUE_RESULT_FIELDS(F) F(int64_t, value, 8)
#define KQ_COUNT_RESULT_FIELDS(F) F(int32_t, value, 8)

// A request of the header alone (12 bytes), and of the header and one int32 (16 bytes).
#define KQ_NO_FIELDS(F)
#define KQ_ONE_INT_FIELDS(F) F(int32_t, value, 12)

// A new sketch's number and the success flag (24 bytes).
#define KQ_SKETCH_RESULT_FIELDS(F) F(int64_t, value, 8) F(bool, flag, 16)

// Sketch geometry requests, 2D and 3D alike: the sketch number at 16, then the points.
#define KQ_SKETCH_POINT_FIELDS(F) F(int64_t, sketch, 16) F(double[3], point, 24)
#define KQ_SKETCH_TWO_POINTS_FIELDS(F)                                                             \
    F(int64_t, sketch, 16) F(double[3], firstPoint, 24) F(double[3], secondPoint, 48)
#define KQ_SKETCH_THREE_POINTS_FIELDS(F)                                                           \
    F(int64_t, sketch, 16)                                                                         \
    F(double[3], firstPoint, 24) F(double[3], secondPoint, 48) F(double[3], thirdPoint, 72)
#define KQ_TRIM_CURVE_FIELDS(F) F(int64_t, sketch, 16) F(int64_t, curve, 24) F(double[3], point, 32)

// Item sequences of writer-based requests.
#define KQ_TEXT_ITEMS(I) I(Text, text)
#define KQ_TEXT_INT_ITEMS(I) I(Text, text) I(Value, int32_t, value)
#define KQ_INT_TEXT_ITEMS(I) I(Value, int32_t, value) I(Text, text)
#define KQ_THREE_TEXTS_ITEMS(I) I(Text, firstText) I(Text, secondText) I(Text, thirdText)
#define KQ_LIST_TEXT_ITEMS(I) I(TextList, count, texts) I(Text, text)
#define KQ_TEXT_LIST_VALUE_TEXT_ITEMS(I)                                                           \
    I(Text, firstText) I(TextList, count, texts) I(Value, double, value) I(Text, lastText)
// A B-spline: the sketch number, the point count, the points (24 bytes each, the count
// sent before them), an option and a flag.
#define KQ_BSPLINE_ITEMS(I)                                                                        \
    I(Value, int64_t, sketch)                                                                      \
    I(Value, int32_t, count)                                                                       \
    I(ArrayAfterCount, 24, const double*, count, points)                                           \
    I(Value, int32_t, option) I(Value, bool, flag)

// A result of 8-byte elements and a success flag.
#define KQ_ELEMENTS_RESULT_ITEMS(I) I(Array, 8, const void*, count, elements) I(Value, bool, flag)
