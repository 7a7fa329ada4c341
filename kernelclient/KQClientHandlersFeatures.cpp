// Handlers of sweep, hollow, mirror, helix, loft, route, feature application and taper.
#include "KQClientModelGlue.h"
#include "KQModelLimits.h"
#include "KQWebKernelServer/classes/KQDataProcessorFeatures.h"

namespace kqclient::glue {

namespace {

// A value block of a request with a count that the model refuses beyond the list cap is
// not copied: its parser made sure the block holds the count's bytes.
std::vector<double> Bounded(const void* block, int64_t count) {
    return count <= static_cast<int64_t>(3 * kqmodel::Limits::kMaxListEntries)
               ? Doubles(block, count)
               : std::vector<double>{};
}

} // namespace

void RegisterFeaturesHandlers(HandlerTable& table) {
    table.insert({
        KQ_MODEL_HANDLER(Sweep, r.flag = Model().Sweep(
                                    Text(p.firstText), TextList(p.count, p.texts),
                                    TextList(p.secondCount, p.secondTexts), Text(p.lastText))),
            KQ_MODEL_HANDLER(Hollow,
                             r.flag = Model().Hollow(Text(p.firstText), TextList(p.count, p.texts),
                                                     p.value, Text(p.lastText))),
            KQ_MODEL_HANDLER(MirrorEntities,
                             r.flag = Model().MirrorEntities(TextList(p.count, p.texts),
                                                             Text(p.firstText), Text(p.lastText))),
            KQ_MODEL_HANDLER(CreateHelix, const auto values = Bounded(p.values, p.valueCount);
                             r.value = Model().CreateHelix(
                                 Text(p.firstText), TextList(p.count, p.texts), Text(p.secondText),
                                 p.flag, values, Text(p.lastText))),
            // Each of the loft's 24-byte entries is a direction of three doubles.
            KQ_MODEL_HANDLER(Loft, const auto directions = Bounded(p.entries, 3 * int64_t{p.count});
                             r.value = Model().Loft(TextList(p.count, p.texts), directions,
                                                    TextList(p.secondCount, p.secondTexts),
                                                    Text(p.lastText))),
            KQ_MODEL_HANDLER(
                Route, const auto diameters = Bounded(p.values, p.count);
                r.flag = Model().Route(Vec(p.point), TextList(p.count, p.texts), diameters,
                                       TextList(p.secondCount, p.secondTexts), Text(p.lastText))),
            KQ_MODEL_HANDLER(ApplyFeature,
                             const auto applied = Model().ApplyFeature(p.value, Text(p.text));
                             r.featureNumber = applied.featureNumber; r.value = applied.value),
            KQ_MODEL_HANDLER(Taper,
                             r.flag = Model().Taper(Text(p.firstText), Text(p.secondText),
                                                    Text(p.thirdText), TextList(p.count, p.texts),
                                                    p.value, TextList(p.secondCount, p.secondTexts),
                                                    p.secondValue, Text(p.lastText))),
    });
}

} // namespace kqclient::glue
