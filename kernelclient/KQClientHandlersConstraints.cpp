// Handlers of sketch constraints.
#include "KQClientModelGlue.h"
#include "KQWebKernelServer/classes/KQDataProcessorConstraints.h"

namespace kqclient::glue {

// Adds the constraint handlers to the caller's table. In each entry p is the request and r the
// results: the body unpacks p, makes one call on Model() and stores the answer, in r.value for the
// create operations and in r.flag for the edit and resolve ones.
void RegisterConstraintsHandlers(HandlerTable& table) {
    // CreateConstraint3d has one count for two lists: with a count of 3 and a null secondTexts,
    // the model gets three first texts and an empty second list. EditConstraint2d passes a value,
    // EditConstraint3d a third text.
    table.insert({
        KQ_MODEL_HANDLER(CreateConstraint2d, r.value = Model().CreateConstraint2d(
                                                 Text(p.firstText), Text(p.secondText), p.option,
                                                 Text(p.thirdText), Text(p.fourthText))),
            KQ_MODEL_HANDLER(CreateConstraint2d_2, r.value = Model().CreateConstraint2d_2(
                                                       TextList(p.count, p.texts), p.option,
                                                       Text(p.firstText), Text(p.secondText))),
            KQ_MODEL_HANDLER(EditConstraint2d, r.flag = Model().EditConstraint2d(
                                                   Text(p.firstText), p.value, Text(p.secondText))),
            KQ_MODEL_HANDLER(ResolveSketchConstraint2ds,
                             r.flag = Model().ResolveSketchConstraint2ds(Text(p.text))),
            // The second list was read with the first list's count, or is null when it came
            // with a count of 0 or less.
            KQ_MODEL_HANDLER(
                CreateConstraint3d,
                const TextList second(p.secondTexts != nullptr ? p.count : 0, p.secondTexts);
                r.value =
                    Model().CreateConstraint3d(TextList(p.count, p.firstTexts), second, p.option,
                                               Text(p.firstText), Text(p.secondText))),
            KQ_MODEL_HANDLER(EditConstraint3d,
                             r.flag = Model().EditConstraint3d(
                                 Text(p.firstText), Text(p.secondText), Text(p.thirdText))),
    });
}

} // namespace kqclient::glue
