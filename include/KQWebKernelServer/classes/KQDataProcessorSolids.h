// Requests and results of solid primitives, extrusions and patterns.
#pragma once

#include "KQWebKernelServer/classes/KQDataProcessor.h"

// Primitives: points of three doubles after the header and its padding.
#define KQ_CREATESOLIDSPHERE_FIELDS(F) F(double[3], point, 16) F(double, value, 40)
// Four points of 24 bytes follow one another from 16, so the image ends at 16 + 4 x 24 = 112. No
// sketch number precedes them, unlike in the sketch requests.
#define KQ_CREATESOLIDBOX_FIELDS(F)                                                                \
    F(double[3], point, 16)                                                                        \
    F(double[3], secondPoint, 40) F(double[3], thirdPoint, 64) F(double[3], fourthPoint, 88)
// The second point ends at 64, and the two doubles after it fill the image to 80 with no padding.
#define KQ_CREATESOLIDCYLINDER_FIELDS(F)                                                           \
    F(double[3], point, 16)                                                                        \
    F(double[3], secondPoint, 40) F(double, value, 64) F(double, secondValue, 72)

// Features over a first text, a text list and a last text.
#define KQ_CHAMFEREDGES_ITEMS(I)                                                                   \
    I(Text, firstText)                                                                             \
    I(TextList, count, texts)                                                                      \
    I(Value, double, value) I(Value, double, secondValue) I(Text, lastText)
// The int32 is packed between the list and the last text, so the length field of lastText follows
// 4 bytes after the list's end. Widening the integer would shift everything behind it for the
// other side.
#define KQ_BOOLEANBODIES_ITEMS(I)                                                                  \
    I(Text, firstText) I(TextList, count, texts) I(Value, int32_t, firstInt) I(Text, lastText)
// The point is one item of 24 bytes. A reader that takes it in one Read either gets all three
// doubles or is refused with its position unchanged.
#define KQ_EXTRUDE_ITEMS(I)                                                                        \
    I(Text, firstText) I(TextList, count, texts) I(Value, double[3], point) I(Text, lastText)
// A text and a double stand where the first extrusion has a point. Spin2 uses this same list, so
// an item added here changes both requests. With narrow texts "ab" first, a list of "a" and "bc",
// then "x" and an empty last text, the items take 6 + 15 + 5 + 8 + 4 = 38 bytes.
#define KQ_EXTRUDE2_ITEMS(I)                                                                       \
    I(Text, firstText)                                                                             \
    I(TextList, count, texts) I(Text, secondText) I(Value, double, value) I(Text, lastText)
// Between the list and the last text lie two points and a double, 24 + 24 + 8 = 56 bytes that do
// not vary in size.
#define KQ_SPIN_ITEMS(I)                                                                           \
    I(Text, firstText)                                                                             \
    I(TextList, count, texts)                                                                      \
    I(Value, double[3], point)                                                                     \
    I(Value, double[3], secondPoint) I(Value, double, value) I(Text, lastText)
// The fixed part between the list and the last text is 24 + 8 + 4 + 4 = 40 bytes. The two int32
// have the same type, so swapping them would go unnoticed by the compiler and by the reader.
#define KQ_LINEARPATTERN_ITEMS(I)                                                                  \
    I(Text, firstText)                                                                             \
    I(TextList, count, texts)                                                                      \
    I(Value, double[3], point)                                                                     \
    I(Value, double, value)                                                                        \
    I(Value, int32_t, firstInt) I(Value, int32_t, secondInt) I(Text, lastText)
// A text replaces the point, so the place of the double depends on that text's length as well as
// on the list. CircularPattern2 shares this list with LinearPattern2, and an edit for one affects
// both.
#define KQ_LINEARPATTERN2_ITEMS(I)                                                                 \
    I(Text, firstText)                                                                             \
    I(TextList, count, texts)                                                                      \
    I(Text, secondText)                                                                            \
    I(Value, double, value)                                                                        \
    I(Value, int32_t, firstInt) I(Value, int32_t, secondInt) I(Text, lastText)
// This is the linear pattern with a second point inserted before the double, which makes the fixed
// part 40 + 24 = 64 bytes. A body written for one pattern would therefore be misread as the other
// from the second point on.
#define KQ_CIRCULARPATTERN_ITEMS(I)                                                                \
    I(Text, firstText)                                                                             \
    I(TextList, count, texts)                                                                      \
    I(Value, double[3], point)                                                                     \
    I(Value, double[3], secondPoint)                                                               \
    I(Value, double, value) I(Value, int32_t, firstInt) I(Value, int32_t, secondInt)               \
        I(Text, lastText)
