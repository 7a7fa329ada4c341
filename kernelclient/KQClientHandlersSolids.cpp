// Handlers of the solid primitives, extrusions and patterns.
#include "KQClientModelGlue.h"
#include "KQWebKernelServer/classes/KQDataProcessorSolids.h"

namespace kqclient::glue {

void RegisterSolidsHandlers(HandlerTable& table) {
    table.insert({
        KQ_MODEL_HANDLER(CreateSolidSphere,
                         r.value = Model().CreateSolidSphere(Vec(p.point), p.value)),
            KQ_MODEL_HANDLER(CreateSolidBox, r.value = Model().CreateSolidBox(
                                                 Vec(p.point), Vec(p.secondPoint),
                                                 Vec(p.thirdPoint), Vec(p.fourthPoint))),
            KQ_MODEL_HANDLER(CreateSolidCylinder,
                             r.value = Model().CreateSolidCylinder(Vec(p.point), Vec(p.secondPoint),
                                                                   p.value, p.secondValue)),
            KQ_MODEL_HANDLER(BlendEdges, r.flag = Model().BlendEdges(Text(p.firstText),
                                                                     TextList(p.count, p.texts),
                                                                     p.value, Text(p.lastText))),
            KQ_MODEL_HANDLER(ChamferEdges, r.flag = Model().ChamferEdges(
                                               Text(p.firstText), TextList(p.count, p.texts),
                                               p.value, p.secondValue, Text(p.lastText))),
            KQ_MODEL_HANDLER(BooleanBodies, r.flag = Model().BooleanBodies(
                                                Text(p.firstText), TextList(p.count, p.texts),
                                                p.firstInt, Text(p.lastText))),
            KQ_MODEL_HANDLER(Extrude,
                             r.flag = Model().Extrude(Text(p.firstText), TextList(p.count, p.texts),
                                                      Vec(p.point), Text(p.lastText))),
            KQ_MODEL_HANDLER(
                Extrude2, r.flag = Model().Extrude2(Text(p.firstText), TextList(p.count, p.texts),
                                                    Text(p.secondText), p.value, Text(p.lastText))),
            KQ_MODEL_HANDLER(Spin, r.flag = Model().Spin(
                                       Text(p.firstText), TextList(p.count, p.texts), Vec(p.point),
                                       Vec(p.secondPoint), p.value, Text(p.lastText))),
            KQ_MODEL_HANDLER(Spin2,
                             r.flag = Model().Spin2(Text(p.firstText), TextList(p.count, p.texts),
                                                    Text(p.secondText), p.value, Text(p.lastText))),
            KQ_MODEL_HANDLER(LinearPattern,
                             r.flag = Model().LinearPattern(
                                 Text(p.firstText), TextList(p.count, p.texts), Vec(p.point),
                                 p.value, p.firstInt, p.secondInt, Text(p.lastText))),
            KQ_MODEL_HANDLER(LinearPattern2,
                             r.flag = Model().LinearPattern2(
                                 Text(p.firstText), TextList(p.count, p.texts), Text(p.secondText),
                                 p.value, p.firstInt, p.secondInt, Text(p.lastText))),
            KQ_MODEL_HANDLER(CircularPattern, r.flag = Model().CircularPattern(
                                                  Text(p.firstText), TextList(p.count, p.texts),
                                                  Vec(p.point), Vec(p.secondPoint), p.value,
                                                  p.firstInt, p.secondInt, Text(p.lastText))),
            KQ_MODEL_HANDLER(CircularPattern2,
                             r.flag = Model().CircularPattern2(
                                 Text(p.firstText), TextList(p.count, p.texts), Text(p.secondText),
                                 p.value, p.firstInt, p.secondInt, Text(p.lastText))),
            // The pair of texts is read as two pointers only when it came with two; a list of
            // 0 or less is no pair, and the model refuses it.
            KQ_MODEL_HANDLER(
                Extrude3, const TextList pair(p.twoTexts != nullptr ? 2 : 0, p.twoTexts);
                r.flag = Model().Extrude3(Text(p.firstText), TextList(p.count, p.texts),
                                          Text(p.secondText), {p.twoInts[0], p.twoInts[1]},
                                          {p.twoValues[0], p.twoValues[1]},
                                          {p.twoFlags[0], p.twoFlags[1]}, pair, Text(p.lastText))),
    });
}

} // namespace kqclient::glue
