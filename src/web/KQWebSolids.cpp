// Solid primitives, blends, chamfers, booleans, extrusions, spins and patterns.
#include "KQWebKernelServer/KQWebKernelServer.h"
#include "KQWebKernelServer/classes/KQDataProcessorSolids.h"
#include "web/KQWebExport.h"

extern "C" {

KQ_EXPORT int64_t KQ_CALL KQWeb_CreateSolidSphere(int32_t userId, int32_t channel,
                                                  const double* point, double value) {
    return KQ_WEB_CALL(CreateSolidSphere, userId, channel, point != nullptr,
                       KQ_WEB_FILL(point, value), kqweb::TakeValue);
}

KQ_EXPORT int64_t KQ_CALL KQWeb_CreateSolidBox(int32_t userId, int32_t channel, const double* point,
                                               const double* secondPoint, const double* thirdPoint,
                                               const double* fourthPoint) {
    return KQ_WEB_CALL(CreateSolidBox, userId, channel,
                       kqweb::AllGiven(point, secondPoint, thirdPoint, fourthPoint),
                       KQ_WEB_FILL(point, secondPoint, thirdPoint, fourthPoint), kqweb::TakeValue);
}

KQ_EXPORT int64_t KQ_CALL KQWeb_CreateSolidCylinder(int32_t userId, int32_t channel,
                                                    const double* point, const double* secondPoint,
                                                    double value, double secondValue) {
    return KQ_WEB_CALL(CreateSolidCylinder, userId, channel, kqweb::AllGiven(point, secondPoint),
                       KQ_WEB_FILL(point, secondPoint, value, secondValue), kqweb::TakeValue);
}

KQ_EXPORT bool KQ_CALL KQWeb_BlendEdges(int32_t userId, int32_t channel, const char* firstText,
                                        int32_t count, const char** texts, double value,
                                        const char* lastText) {
    return KQ_WEB_CALL(BlendEdges, userId, channel, kqweb::CountGiven(count, texts),
                       KQ_WEB_FILL(firstText, count, texts, value, lastText), kqweb::TakeFlag);
}

KQ_EXPORT bool KQ_CALL KQWeb_ChamferEdges(int32_t userId, int32_t channel, const char* firstText,
                                          int32_t count, const char** texts, double value,
                                          double secondValue, const char* lastText) {
    return KQ_WEB_CALL(ChamferEdges, userId, channel, kqweb::CountGiven(count, texts),
                       KQ_WEB_FILL(firstText, count, texts, value, secondValue, lastText),
                       kqweb::TakeFlag);
}

KQ_EXPORT bool KQ_CALL KQWeb_BooleanBodies(int32_t userId, int32_t channel, const char* firstText,
                                           int32_t count, const char** texts, int32_t firstInt,
                                           const char* lastText) {
    return KQ_WEB_CALL(BooleanBodies, userId, channel, kqweb::CountGiven(count, texts),
                       KQ_WEB_FILL(firstText, count, texts, firstInt, lastText), kqweb::TakeFlag);
}

KQ_EXPORT bool KQ_CALL KQWeb_Extrude(int32_t userId, int32_t channel, const char* firstText,
                                     int32_t count, const char** texts, const double* point,
                                     const char* lastText) {
    return KQ_WEB_CALL(Extrude, userId, channel,
                       kqweb::CountGiven(count, texts) && point != nullptr,
                       KQ_WEB_FILL(firstText, count, texts, point, lastText), kqweb::TakeFlag);
}

KQ_EXPORT bool KQ_CALL KQWeb_Extrude2(int32_t userId, int32_t channel, const char* firstText,
                                      int32_t count, const char** texts, const char* secondText,
                                      double value, const char* lastText) {
    return KQ_WEB_CALL(Extrude2, userId, channel, kqweb::CountGiven(count, texts),
                       KQ_WEB_FILL(firstText, count, texts, secondText, value, lastText),
                       kqweb::TakeFlag);
}

KQ_EXPORT bool KQ_CALL KQWeb_Spin(int32_t userId, int32_t channel, const char* firstText,
                                  int32_t count, const char** texts, const double* point,
                                  const double* secondPoint, double value, const char* lastText) {
    return KQ_WEB_CALL(Spin, userId, channel,
                       kqweb::CountGiven(count, texts) && kqweb::AllGiven(point, secondPoint),
                       KQ_WEB_FILL(firstText, count, texts, point, secondPoint, value, lastText),
                       kqweb::TakeFlag);
}

KQ_EXPORT bool KQ_CALL KQWeb_Spin2(int32_t userId, int32_t channel, const char* firstText,
                                   int32_t count, const char** texts, const char* secondText,
                                   double value, const char* lastText) {
    return KQ_WEB_CALL(Spin2, userId, channel, kqweb::CountGiven(count, texts),
                       KQ_WEB_FILL(firstText, count, texts, secondText, value, lastText),
                       kqweb::TakeFlag);
}

KQ_EXPORT bool KQ_CALL KQWeb_LinearPattern(int32_t userId, int32_t channel, const char* firstText,
                                           int32_t count, const char** texts, const double* point,
                                           double value, int32_t firstInt, int32_t secondInt,
                                           const char* lastText) {
    return KQ_WEB_CALL(
        LinearPattern, userId, channel, kqweb::CountGiven(count, texts) && point != nullptr,
        KQ_WEB_FILL(firstText, count, texts, point, value, firstInt, secondInt, lastText),
        kqweb::TakeFlag);
}

KQ_EXPORT bool KQ_CALL KQWeb_LinearPattern2(int32_t userId, int32_t channel, const char* firstText,
                                            int32_t count, const char** texts,
                                            const char* secondText, double value, int32_t firstInt,
                                            int32_t secondInt, const char* lastText) {
    return KQ_WEB_CALL(
        LinearPattern2, userId, channel, kqweb::CountGiven(count, texts),
        KQ_WEB_FILL(firstText, count, texts, secondText, value, firstInt, secondInt, lastText),
        kqweb::TakeFlag);
}

KQ_EXPORT bool KQ_CALL KQWeb_CircularPattern(int32_t userId, int32_t channel, const char* firstText,
                                             int32_t count, const char** texts, const double* point,
                                             const double* secondPoint, double value,
                                             int32_t firstInt, int32_t secondInt,
                                             const char* lastText) {
    return KQ_WEB_CALL(CircularPattern, userId, channel,
                       kqweb::CountGiven(count, texts) && kqweb::AllGiven(point, secondPoint),
                       KQ_WEB_FILL(firstText, count, texts, point, secondPoint, value, firstInt,
                                   secondInt, lastText),
                       kqweb::TakeFlag);
}

KQ_EXPORT bool KQ_CALL KQWeb_CircularPattern2(int32_t userId, int32_t channel,
                                              const char* firstText, int32_t count,
                                              const char** texts, const char* secondText,
                                              double value, int32_t firstInt, int32_t secondInt,
                                              const char* lastText) {
    return KQ_WEB_CALL(
        CircularPattern2, userId, channel, kqweb::CountGiven(count, texts),
        KQ_WEB_FILL(firstText, count, texts, secondText, value, firstInt, secondInt, lastText),
        kqweb::TakeFlag);
}

KQ_EXPORT bool KQ_CALL KQWeb_Extrude3(int32_t userId, int32_t channel, const char* firstText,
                                      int32_t count, const char** texts, const char* secondText,
                                      const int32_t* twoInts, const double* twoValues,
                                      const bool* twoFlags, const char** twoTexts,
                                      const char* lastText) {
    return KQ_WEB_CALL(Extrude3, userId, channel,
                       kqweb::CountGiven(count, texts) &&
                           kqweb::AllGiven(twoInts, twoValues, twoFlags) && twoTexts != nullptr,
                       KQ_WEB_FILL(firstText, count, texts, secondText, twoInts, twoValues,
                                   twoFlags, twoTexts, lastText),
                       kqweb::TakeFlag);
}

} // extern "C"
