// Constraints between sketch entities, in 2D and in 3D, and resolving those of a 2D sketch.
#include "KQWebKernelServer/KQWebKernelServer.h"
#include "KQWebKernelServer/classes/KQDataProcessorConstraints.h"
#include "web/KQWebExport.h"

extern "C" {

KQ_EXPORT int64_t KQ_CALL KQWeb_CreateConstraint2d(int32_t userId, int32_t channel,
                                                   const char* firstText, const char* secondText,
                                                   int32_t option, const char* thirdText,
                                                   const char* fourthText) {
    return KQ_WEB_CALL(CreateConstraint2d, userId, channel, true,
                       KQ_WEB_FILL(firstText, secondText, option, thirdText, fourthText),
                       kqweb::TakeValue);
}

KQ_EXPORT int64_t KQ_CALL KQWeb_CreateConstraint2d_2(int32_t userId, int32_t channel, int32_t count,
                                                     const char** texts, int32_t option,
                                                     const char* firstText,
                                                     const char* secondText) {
    return KQ_WEB_CALL(CreateConstraint2d_2, userId, channel, kqweb::CountGiven(count, texts),
                       KQ_WEB_FILL(count, texts, option, firstText, secondText), kqweb::TakeValue);
}

KQ_EXPORT bool KQ_CALL KQWeb_EditConstraint2d(int32_t userId, int32_t channel,
                                              const char* firstText, double value,
                                              const char* secondText) {
    return KQ_WEB_CALL(EditConstraint2d, userId, channel, true,
                       KQ_WEB_FILL(firstText, value, secondText), kqweb::TakeFlag);
}

KQ_EXPORT bool KQ_CALL KQWeb_ResolveSketchConstraint2ds(int32_t userId, int32_t channel,
                                                        const char* text) {
    return KQ_WEB_CALL(ResolveSketchConstraint2ds, userId, channel, true, KQ_WEB_FILL(text),
                       kqweb::TakeFlag);
}

KQ_EXPORT int64_t KQ_CALL KQWeb_CreateConstraint3d(int32_t userId, int32_t channel, int32_t count,
                                                   const char** firstTexts,
                                                   const char** secondTexts, int32_t option,
                                                   const char* firstText, const char* secondText) {
    return KQ_WEB_CALL(CreateConstraint3d, userId, channel,
                       kqweb::CountGiven(count, firstTexts) &&
                           kqweb::CountGiven(count, secondTexts),
                       KQ_WEB_FILL(count, firstTexts, secondTexts, option, firstText, secondText),
                       kqweb::TakeValue);
}

KQ_EXPORT bool KQ_CALL KQWeb_EditConstraint3d(int32_t userId, int32_t channel,
                                              const char* firstText, const char* secondText,
                                              const char* thirdText) {
    return KQ_WEB_CALL(EditConstraint3d, userId, channel, true,
                       KQ_WEB_FILL(firstText, secondText, thirdText), kqweb::TakeFlag);
}

} // extern "C"
