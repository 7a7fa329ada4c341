// Requests and results of beginning, inspecting and ending a 2D sketch.
#pragma once

#include "KQWebKernelServer/classes/KQDataProcessor.h"

// Describes the messages around a sketch's lifetime, from opening it on a plane or face, or for
// editing, to ending or aborting it. Ending and aborting name the sketch by an int64, while the
// requests that open one carry texts. The table at the end collects the layouts, and its expansion
// makes the structures.
#define KQ_TWO_TEXTS_ITEMS(I) I(Text, firstText) I(Text, secondText)
// Editing a sketch: the number of its key points, its origin and normal, the flag (72 bytes).
#define KQ_BEGINEDITSKETCH_RESULT_FIELDS(F)                                                        \
    F(int32_t, keyPointCount, 8) F(double[3], origin, 16) F(double[3], normal, 40) F(bool, flag, 64)
// The trailing text makes this a written body; the sketch number before it is packed without
// alignment.
#define KQ_ENDSKETCH_ITEMS(I) I(Value, int64_t, sketch) I(Text, text)
// Without a text the request is a fixed image: the int64 is aligned to 16 and ends at 24.
#define KQ_ABORTSKETCH_FIELDS(F) F(int64_t, sketch, 16)

// BeginEditSketch reports just the number of key points. The elements come from
// GetSketchKeyPoints, whose result is the one result here of variable length.
#define KQ_SKETCH_STRUCTURES(FIXED, WRITER)                                                        \
    WRITER(BeginSketch2dOnRefPlane, params, KQ_TEXT_ITEMS)                                         \
    FIXED(BeginSketch2dOnRefPlane, results, 24, KQ_SKETCH_RESULT_FIELDS)                           \
    WRITER(BeginSketch2dOnPlanarFace, params, KQ_TWO_TEXTS_ITEMS)                                  \
    FIXED(BeginSketch2dOnPlanarFace, results, 24, KQ_SKETCH_RESULT_FIELDS)                         \
    WRITER(BeginEditSketch, params, KQ_TEXT_ITEMS)                                                 \
    FIXED(BeginEditSketch, results, 72, KQ_BEGINEDITSKETCH_RESULT_FIELDS)                          \
    WRITER(GetSketchKeyPoints, params, KQ_TEXT_INT_ITEMS)                                          \
    WRITER(GetSketchKeyPoints, results, KQ_ELEMENTS_RESULT_ITEMS)                                  \
    WRITER(EndSketch, params, KQ_ENDSKETCH_ITEMS)                                                  \
    FIXED(EndSketch, results, 12, KQ_FLAG_RESULT_FIELDS)                                           \
    FIXED(AbortSketch, params, 24, KQ_ABORTSKETCH_FIELDS)                                          \
    FIXED(AbortSketch, results, 12, KQ_FLAG_RESULT_FIELDS)                                         \
    WRITER(SketchReverseConstructions, params, KQ_LIST_TEXT_ITEMS)                                 \
    FIXED(SketchReverseConstructions, results, 12, KQ_FLAG_RESULT_FIELDS)                          \
    WRITER(SketchReverseFixed, params, KQ_LIST_TEXT_ITEMS)                                         \
    FIXED(SketchReverseFixed, results, 12, KQ_FLAG_RESULT_FIELDS)

// The table stays defined after this expansion, so it can be expanded again with other macros.
KQ_SKETCH_STRUCTURES(KQ_FIXED_STRUCTURE, KQ_WRITER_STRUCTURE)
