// Requests and results of sketch constraints.
#pragma once

#include "KQWebKernelServer/classes/KQDataProcessor.h"

#define KQ_CREATECONSTRAINT2D_ITEMS(I)                                                             \
    I(Text, firstText)                                                                             \
    I(Text, secondText) I(Value, int32_t, option) I(Text, thirdText) I(Text, fourthText)
// The list takes the place of the two leading texts of CreateConstraint2d. The names shift with
// it: firstText here follows the option, where the other request has thirdText.
#define KQ_CREATECONSTRAINT2D_2_ITEMS(I)                                                           \
    I(TextList, count, texts) I(Value, int32_t, option) I(Text, firstText) I(Text, secondText)
// The new value travels as a double between the two texts, while EditConstraint3d uses the shared
// list of three texts and so has no numeric item of its own.
#define KQ_EDITCONSTRAINT2D_ITEMS(I) I(Text, firstText) I(Value, double, value) I(Text, secondText)
// Both lists travel with the one count; a second list of another positive count is refused.
#define KQ_CREATECONSTRAINT3D_ITEMS(I)                                                             \
    I(TextList, count, firstTexts)                                                                 \
    I(TextListOfCount, count, secondTexts)                                                         \
    I(Value, int32_t, option) I(Text, firstText) I(Text, secondText)

// Each operation has a params row and a results row. The create operations answer with the 16-byte
// value result and the edit and resolve operations with the 12-byte flag result, so a new row must
// pair the right size with its field list.
#define KQ_CONSTRAINTS_STRUCTURES(FIXED, WRITER)                                                   \
    WRITER(CreateConstraint2d, params, KQ_CREATECONSTRAINT2D_ITEMS)                                \
    FIXED(CreateConstraint2d, results, 16, KQ_VALUE_RESULT_FIELDS)                                 \
    WRITER(CreateConstraint2d_2, params, KQ_CREATECONSTRAINT2D_2_ITEMS)                            \
    FIXED(CreateConstraint2d_2, results, 16, KQ_VALUE_RESULT_FIELDS)                               \
    WRITER(EditConstraint2d, params, KQ_EDITCONSTRAINT2D_ITEMS)                                    \
    FIXED(EditConstraint2d, results, 12, KQ_FLAG_RESULT_FIELDS)                                    \
    WRITER(ResolveSketchConstraint2ds, params, KQ_TEXT_ITEMS)                                      \
    FIXED(ResolveSketchConstraint2ds, results, 12, KQ_FLAG_RESULT_FIELDS)                          \
    WRITER(CreateConstraint3d, params, KQ_CREATECONSTRAINT3D_ITEMS)                                \
    FIXED(CreateConstraint3d, results, 16, KQ_VALUE_RESULT_FIELDS)                                 \
    WRITER(EditConstraint3d, params, KQ_THREE_TEXTS_ITEMS)                                         \
    FIXED(EditConstraint3d, results, 12, KQ_FLAG_RESULT_FIELDS)

// This line turns the table into declarations; the table alone declares nothing. A different pair
// of macros would walk the same rows in the same order.
KQ_CONSTRAINTS_STRUCTURES(KQ_FIXED_STRUCTURE, KQ_WRITER_STRUCTURE)
