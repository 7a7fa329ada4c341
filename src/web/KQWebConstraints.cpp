// Constraints between sketch entities, in 2D and in 3D, and resolving those of a 2D sketch.
#include "KQWebKernelServer/KQDataProcessorConstraints.h"
#include "KQWebKernelServer/KQWebKernelServer.h"
#include "web/KQWebExport.h"

extern "C" {

// There is no counted list and no array to read here, so the argument check is the constant true
// and a null text is not refused by the frame. The return is the result's 64-bit value, or 0 when
// the call fails.
KQ_EXPORT int64_t KQ_CALL KQWeb_CreateConstraint2d(int32_t userId, int32_t channel,
                                                   const char* firstText, const char* secondText,
                                                   int32_t option, const char* thirdText,
                                                   const char* fourthText) {
    return kqweb::Call<KQDataProcessor::CreateConstraint2d_params,
                       KQDataProcessor::CreateConstraint2d_results>(
        __func__, userId, channel, true,
        [&](auto& request) {
            // The four texts share one type, so the compiler would not notice two of them being
            // swapped; each must go to the field of its own name.
            request.firstText = firstText;
            request.secondText = secondText;
            request.option = option;
            request.thirdText = thirdText;
            request.fourthText = fourthText;
        },
        kqweb::TakeValue);
}

// A counted list stands where KQWeb_CreateConstraint2d takes its first two texts. A count of 2
// with a null list, or a count of -1, is refused before the channel is normalised and before a
// request exists. The check looks at the list pointer, not at the entries inside the list.
KQ_EXPORT int64_t KQ_CALL KQWeb_CreateConstraint2d_2(int32_t userId, int32_t channel, int32_t count,
                                                     const char** texts, int32_t option,
                                                     const char* firstText,
                                                     const char* secondText) {
    return kqweb::Call<KQDataProcessor::CreateConstraint2d_2_params,
                       KQDataProcessor::CreateConstraint2d_2_results>(
        __func__, userId, channel, kqweb::CountGiven(count, texts),
        [&](auto& request) {
            request.count = count;
            request.texts = texts;
            request.option = option;
            request.firstText = firstText;
            request.secondText = secondText;
        },
        kqweb::TakeValue);
}

// The value is handed on without a range check. A return of false can mean that the result's flag
// was false or that the call failed earlier; the log tells them apart, because the "Step out" line
// is written after a result has been taken.
KQ_EXPORT bool KQ_CALL KQWeb_EditConstraint2d(int32_t userId, int32_t channel,
                                              const char* firstText, double value,
                                              const char* secondText) {
    return kqweb::Call<KQDataProcessor::EditConstraint2d_params,
                       KQDataProcessor::EditConstraint2d_results>(
        __func__, userId, channel, true,
        [&](auto& request) {
            request.firstText = firstText;
            request.value = value;
            request.secondText = secondText;
        },
        kqweb::TakeFlag);
}

// The fill sets the same single field that kqweb::FillText would.
KQ_EXPORT bool KQ_CALL KQWeb_ResolveSketchConstraint2ds(int32_t userId, int32_t channel,
                                                        const char* text) {
    return kqweb::Call<KQDataProcessor::ResolveSketchConstraint2ds_params,
                       KQDataProcessor::ResolveSketchConstraint2ds_results>(
        __func__, userId, channel, true, [&](auto& request) { request.text = text; },
        kqweb::TakeFlag);
}

// Both lists are measured by the same count: with a count of 2, firstTexts and secondTexts need
// two entries each. If count is above 0, one null list is enough to refuse the call, and with a
// count of 0 both may be null.
KQ_EXPORT int64_t KQ_CALL KQWeb_CreateConstraint3d(int32_t userId, int32_t channel, int32_t count,
                                                   const char** firstTexts,
                                                   const char** secondTexts, int32_t option,
                                                   const char* firstText, const char* secondText) {
    return kqweb::Call<KQDataProcessor::CreateConstraint3d_params,
                       KQDataProcessor::CreateConstraint3d_results>(
        __func__, userId, channel,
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

// The arguments are three texts, where the 2D edit takes a double between two texts, so the two
// exports fill different request fields despite their similar names.
KQ_EXPORT bool KQ_CALL KQWeb_EditConstraint3d(int32_t userId, int32_t channel,
                                              const char* firstText, const char* secondText,
                                              const char* thirdText) {
    return kqweb::Call<KQDataProcessor::EditConstraint3d_params,
                       KQDataProcessor::EditConstraint3d_results>(
        __func__, userId, channel, true,
        [&](auto& request) {
            request.firstText = firstText;
            request.secondText = secondText;
            request.thirdText = thirdText;
        },
        kqweb::TakeFlag);
}

} // extern "C"
