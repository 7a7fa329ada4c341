// Sweep, hollow, mirror, helix, loft, route, the application of a feature, and taper.
#include "KQWebKernelServer/KQDataProcessorFeatures.h"
#include "KQWebKernelServer/KQWebKernelServer.h"
#include "web/KQWebExport.h"

extern "C" {

// Forwards feature operations on a model to kqweb::Call, one exported C function for each
// operation. Each export names the params and results types of its operation and passes a
// condition, a callback that fills the request and a callback that turns the result into the
// return value. Exports returning bool finish with TakeFlag, those returning int64_t with
// TakeValue, and the one returning int32_t has its own result callback. Nothing is kept here
// between calls.
KQ_EXPORT bool KQ_CALL KQWeb_Sweep(int32_t userId, int32_t channel, const char* firstText,
                                   int32_t count, const char** texts, int32_t secondCount,
                                   const char** secondTexts, const char* lastText) {
    // __func__ has to be written in the export itself, because inside the lambda it would name
    // operator() instead. The lambda captures by reference, so it may run only while the
    // parameters of this export are alive.
    return kqweb::Call<KQDataProcessor::Sweep_params, KQDataProcessor::Sweep_results>(
        __func__, userId, channel,
        kqweb::CountGiven(count, texts) && kqweb::CountGiven(secondCount, secondTexts),
        [&](auto& request) {
            request.firstText = firstText;
            request.count = count;
            request.texts = texts;
            // The second list travels with its own count, so the two lists may differ in length.
            // Each count must stay paired with the list it is tested against in the condition
            // above.
            request.secondCount = secondCount;
            request.secondTexts = secondTexts;
            request.lastText = lastText;
        },
        kqweb::TakeFlag);
}

// The condition tests only the counted list; value goes into the request without a range check
// here.
KQ_EXPORT bool KQ_CALL KQWeb_Hollow(int32_t userId, int32_t channel, const char* firstText,
                                    int32_t count, const char** texts, double value,
                                    const char* lastText) {
    return kqweb::Call<KQDataProcessor::Hollow_params, KQDataProcessor::Hollow_results>(
        __func__, userId, channel, kqweb::CountGiven(count, texts),
        [&](auto& request) {
            request.firstText = firstText;
            request.count = count;
            request.texts = texts;
            request.value = value;
            request.lastText = lastText;
        },
        kqweb::TakeFlag);
}

// The list comes before the single text here, the reverse of KQWeb_Hollow. C linkage carries no
// parameter types, so a caller that declares another order still links and passes the wrong
// arguments.
KQ_EXPORT bool KQ_CALL KQWeb_MirrorEntities(int32_t userId, int32_t channel, int32_t count,
                                            const char** texts, const char* firstText,
                                            const char* lastText) {
    return kqweb::Call<KQDataProcessor::MirrorEntities_params,
                       KQDataProcessor::MirrorEntities_results>(
        __func__, userId, channel, kqweb::CountGiven(count, texts),
        [&](auto& request) {
            request.count = count;
            request.texts = texts;
            request.firstText = firstText;
            request.lastText = lastText;
        },
        kqweb::TakeFlag);
}

// Two independent lists are sent: count belongs to texts and valueCount to values. Because values
// is a void pointer, the compiler cannot check its element type, and the caller must supply the
// layout the request expects.
KQ_EXPORT int64_t KQ_CALL KQWeb_CreateHelix(int32_t userId, int32_t channel, const char* firstText,
                                            int32_t count, const char** texts,
                                            const char* secondText, bool flag, int32_t valueCount,
                                            const void* values, const char* lastText) {
    return kqweb::Call<KQDataProcessor::CreateHelix_params, KQDataProcessor::CreateHelix_results>(
        __func__, userId, channel,
        kqweb::CountGiven(count, texts) && kqweb::CountGiven(valueCount, values),
        [&](auto& request) {
            request.firstText = firstText;
            request.count = count;
            request.texts = texts;
            request.secondText = secondText;
            request.flag = flag;
            request.valueCount = valueCount;
            request.values = values;
            request.lastText = lastText;
        },
        kqweb::TakeValue);
}

// One count covers both texts and entries, which is why CountGiven is asked about each of them:
// with count 3, both arrays must describe three items. secondTexts has a separate count.
KQ_EXPORT int64_t KQ_CALL KQWeb_Loft(int32_t userId, int32_t channel, int32_t count,
                                     const char** texts, const void* entries, int32_t secondCount,
                                     const char** secondTexts, const char* lastText) {
    return kqweb::Call<KQDataProcessor::Loft_params, KQDataProcessor::Loft_results>(
        __func__, userId, channel,
        kqweb::CountGiven(count, texts) && kqweb::CountGiven(count, entries) &&
            kqweb::CountGiven(secondCount, secondTexts),
        [&](auto& request) {
            request.count = count;
            request.texts = texts;
            request.entries = entries;
            request.secondCount = secondCount;
            request.secondTexts = secondTexts;
            request.lastText = lastText;
        },
        kqweb::TakeValue);
}

// As in KQWeb_Loft, one count serves two parallel arrays, here texts and values. point has no
// count, so it gets a plain null test, placed first in the condition.
KQ_EXPORT bool KQ_CALL KQWeb_Route(int32_t userId, int32_t channel, const double* point,
                                   int32_t count, const char** texts, const void* values,
                                   int32_t secondCount, const char** secondTexts,
                                   const char* lastText) {
    return kqweb::Call<KQDataProcessor::Route_params, KQDataProcessor::Route_results>(
        __func__, userId, channel,
        point != nullptr && kqweb::CountGiven(count, texts) && kqweb::CountGiven(count, values) &&
            kqweb::CountGiven(secondCount, secondTexts),
        [&](auto& request) {
            // CopyIn is given no length, so the size comes from the request field, and the
            // caller's array must hold at least that many doubles.
            kqweb::CopyIn(request.point, point);
            request.count = count;
            request.texts = texts;
            request.values = values;
            request.secondCount = secondCount;
            request.secondTexts = secondTexts;
            request.lastText = lastText;
        },
        kqweb::TakeFlag);
}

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

// Three texts, two counted lists and two doubles cross in one request. Several parameters share a
// type, so swapped arguments would still compile; the assignments by field name below are what
// keep each value in its place.
KQ_EXPORT bool KQ_CALL KQWeb_Taper(int32_t userId, int32_t channel, const char* firstText,
                                   const char* secondText, const char* thirdText, int32_t count,
                                   const char** texts, double value, int32_t secondCount,
                                   const char** secondTexts, double secondValue,
                                   const char* lastText) {
    return kqweb::Call<KQDataProcessor::Taper_params, KQDataProcessor::Taper_results>(
        __func__, userId, channel,
        kqweb::CountGiven(count, texts) && kqweb::CountGiven(secondCount, secondTexts),
        [&](auto& request) {
            request.firstText = firstText;
            request.secondText = secondText;
            request.thirdText = thirdText;
            request.count = count;
            request.texts = texts;
            request.value = value;
            request.secondCount = secondCount;
            request.secondTexts = secondTexts;
            request.secondValue = secondValue;
            request.lastText = lastText;
        },
        kqweb::TakeFlag);
}

} // extern "C"
