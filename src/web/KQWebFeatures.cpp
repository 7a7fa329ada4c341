// The feature export written by hand: the application of a feature, with its feature
// number. The others are generated from the operation table.
#include "KQWebKernelServer/KQWebKernelServer.h"
#include "KQWebKernelServer/classes/KQDataProcessorFeatures.h"
#include "web/KQWebExport.h"

extern "C" {

// Gives back two results: result.value is returned, and the feature number goes out through
// featureNumber. The condition is the constant true, so no argument is tested in this function.
KQ_EXPORT int32_t KQ_CALL KQWeb_ApplyFeature(int32_t userId, int32_t channel, int32_t firstInt,
                                             int32_t* featureNumber, const char* firstText) {
    return kqweb::Call<KQDataProcessor::ApplyFeature_params, KQDataProcessor::ApplyFeature_results>(
        __func__, userId, channel, true, kqweb::FillIntText(firstInt, firstText),
        [&](const auto& result, const kqweb::CallContext&) {
            kqweb::SetOutput(featureNumber, result.featureNumber);
            // Reads the field of the result and not the caller's pointer, so the log line does not
            // depend on featureNumber. The cast makes the argument match PRId64 whatever integer
            // width the field has; a number of 12 is logged as FeatureNumber-12 after two tabs.
            KQLogLine("\t\tFeatureNumber-%" PRId64, static_cast<int64_t>(result.featureNumber));
            return result.value;
        });
}

} // extern "C"
