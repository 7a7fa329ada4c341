// Requests and results of the document and component operations.
#pragma once

#include "KQWebKernelServer/classes/KQDataProcessor.h"

// Undo or redo: the flag, then two int32 values (20 bytes).
#define KQ_UNDOREDO_RESULT_FIELDS(F)                                                               \
    F(bool, flag, 8) F(int32_t, firstValue, 12) F(int32_t, secondValue, 16)
// A new document: its number and its name as wide text.
#define KQ_MAKENEWDOCUMENT_RESULT_ITEMS(I) I(Value, int64_t, value) I(WideText, documentName)
// The matrix is sixteen doubles, 128 bytes whatever the texts hold, and it stands before the last
// text, not at the end.
#define KQ_INSERTCOMPONENT_ITEMS(I)                                                                \
    I(Text, firstText) I(Text, secondText) I(Value, double[16], matrix) I(Text, lastText)
// The same shape as InsertComponent, except that a third text stands where the matrix was, so this
// request carries no numbers of its own.
#define KQ_INSERTCOMPONENT2_ITEMS(I)                                                               \
    I(Text, firstText) I(Text, secondText) I(Text, thirdText) I(Text, lastText)
// One matrix and one flag serve the whole list of texts; there is no matrix per entry. To give
// entries different matrices, a caller has to send separate requests.
#define KQ_TRANSFORMCOMPONENT_ITEMS(I)                                                             \
    I(TextList, count, texts) I(Value, double[16], matrix) I(Value, bool, flag)
// A single text replaces the sixteen doubles of TransformComponent; the list before it and the
// flag after it keep their places.
#define KQ_TRANSFORMCOMPONENT2_ITEMS(I) I(TextList, count, texts) I(Text, text) I(Value, bool, flag)
// The size of the components' data and the flag (16 bytes).
#define KQ_COMPONENTSDATASIZE_RESULT_FIELDS(F) F(int32_t, size, 8) F(bool, flag, 12)

// The size in a FIXED row must agree with its field list. For UndoRedo the last int32 starts at
// byte 16 and takes four bytes, which gives 20; adding another int32 at 20 would mean raising the
// size to 24. MakeNewDocument and GetComponentsData have WRITER results because a name or a run of
// elements has no fixed length. Keep // comments out of the rows: the backslash joins the lines
// before comments are removed, so one would swallow the rest of the table.
#define KQ_DOCUMENT_STRUCTURES(FIXED, WRITER)                                                      \
    WRITER(UndoRedo, params, KQ_INT_TEXT_ITEMS)                                                    \
    FIXED(UndoRedo, results, 20, KQ_UNDOREDO_RESULT_FIELDS)                                        \
    WRITER(OpenFile, params, KQ_THREE_TEXTS_ITEMS)                                                 \
    FIXED(OpenFile, results, 12, KQ_COUNT_RESULT_FIELDS)                                           \
    WRITER(SaveFile, params, KQ_TEXT_ITEMS)                                                        \
    FIXED(SaveFile, results, 12, KQ_FLAG_RESULT_FIELDS)                                            \
    WRITER(SaveFileWithModel, params, KQ_TEXT_INT_ITEMS)                                           \
    FIXED(SaveFileWithModel, results, 12, KQ_FLAG_RESULT_FIELDS)                                   \
    WRITER(MakeNewDocument, params, KQ_INT_TEXT_ITEMS)                                             \
    WRITER(MakeNewDocument, results, KQ_MAKENEWDOCUMENT_RESULT_ITEMS)                              \
    WRITER(InsertComponent, params, KQ_INSERTCOMPONENT_ITEMS)                                      \
    FIXED(InsertComponent, results, 16, KQ_VALUE_RESULT_FIELDS)                                    \
    WRITER(InsertComponent2, params, KQ_INSERTCOMPONENT2_ITEMS)                                    \
    FIXED(InsertComponent2, results, 16, KQ_VALUE_RESULT_FIELDS)                                   \
    WRITER(TransformComponent, params, KQ_TRANSFORMCOMPONENT_ITEMS)                                \
    FIXED(TransformComponent, results, 12, KQ_FLAG_RESULT_FIELDS)                                  \
    WRITER(TransformComponent2, params, KQ_TRANSFORMCOMPONENT2_ITEMS)                              \
    FIXED(TransformComponent2, results, 12, KQ_FLAG_RESULT_FIELDS)                                 \
    WRITER(DeleteComponent, params, KQ_LIST_TEXT_ITEMS)                                            \
    FIXED(DeleteComponent, results, 12, KQ_FLAG_RESULT_FIELDS)                                     \
    WRITER(SetDocumentLengthUnit, params, KQ_TEXT_ITEMS)                                           \
    FIXED(SetDocumentLengthUnit, results, 12, KQ_FLAG_RESULT_FIELDS)                               \
    WRITER(DeleteEntites, params, KQ_LIST_TEXT_ITEMS)                                              \
    FIXED(DeleteEntites, results, 12, KQ_FLAG_RESULT_FIELDS)                                       \
    WRITER(Update3DViewData, params, KQ_TEXT_ITEMS)                                                \
    FIXED(Update3DViewData, results, 12, KQ_FLAG_RESULT_FIELDS)                                    \
    FIXED(GetComponentsDataSize, params, 12, KQ_NO_FIELDS)                                         \
    FIXED(GetComponentsDataSize, results, 16, KQ_COMPONENTSDATASIZE_RESULT_FIELDS)                 \
    FIXED(GetComponentsData, params, 16, KQ_ONE_INT_FIELDS)                                        \
    WRITER(GetComponentsData, results, KQ_ELEMENTS_RESULT_ITEMS)

// Rows are expanded with no separator between them, so each macro passed in has to produce
// complete declarations by itself.
KQ_DOCUMENT_STRUCTURES(KQ_FIXED_STRUCTURE, KQ_WRITER_STRUCTURE)
