// Sweep, hollow, mirror, helix, loft, route, the application of a feature, and taper.
#include "KQWebKernelServer/KQWebKernelServer.h"
#include "KQWebKernelServer/classes/KQDataProcessorFeatures.h"
#include "web/KQWebExport.h"

extern "C" {

KQ_EXPORT bool KQ_CALL KQWeb_Sweep(int32_t userId, int32_t channel, const char* firstText,
                                   int32_t count, const char** texts, int32_t secondCount,
                                   const char** secondTexts, const char* lastText) {
    return KQ_WEB_CALL(
        Sweep, userId, channel,
        kqweb::CountGiven(count, texts) && kqweb::CountGiven(secondCount, secondTexts),
        KQ_WEB_FILL(firstText, count, texts, secondCount, secondTexts, lastText), kqweb::TakeFlag);
}

KQ_EXPORT bool KQ_CALL KQWeb_Hollow(int32_t userId, int32_t channel, const char* firstText,
                                    int32_t count, const char** texts, double value,
                                    const char* lastText) {
    return KQ_WEB_CALL(Hollow, userId, channel, kqweb::CountGiven(count, texts),
                       KQ_WEB_FILL(firstText, count, texts, value, lastText), kqweb::TakeFlag);
}

KQ_EXPORT bool KQ_CALL KQWeb_MirrorEntities(int32_t userId, int32_t channel, int32_t count,
                                            const char** texts, const char* firstText,
                                            const char* lastText) {
    return KQ_WEB_CALL(MirrorEntities, userId, channel, kqweb::CountGiven(count, texts),
                       KQ_WEB_FILL(count, texts, firstText, lastText), kqweb::TakeFlag);
}

KQ_EXPORT int64_t KQ_CALL KQWeb_CreateHelix(int32_t userId, int32_t channel, const char* firstText,
                                            int32_t count, const char** texts,
                                            const char* secondText, bool flag, int32_t valueCount,
                                            const void* values, const char* lastText) {
    return KQ_WEB_CALL(
        CreateHelix, userId, channel,
        kqweb::CountGiven(count, texts) && kqweb::CountGiven(valueCount, values),
        KQ_WEB_FILL(firstText, count, texts, secondText, flag, valueCount, values, lastText),
        kqweb::TakeValue);
}

KQ_EXPORT int64_t KQ_CALL KQWeb_Loft(int32_t userId, int32_t channel, int32_t count,
                                     const char** texts, const void* entries, int32_t secondCount,
                                     const char** secondTexts, const char* lastText) {
    return KQ_WEB_CALL(Loft, userId, channel,
                       kqweb::CountGiven(count, texts) && kqweb::CountGiven(count, entries) &&
                           kqweb::CountGiven(secondCount, secondTexts),
                       KQ_WEB_FILL(count, texts, entries, secondCount, secondTexts, lastText),
                       kqweb::TakeValue);
}

KQ_EXPORT bool KQ_CALL KQWeb_Route(int32_t userId, int32_t channel, const double* point,
                                   int32_t count, const char** texts, const void* values,
                                   int32_t secondCount, const char** secondTexts,
                                   const char* lastText) {
    return KQ_WEB_CALL(Route, userId, channel,
                       point != nullptr && kqweb::CountGiven(count, texts) &&
                           kqweb::CountGiven(count, values) &&
                           kqweb::CountGiven(secondCount, secondTexts),
                       KQ_WEB_FILL(point, count, texts, values, secondCount, secondTexts, lastText),
                       kqweb::TakeFlag);
}

KQ_EXPORT int32_t KQ_CALL KQWeb_ApplyFeature(int32_t userId, int32_t channel, int32_t firstInt,
                                             int32_t* featureNumber, const char* firstText) {
    return KQ_WEB_CALL(ApplyFeature, userId, channel, true, kqweb::FillIntText(firstInt, firstText),
                       [&](const auto& result, const kqweb::CallContext&) {
                           kqweb::SetOutput(featureNumber, result.featureNumber);
                           KQLogLine("\t\tFeatureNumber-%" PRId64,
                                     static_cast<int64_t>(result.featureNumber));
                           return result.value;
                       });
}

KQ_EXPORT bool KQ_CALL KQWeb_Taper(int32_t userId, int32_t channel, const char* firstText,
                                   const char* secondText, const char* thirdText, int32_t count,
                                   const char** texts, double value, int32_t secondCount,
                                   const char** secondTexts, double secondValue,
                                   const char* lastText) {
    return KQ_WEB_CALL(Taper, userId, channel,
                       kqweb::CountGiven(count, texts) &&
                           kqweb::CountGiven(secondCount, secondTexts),
                       KQ_WEB_FILL(firstText, secondText, thirdText, count, texts, value,
                                   secondCount, secondTexts, secondValue, lastText),
                       kqweb::TakeFlag);
}

} // extern "C"
