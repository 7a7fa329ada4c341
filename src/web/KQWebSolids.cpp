// Solid primitives, blends, chamfers, booleans, extrusions, spins and patterns.
#include "KQWebKernelServer/KQDataProcessorSolids.h"
#include "KQWebKernelServer/KQWebKernelServer.h"
#include "web/KQWebCall.h"
#include "web/KQWebExport.h"

namespace {

using BoxParams = KQDataProcessor::CreateSolidBox_params;
using BoxResults = KQDataProcessor::CreateSolidBox_results;

// Copies one point of three doubles.
void CopyPoint(double* to, const double* from) {
    to[0] = from[0];
    to[1] = from[1];
    to[2] = from[2];
}

} // namespace

extern "C" {

KQ_EXPORT int64_t KQ_CALL KQWeb_CreateSolidSphere(int32_t userId, int32_t channel,
                                                  const double* point, double value) {
    return KQ_WEB_CALL(
        CreateSolidSphere, userId, channel, point != nullptr,
        [&](auto& request) {
            kqweb::CopyIn(request.point, point);
            request.value = value;
        },
        kqweb::TakeValue);
}

KQ_EXPORT int64_t KQ_CALL KQWeb_CreateSolidBox(int32_t userId, int32_t channel, const double* point,
                                               const double* secondPoint, const double* thirdPoint,
                                               const double* fourthPoint) {
    return kqweb::Call<BoxParams, BoxResults>(
        "KQWeb_CreateSolidBox", userId, channel,
        kqweb::AllGiven(point, secondPoint, thirdPoint, fourthPoint),
        [&](BoxParams& request) {
            CopyPoint(request.point, point);
            CopyPoint(request.secondPoint, secondPoint);
            CopyPoint(request.thirdPoint, thirdPoint);
            CopyPoint(request.fourthPoint, fourthPoint);
        },
        [](const BoxResults& result, const kqweb::CallContext&) { return result.value; });
}

KQ_EXPORT int64_t KQ_CALL KQWeb_CreateSolidCylinder(int32_t userId, int32_t channel,
                                                    const double* point, const double* secondPoint,
                                                    double value, double secondValue) {
    return KQ_WEB_CALL(
        CreateSolidCylinder, userId, channel, kqweb::AllGiven(point, secondPoint),
        [&](auto& request) {
            kqweb::CopyIn(request.point, point);
            kqweb::CopyIn(request.secondPoint, secondPoint);
            request.value = value;
            request.secondValue = secondValue;
        },
        kqweb::TakeValue);
}

KQ_EXPORT bool KQ_CALL KQWeb_BlendEdges(int32_t userId, int32_t channel, const char* firstText,
                                        int32_t count, const char** texts, double value,
                                        const char* lastText) {
    return KQ_WEB_CALL(BlendEdges, userId, channel, kqweb::CountGiven(count, texts),
                       kqweb::FillTextListValueText(firstText, count, texts, value, lastText),
                       kqweb::TakeFlag);
}

KQ_EXPORT bool KQ_CALL KQWeb_ChamferEdges(int32_t userId, int32_t channel, const char* firstText,
                                          int32_t count, const char** texts, double value,
                                          double secondValue, const char* lastText) {
    return KQ_WEB_CALL(
        ChamferEdges, userId, channel, kqweb::CountGiven(count, texts),
        [&](auto& request) {
            request.firstText = firstText;
            request.count = count;
            request.texts = texts;
            request.value = value;
            request.secondValue = secondValue;
            request.lastText = lastText;
        },
        kqweb::TakeFlag);
}

KQ_EXPORT bool KQ_CALL KQWeb_BooleanBodies(int32_t userId, int32_t channel, const char* firstText,
                                           int32_t count, const char** texts, int32_t firstInt,
                                           const char* lastText) {
    return KQ_WEB_CALL(
        BooleanBodies, userId, channel, kqweb::CountGiven(count, texts),
        [&](auto& request) {
            request.firstText = firstText;
            request.count = count;
            request.texts = texts;
            request.firstInt = firstInt;
            request.lastText = lastText;
        },
        kqweb::TakeFlag);
}

KQ_EXPORT bool KQ_CALL KQWeb_Extrude(int32_t userId, int32_t channel, const char* firstText,
                                     int32_t count, const char** texts, const double* point,
                                     const char* lastText) {
    return KQ_WEB_CALL(
        Extrude, userId, channel, kqweb::CountGiven(count, texts) && point != nullptr,
        [&](auto& request) {
            request.firstText = firstText;
            request.count = count;
            request.texts = texts;
            kqweb::CopyIn(request.point, point);
            request.lastText = lastText;
        },
        kqweb::TakeFlag);
}

KQ_EXPORT bool KQ_CALL KQWeb_Extrude2(int32_t userId, int32_t channel, const char* firstText,
                                      int32_t count, const char** texts, const char* secondText,
                                      double value, const char* lastText) {
    return KQ_WEB_CALL(
        Extrude2, userId, channel, kqweb::CountGiven(count, texts),
        kqweb::FillTextListTextValueText(firstText, count, texts, secondText, value, lastText),
        kqweb::TakeFlag);
}

KQ_EXPORT bool KQ_CALL KQWeb_Spin(int32_t userId, int32_t channel, const char* firstText,
                                  int32_t count, const char** texts, const double* point,
                                  const double* secondPoint, double value, const char* lastText) {
    return KQ_WEB_CALL(
        Spin, userId, channel,
        kqweb::CountGiven(count, texts) && kqweb::AllGiven(point, secondPoint),
        [&](auto& request) {
            request.firstText = firstText;
            request.count = count;
            request.texts = texts;
            kqweb::CopyIn(request.point, point);
            kqweb::CopyIn(request.secondPoint, secondPoint);
            request.value = value;
            request.lastText = lastText;
        },
        kqweb::TakeFlag);
}

KQ_EXPORT bool KQ_CALL KQWeb_Spin2(int32_t userId, int32_t channel, const char* firstText,
                                   int32_t count, const char** texts, const char* secondText,
                                   double value, const char* lastText) {
    return KQ_WEB_CALL(
        Spin2, userId, channel, kqweb::CountGiven(count, texts),
        kqweb::FillTextListTextValueText(firstText, count, texts, secondText, value, lastText),
        kqweb::TakeFlag);
}

KQ_EXPORT bool KQ_CALL KQWeb_LinearPattern(int32_t userId, int32_t channel, const char* firstText,
                                           int32_t count, const char** texts, const double* point,
                                           double value, int32_t firstInt, int32_t secondInt,
                                           const char* lastText) {
    return KQ_WEB_CALL(
        LinearPattern, userId, channel, kqweb::CountGiven(count, texts) && point != nullptr,
        [&](auto& request) {
            request.firstText = firstText;
            request.count = count;
            request.texts = texts;
            kqweb::CopyIn(request.point, point);
            request.value = value;
            request.firstInt = firstInt;
            request.secondInt = secondInt;
            request.lastText = lastText;
        },
        kqweb::TakeFlag);
}

KQ_EXPORT bool KQ_CALL KQWeb_LinearPattern2(int32_t userId, int32_t channel, const char* firstText,
                                            int32_t count, const char** texts,
                                            const char* secondText, double value, int32_t firstInt,
                                            int32_t secondInt, const char* lastText) {
    return KQ_WEB_CALL(LinearPattern2, userId, channel, kqweb::CountGiven(count, texts),
                       kqweb::FillPattern2(firstText, count, texts, secondText, value, firstInt,
                                           secondInt, lastText),
                       kqweb::TakeFlag);
}

KQ_EXPORT bool KQ_CALL KQWeb_CircularPattern(int32_t userId, int32_t channel, const char* firstText,
                                             int32_t count, const char** texts, const double* point,
                                             const double* secondPoint, double value,
                                             int32_t firstInt, int32_t secondInt,
                                             const char* lastText) {
    return KQ_WEB_CALL(
        CircularPattern, userId, channel,
        kqweb::CountGiven(count, texts) && kqweb::AllGiven(point, secondPoint),
        [&](auto& request) {
            request.firstText = firstText;
            request.count = count;
            request.texts = texts;
            kqweb::CopyIn(request.point, point);
            kqweb::CopyIn(request.secondPoint, secondPoint);
            request.value = value;
            request.firstInt = firstInt;
            request.secondInt = secondInt;
            request.lastText = lastText;
        },
        kqweb::TakeFlag);
}

KQ_EXPORT bool KQ_CALL KQWeb_CircularPattern2(int32_t userId, int32_t channel,
                                              const char* firstText, int32_t count,
                                              const char** texts, const char* secondText,
                                              double value, int32_t firstInt, int32_t secondInt,
                                              const char* lastText) {
    return KQ_WEB_CALL(CircularPattern2, userId, channel, kqweb::CountGiven(count, texts),
                       kqweb::FillPattern2(firstText, count, texts, secondText, value, firstInt,
                                           secondInt, lastText),
                       kqweb::TakeFlag);
}

KQ_EXPORT bool KQ_CALL KQWeb_Extrude3(int32_t userId, int32_t channel, const char* firstText,
                                      int32_t count, const char** texts, const char* secondText,
                                      const int32_t* twoInts, const double* twoValues,
                                      const bool* twoFlags, const char** twoTexts,
                                      const char* lastText) {
    return KQ_WEB_CALL(
        Extrude3, userId, channel,
        kqweb::CountGiven(count, texts) && kqweb::AllGiven(twoInts, twoValues, twoFlags) &&
            twoTexts != nullptr,
        [&](auto& request) {
            request.firstText = firstText;
            request.count = count;
            request.texts = texts;
            request.secondText = secondText;
            kqweb::CopyIn(request.twoInts, twoInts);
            kqweb::CopyIn(request.twoValues, twoValues);
            kqweb::CopyIn(request.twoFlags, twoFlags);
            request.twoTexts = twoTexts;
            request.lastText = lastText;
        },
        kqweb::TakeFlag);
}

} // extern "C"
