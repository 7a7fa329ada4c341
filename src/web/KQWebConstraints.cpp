// Constraints between sketch entities, in 2D and in 3D, and resolving those of a 2D sketch.
#include "KQWebKernelServer/KQDataProcessorConstraints.h"
#include "KQWebKernelServer/KQWebKernelServer.h"
#include "web/KQWebExport.h"

extern "C" {

KQ_EXPORT int64_t KQ_CALL KQWeb_CreateConstraint2d(int32_t userId, int32_t channel,
                                                   const char* firstText, const char* secondText,
                                                   int32_t option, const char* thirdText,
                                                   const char* fourthText) {
    return KQ_WEB_CALL(
        CreateConstraint2d, userId, channel, true,
        [&](auto& request) {
            request.firstText = firstText;
            request.secondText = secondText;
            request.option = option;
            request.thirdText = thirdText;
            request.fourthText = fourthText;
        },
        kqweb::TakeValue);
}

KQ_EXPORT int64_t KQ_CALL KQWeb_CreateConstraint2d_2(int32_t userId, int32_t channel, int32_t count,
                                                     const char** texts, int32_t option,
                                                     const char* firstText,
                                                     const char* secondText) {
    return KQ_WEB_CALL(
        CreateConstraint2d_2, userId, channel, kqweb::CountGiven(count, texts),
        [&](auto& request) {
            request.count = count;
            request.texts = texts;
            request.option = option;
            request.firstText = firstText;
            request.secondText = secondText;
        },
        kqweb::TakeValue);
}

KQ_EXPORT bool KQ_CALL KQWeb_EditConstraint2d(int32_t userId, int32_t channel,
                                              const char* firstText, double value,
                                              const char* secondText) {
    return KQ_WEB_CALL(
        EditConstraint2d, userId, channel, true,
        [&](auto& request) {
            request.firstText = firstText;
            request.value = value;
            request.secondText = secondText;
        },
        kqweb::TakeFlag);
}

KQ_EXPORT bool KQ_CALL KQWeb_ResolveSketchConstraint2ds(int32_t userId, int32_t channel,
                                                        const char* text) {
    return KQ_WEB_CALL(ResolveSketchConstraint2ds, userId, channel, true, kqweb::FillText(text),
                       kqweb::TakeFlag);
}

KQ_EXPORT int64_t KQ_CALL KQWeb_CreateConstraint3d(int32_t userId, int32_t channel, int32_t count,
                                                   const char** firstTexts,
                                                   const char** secondTexts, int32_t option,
                                                   const char* firstText, const char* secondText) {
    return KQ_WEB_CALL(
        CreateConstraint3d, userId, channel,
        kqweb::CountGiven(count, firstTexts) && kqweb::CountGiven(count, secondTexts),
        [&](auto& request) {
            request.count = count;
            request.firstTexts = firstTexts;
            request.secondTexts = secondTexts;
            request.option = option;
            request.firstText = firstText;
            request.secondText = secondText;
        },
        kqweb::TakeValue);
}

KQ_EXPORT bool KQ_CALL KQWeb_EditConstraint3d(int32_t userId, int32_t channel,
                                              const char* firstText, const char* secondText,
                                              const char* thirdText) {
    return KQ_WEB_CALL(EditConstraint3d, userId, channel, true,
                       kqweb::FillThreeTexts(firstText, secondText, thirdText), kqweb::TakeFlag);
}

} // extern "C"
