// Requests and results of sweep, hollow, mirror, helix, loft, route, feature application
// and taper.
#pragma once

#include "KQWebKernelServer/classes/KQDataProcessor.h"

// Lists the message bodies of the feature calls as macros that take another macro as argument, so
// one list can be expanded for different purposes. The table names each request and result once:
// WRITER entries have a length that depends on their texts, FIXED entries give a byte size and
// field offsets. The last line turns the table into structures with two macros that arrive through
// KQDataProcessor.h. The order of items matters, because the format of KQDataWriter has no tags or
// separators by which a reader could notice a swap.
#define KQ_SWEEP_ITEMS(I)                                                                          \
    I(Text, firstText)                                                                             \
    I(TextList, count, texts) I(TextList, secondCount, secondTexts) I(Text, lastText)
// The list comes first here, so the place of firstText depends on the list's content. With the
// entries "a" and "bc" the list takes 4 + (4 + 1) + (4 + 2) = 15 bytes, and firstText starts right
// after them.
#define KQ_MIRRORENTITIES_ITEMS(I) I(TextList, count, texts) I(Text, firstText) I(Text, lastText)
// The array of 8-byte elements has its own valueCount, so its length is independent of the number
// of texts, unlike the arrays of loft and route.
#define KQ_CREATEHELIX_ITEMS(I)                                                                    \
    I(Text, firstText)                                                                             \
    I(TextList, count, texts)                                                                      \
    I(Text, secondText)                                                                            \
    I(Value, bool, flag) I(Array, 8, const void*, valueCount, values) I(Text, lastText)
// The array holds one 24-byte entry per text of the first list and shares its count.
#define KQ_LOFT_ITEMS(I)                                                                           \
    I(TextList, count, texts)                                                                      \
    I(ArrayOfCount, 24, const void*, count, entries)                                               \
    I(TextList, secondCount, secondTexts) I(Text, lastText)
// The array holds one 8-byte value per text of the first list and shares its count.
#define KQ_ROUTE_ITEMS(I)                                                                          \
    I(Value, double[3], point)                                                                     \
    I(TextList, count, texts)                                                                      \
    I(ArrayOfCount, 8, const void*, count, values)                                                 \
    I(TextList, secondCount, secondTexts) I(Text, lastText)
// The feature number at 8 and the returned value at 12 (16 bytes).
#define KQ_APPLYFEATURE_RESULT_FIELDS(F) F(int32_t, featureNumber, 8) F(int32_t, value, 12)
// Both doubles follow texts of variable length and can land on an unaligned offset, so they have
// to be copied out as KQDataReader::Read does, not read through a cast pointer. The two lists have
// separate counts.
#define KQ_TAPER_ITEMS(I)                                                                          \
    I(Text, firstText)                                                                             \
    I(Text, secondText)                                                                            \
    I(Text, thirdText)                                                                             \
    I(TextList, count, texts)                                                                      \
    I(Value, double, value) I(TextList, secondCount, secondTexts) I(Value, double, secondValue)    \
        I(Text, lastText)

// Helix and loft answer with a 16-byte value result, ApplyFeature with two int32 that end at 12 +
// 4 = 16, the others with a flag result. Hollow shares its request items with BlendEdges in
// KQDataProcessorSolids.h, so changing that list changes both messages.
#define KQ_FEATURES_STRUCTURES(FIXED, WRITER)                                                      \
    WRITER(Sweep, params, KQ_SWEEP_ITEMS)                                                          \
    FIXED(Sweep, results, 12, KQ_FLAG_RESULT_FIELDS)                                               \
    WRITER(Hollow, params, KQ_TEXT_LIST_VALUE_TEXT_ITEMS)                                          \
    FIXED(Hollow, results, 12, KQ_FLAG_RESULT_FIELDS)                                              \
    WRITER(MirrorEntities, params, KQ_MIRRORENTITIES_ITEMS)                                        \
    FIXED(MirrorEntities, results, 12, KQ_FLAG_RESULT_FIELDS)                                      \
    WRITER(CreateHelix, params, KQ_CREATEHELIX_ITEMS)                                              \
    FIXED(CreateHelix, results, 16, KQ_VALUE_RESULT_FIELDS)                                        \
    WRITER(Loft, params, KQ_LOFT_ITEMS)                                                            \
    FIXED(Loft, results, 16, KQ_VALUE_RESULT_FIELDS)                                               \
    WRITER(Route, params, KQ_ROUTE_ITEMS)                                                          \
    FIXED(Route, results, 12, KQ_FLAG_RESULT_FIELDS)                                               \
    WRITER(ApplyFeature, params, KQ_INT_TEXT_ITEMS)                                                \
    FIXED(ApplyFeature, results, 16, KQ_APPLYFEATURE_RESULT_FIELDS)                                \
    WRITER(Taper, params, KQ_TAPER_ITEMS)                                                          \
    FIXED(Taper, results, 12, KQ_FLAG_RESULT_FIELDS)

// A new table entry is expanded here without another line.
KQ_FEATURES_STRUCTURES(KQ_FIXED_STRUCTURE, KQ_WRITER_STRUCTURE)
