// Requests and results of mate connectors, simulation, sketches from entities and
// reference entities.
#pragma once

#include "KQWebKernelServer/classes/KQDataProcessor.h"

// Both lists travel with the one count; a second list of another positive count is refused.
#define KQ_CREATEMATECONNECTOR_ITEMS(I)                                                            \
    I(TextList, count, firstTexts)                                                                 \
    I(TextListOfCount, count, secondTexts) I(Value, double[3], point) I(Text, text)
// The element type appears only as const void*, so the compiler cannot check what kind of elements
// a caller passes.
#define KQ_DOSIMULATION_ITEMS(I) I(Array, 8, const void*, count, elements)
#define KQ_CREATESKETCHFROMENTITIES_ITEMS(I)                                                       \
    I(TextList, count, texts) I(Value, bool, flag) I(Text, text)
// The option stands before the list here, and the fixed block is six doubles (48 bytes), where the
// mate connector has three (24 bytes).
#define KQ_CREATEREFENTITY_ITEMS(I)                                                                \
    I(Value, int32_t, option) I(TextList, count, texts) I(Value, double[6], values) I(Text, text)

// FIXED rows state a total size in bytes; WRITER rows cannot, since their texts and lists vary in
// length. GetSimulationData is the reverse of its neighbours: a fixed request and a variable
// result.
#define KQ_ASSEMBLY_STRUCTURES(FIXED, WRITER)                                                      \
    WRITER(CreateMateConnector, params, KQ_CREATEMATECONNECTOR_ITEMS)                              \
    FIXED(CreateMateConnector, results, 16, KQ_VALUE_RESULT_FIELDS)                                \
    WRITER(DoSimulation, params, KQ_DOSIMULATION_ITEMS)                                            \
    FIXED(DoSimulation, results, 16, KQ_VALUE_RESULT_FIELDS)                                       \
    FIXED(GetSimulationData, params, 16, KQ_ONE_INT_FIELDS)                                        \
    WRITER(GetSimulationData, results, KQ_ELEMENTS_RESULT_ITEMS)                                   \
    WRITER(CreateSketchFromEntities, params, KQ_CREATESKETCHFROMENTITIES_ITEMS)                    \
    FIXED(CreateSketchFromEntities, results, 16, KQ_VALUE_RESULT_FIELDS)                           \
    WRITER(CreateRefEntity, params, KQ_CREATEREFENTITY_ITEMS)                                      \
    FIXED(CreateRefEntity, results, 16, KQ_VALUE_RESULT_FIELDS)

// The item lists are only named in the table and expand here, so each must be defined above this
// line, as must the two macros passed in.
KQ_ASSEMBLY_STRUCTURES(KQ_FIXED_STRUCTURE, KQ_WRITER_STRUCTURE)
