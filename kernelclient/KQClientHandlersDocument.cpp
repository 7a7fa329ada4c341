// Handlers of the document and component operations.
#include "KQClientModelGlue.h"
#include "KQWebKernelServer/classes/KQDataProcessorDocument.h"

namespace kqclient::glue {

// Adds the document and component handlers to the caller's table. Operations that yield something
// answer in r.value, plain successes in r.flag, and larger answers are first held in a local and
// then spread over several fields of r. InsertComponent2 and TransformComponent2 differ from their
// namesakes in taking a text where those take a matrix.
void RegisterDocumentHandlers(HandlerTable& table) {
    // UndoRedo fills both step counts whether or not answer.ok is set, the undo count first;
    // swapping the two would report them reversed. In MakeNewDocument r.documentName only borrows
    // the characters of the local made, so the pointer is good no longer than made lives and must
    // be read before that; an empty name is answered as null, not as an empty text.
    // GetComponentsDataSize reads nothing from its request, hence the cast of p to void, and sets
    // r.flag to true even for a size of 0.
    table.insert({
        KQ_MODEL_HANDLER(UndoRedo,
                         {
                             const auto answer = Model().UndoRedo(p.value, Text(p.text));
                             r.flag = answer.ok;
                             r.firstValue = answer.undoSteps;
                             r.secondValue = answer.redoSteps;
                         }),
            KQ_MODEL_HANDLER(OpenFile,
                             r.value = Model().OpenFile(Text(p.firstText), Text(p.secondText),
                                                        Text(p.thirdText))),
            KQ_MODEL_HANDLER(SaveFile, r.flag = Model().SaveFile(Text(p.text))),
            KQ_MODEL_HANDLER(SaveFileWithModel,
                             r.flag = Model().SaveFileWithModel(Text(p.text), p.value)),
            KQ_MODEL_HANDLER(MakeNewDocument,
                             const auto made = Model().MakeNewDocument(p.value, Text(p.text));
                             r.value = made.number;
                             r.documentName = made.name.empty() ? nullptr : made.name.c_str()),
            KQ_MODEL_HANDLER(InsertComponent, r.value = Model().InsertComponent(
                                                  Text(p.firstText), Text(p.secondText),
                                                  Matrix(p.matrix), Text(p.lastText))),
            KQ_MODEL_HANDLER(InsertComponent2, r.value = Model().InsertComponent2(
                                                   Text(p.firstText), Text(p.secondText),
                                                   Text(p.thirdText), Text(p.lastText))),
            KQ_MODEL_HANDLER(TransformComponent,
                             r.flag = Model().TransformComponent(TextList(p.count, p.texts),
                                                                 Matrix(p.matrix), p.flag)),
            KQ_MODEL_HANDLER(TransformComponent2,
                             r.flag = Model().TransformComponent2(TextList(p.count, p.texts),
                                                                  Text(p.text), p.flag)),
            KQ_MODEL_HANDLER(DeleteComponent, r.flag = Model().DeleteComponent(
                                                  TextList(p.count, p.texts), Text(p.text))),
            KQ_MODEL_HANDLER(SetDocumentLengthUnit,
                             r.flag = Model().SetDocumentLengthUnit(Text(p.text))),
            KQ_MODEL_HANDLER(DeleteEntites, r.flag = Model().DeleteEntities(
                                                TextList(p.count, p.texts), Text(p.text))),
            KQ_MODEL_HANDLER(Update3DViewData, r.flag = Model().Update3DViewData(Text(p.text))),
            KQ_MODEL_HANDLER(GetComponentsDataSize, (void)p; r.size = Model().ComponentsDataSize();
                             r.flag = true),
            KQ_MODEL_HANDLER(GetComponentsData, const auto data = Model().ComponentsData(p.value);
                             PutElements(data, r)),
    });
}

} // namespace kqclient::glue
