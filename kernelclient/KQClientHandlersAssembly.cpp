// Handlers of mate connectors, simulation, sketches from entities and reference entities.
#include "KQClientModelGlue.h"
#include "KQModelLimits.h"
#include "KQWebKernelServer/classes/KQDataProcessorAssembly.h"

namespace kqclient::glue {

void RegisterAssemblyHandlers(HandlerTable& table) {
    table.insert({
        // The second list was read with the first list's count, or is null when it came
        // with a count of 0 or less.
        KQ_MODEL_HANDLER(
            CreateMateConnector,
            const TextList labels(p.secondTexts != nullptr ? p.count : 0, p.secondTexts);
            r.value = Model().CreateMateConnector(TextList(p.count, p.firstTexts), labels,
                                                  Vec(p.point), Text(p.text))),
            KQ_MODEL_HANDLER(DoSimulation, const auto parameters =
                                               Doubles(p.elements, p.count <= 8 ? p.count : 0);
                             r.value = p.count <= 8 ? Model().DoSimulation(parameters) : 0),
            KQ_MODEL_HANDLER(GetSimulationData,
                             const auto data = Model().GetSimulationData(p.value);
                             PutElements(data, r)),
            KQ_MODEL_HANDLER(CreateSketchFromEntities,
                             r.value = Model().CreateSketchFromEntities(TextList(p.count, p.texts),
                                                                        p.flag, Text(p.text))),
            KQ_MODEL_HANDLER(CreateRefEntity,
                             r.value = Model().CreateRefEntity(p.option, TextList(p.count, p.texts),
                                                               Six(p.values), Text(p.text))),
    });
}

} // namespace kqclient::glue