// Two int32, two doubles and two bools travel as one item each; the pair of texts always
// carries the count 2.
#define KQ_EXTRUDE3_ITEMS(I)                                                                       \
    I(Text, firstText)                                                                             \
    I(TextList, count, texts)                                                                      \
    I(Text, secondText)                                                                            \
    I(Value, int32_t[2], twoInts)                                                                  \
    I(Value, double[2], twoValues) I(Value, bool[2], twoFlags) I(TextPair, twoTexts)               \
        I(Text, lastText)

// The three primitives carry no text, so they are fixed images and answer with a 16-byte value
// result. The features after them carry texts and lists, so their requests are written item by
// item and they answer with a 12-byte flag result. In Extrude3 the grouped integers, doubles and
// bools take 8 + 16 + 2 = 26 bytes after secondText, with no padding after the bools. BlendEdges
// borrows its item list from the shared header, where Hollow uses it too.
#define KQ_SOLIDS_STRUCTURES(FIXED, WRITER)                                                        \
    FIXED(CreateSolidSphere, params, 48, KQ_CREATESOLIDSPHERE_FIELDS)                              \
    FIXED(CreateSolidSphere, results, 16, KQ_VALUE_RESULT_FIELDS)                                  \
    FIXED(CreateSolidBox, params, 112, KQ_CREATESOLIDBOX_FIELDS)                                   \
    FIXED(CreateSolidBox, results, 16, KQ_VALUE_RESULT_FIELDS)                                     \
    FIXED(CreateSolidCylinder, params, 80, KQ_CREATESOLIDCYLINDER_FIELDS)                          \
    FIXED(CreateSolidCylinder, results, 16, KQ_VALUE_RESULT_FIELDS)                                \
    WRITER(BlendEdges, params, KQ_TEXT_LIST_VALUE_TEXT_ITEMS)                                      \
    FIXED(BlendEdges, results, 12, KQ_FLAG_RESULT_FIELDS)                                          \
    WRITER(ChamferEdges, params, KQ_CHAMFEREDGES_ITEMS)                                            \
    FIXED(ChamferEdges, results, 12, KQ_FLAG_RESULT_FIELDS)                                        \
    WRITER(BooleanBodies, params, KQ_BOOLEANBODIES_ITEMS)                                          \
    FIXED(BooleanBodies, results, 12, KQ_FLAG_RESULT_FIELDS)                                       \
    WRITER(Extrude, params, KQ_EXTRUDE_ITEMS)                                                      \
    FIXED(Extrude, results, 12, KQ_FLAG_RESULT_FIELDS)                                             \
    WRITER(Extrude2, params, KQ_EXTRUDE2_ITEMS)                                                    \
    FIXED(Extrude2, results, 12, KQ_FLAG_RESULT_FIELDS)                                            \
    WRITER(Spin, params, KQ_SPIN_ITEMS)                                                            \
    FIXED(Spin, results, 12, KQ_FLAG_RESULT_FIELDS)                                                \
    WRITER(Spin2, params, KQ_EXTRUDE2_ITEMS)                                                       \
    FIXED(Spin2, results, 12, KQ_FLAG_RESULT_FIELDS)                                               \
    WRITER(LinearPattern, params, KQ_LINEARPATTERN_ITEMS)                                          \
    FIXED(LinearPattern, results, 12, KQ_FLAG_RESULT_FIELDS)                                       \
    WRITER(LinearPattern2, params, KQ_LINEARPATTERN2_ITEMS)                                        \
    FIXED(LinearPattern2, results, 12, KQ_FLAG_RESULT_FIELDS)                                      \
    WRITER(CircularPattern, params, KQ_CIRCULARPATTERN_ITEMS)                                      \
    FIXED(CircularPattern, results, 12, KQ_FLAG_RESULT_FIELDS)                                     \
    WRITER(CircularPattern2, params, KQ_LINEARPATTERN2_ITEMS)                                      \
    FIXED(CircularPattern2, results, 12, KQ_FLAG_RESULT_FIELDS)                                    \
    WRITER(Extrude3, params, KQ_EXTRUDE3_ITEMS)                                                    \
    FIXED(Extrude3, results, 12, KQ_FLAG_RESULT_FIELDS)

// The item and field lists have to be defined by this point, because the preprocessor looks up the
// names in the table when it expands it here, not where the table is written.
KQ_SOLIDS_STRUCTURES(KQ_FIXED_STRUCTURE, KQ_WRITER_STRUCTURE)
