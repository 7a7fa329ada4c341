// Solid primitives, blends, chamfers, booleans, extrusions, spins and patterns.
#include "KQWebKernelServer/KQDataProcessorSolids.h"
#include "KQWebKernelServer/KQWebKernelServer.h"
#include "web/KQWebExport.h"

extern "C" {

// Runs one request and answer round through kqweb::Call: the null test is settled first, the
// lambda fills the request, and TakeValue turns the result into the 64-bit return. The box export
// works the same way, and the channel isolation test counts a nonzero return from it as success.
// With C linkage the exported symbol carries no parameter types, so a changed order or type here
// is not caught when an existing caller links or loads the library.
KQ_EXPORT int64_t KQ_CALL KQWeb_CreateSolidSphere(int32_t userId, int32_t channel,
                                                  const double* point, double value) {
    // The params and results types select the operation and must belong to the same one. __func__
    // is taken here, outside the lambda, so it holds the export's own name; inside the lambda it
    // would name the lambda's call operator instead.
    return kqweb::Call<KQDataProcessor::CreateSolidSphere_params,
                       KQDataProcessor::CreateSolidSphere_results>(
        __func__, userId, channel, point != nullptr,
        [&](auto& request) {
            // No length is passed, and a bare pointer carries none, so the caller has to supply as
            // many doubles as the request's field takes. The isolation test hands over three for
            // each point.
            kqweb::CopyIn(request.point, point);
            // Goes on exactly as given: zero, negative and NaN are not filtered in this function.
            request.value = value;
        },
        kqweb::TakeValue);
}

// The isolation test calls this with {0, 0, 0}, {1, 0, 0}, {0, 2, 0} and {0, 0, 3}, and reads a
// return other than 0 as a box that was made.
KQ_EXPORT int64_t KQ_CALL KQWeb_CreateSolidBox(int32_t userId, int32_t channel, const double* point,
                                               const double* secondPoint, const double* thirdPoint,
                                               const double* fourthPoint) {
    // All four arrays are needed, so one null among them makes the whole condition false. A
    // further pointer parameter read by the lambda would have to join this list.
    return kqweb::Call<KQDataProcessor::CreateSolidBox_params,
                       KQDataProcessor::CreateSolidBox_results>(
        __func__, userId, channel, kqweb::AllGiven(point, secondPoint, thirdPoint, fourthPoint),
        [&](auto& request) {
            // The four arrays share one type, so the compiler cannot notice two of them swapped;
            // each has to land in the field of its own name.
            kqweb::CopyIn(request.point, point);
            kqweb::CopyIn(request.secondPoint, secondPoint);
            kqweb::CopyIn(request.thirdPoint, thirdPoint);
            kqweb::CopyIn(request.fourthPoint, fourthPoint);
        },
        kqweb::TakeValue);
}

// Two arrays and two plain numbers: only the arrays can be missing, so only they enter the
// condition.
KQ_EXPORT int64_t KQ_CALL KQWeb_CreateSolidCylinder(int32_t userId, int32_t channel,
                                                    const double* point, const double* secondPoint,
                                                    double value, double secondValue) {
    return kqweb::Call<KQDataProcessor::CreateSolidCylinder_params,
                       KQDataProcessor::CreateSolidCylinder_results>(
        __func__, userId, channel, kqweb::AllGiven(point, secondPoint),
        [&](auto& request) {
            kqweb::CopyIn(request.point, point);
            kqweb::CopyIn(request.secondPoint, secondPoint);
            // The two doubles are adjacent parameters of the same type, so a swap compiles cleanly
            // and changes the request without any error.
            request.value = value;
            request.secondValue = secondValue;
        },
        kqweb::TakeValue);
}

// Unlike the solids above, this answers with a bool taken from the results by TakeFlag, so a
// caller learns whether it worked but gets no value back.
KQ_EXPORT bool KQ_CALL KQWeb_BlendEdges(int32_t userId, int32_t channel, const char* firstText,
                                        int32_t count, const char** texts, double value,
                                        const char* lastText) {
    // CountGiven judges the count and the array together, because neither means anything alone.
    // The two single texts are not part of this condition.
    return kqweb::Call<KQDataProcessor::BlendEdges_params, KQDataProcessor::BlendEdges_results>(
        __func__, userId, channel, kqweb::CountGiven(count, texts),
        [&](auto& request) {
            // The lambda captures the parameters by reference, so it may run only while this
            // export is still on the stack; keeping it for later would leave it reading dead
            // parameters.
            request.firstText = firstText;
            // Tells how many entries the array in the next field has, so both must come from the
            // same call and stay in step: a count of 3 needs three readable entries.
            request.count = count;
            request.texts = texts;
            request.value = value;
            request.lastText = lastText;
        },
        kqweb::TakeFlag);
}

// Follows the edge blend, with a second number in the request; it has its own params and results
// pair because the field sets differ.
KQ_EXPORT bool KQ_CALL KQWeb_ChamferEdges(int32_t userId, int32_t channel, const char* firstText,
                                          int32_t count, const char** texts, double value,
                                          double secondValue, const char* lastText) {
    return kqweb::Call<KQDataProcessor::ChamferEdges_params, KQDataProcessor::ChamferEdges_results>(
        __func__, userId, channel, kqweb::CountGiven(count, texts),
        [&](auto& request) {
            request.firstText = firstText;
            request.count = count;
            request.texts = texts;
            // Both numbers are always sent; equal values or a zero get no special treatment here.
            request.value = value;
            request.secondValue = secondValue;
            request.lastText = lastText;
        },
        kqweb::TakeFlag);
}

// The one export here that sends a single integer and no floating-point number.
KQ_EXPORT bool KQ_CALL KQWeb_BooleanBodies(int32_t userId, int32_t channel, const char* firstText,
                                           int32_t count, const char** texts, int32_t firstInt,
                                           const char* lastText) {
    return kqweb::Call<KQDataProcessor::BooleanBodies_params,
                       KQDataProcessor::BooleanBodies_results>(
        __func__, userId, channel, kqweb::CountGiven(count, texts),
        [&](auto& request) {
            request.firstText = firstText;
            request.count = count;
            request.texts = texts;
            // Passed through without a range test, so an unsupported number is not turned away by
            // this function.
            request.firstInt = firstInt;
            request.lastText = lastText;
        },
        kqweb::TakeFlag);
}

// This form takes an array of doubles where KQWeb_Extrude2 takes a text and a number. Functions
// with C linkage cannot be overloaded, which is why the variants need numbered names.
KQ_EXPORT bool KQ_CALL KQWeb_Extrude(int32_t userId, int32_t channel, const char* firstText,
                                     int32_t count, const char** texts, const double* point,
                                     const char* lastText) {
    // Both halves must hold: the text array with its count, and the point, which the lambda reads
    // through.
    return kqweb::Call<KQDataProcessor::Extrude_params, KQDataProcessor::Extrude_results>(
        __func__, userId, channel, kqweb::CountGiven(count, texts) && point != nullptr,
        [&](auto& request) {
            request.firstText = firstText;
            request.count = count;
            request.texts = texts;
            kqweb::CopyIn(request.point, point);
            request.lastText = lastText;
        },
        kqweb::TakeFlag);
}

// Has the same parameter list as KQWeb_Spin2, so a caller that binds the wrong one gets no type
// error.
KQ_EXPORT bool KQ_CALL KQWeb_Extrude2(int32_t userId, int32_t channel, const char* firstText,
                                      int32_t count, const char** texts, const char* secondText,
                                      double value, const char* lastText) {
    return kqweb::Call<KQDataProcessor::Extrude2_params, KQDataProcessor::Extrude2_results>(
        __func__, userId, channel, kqweb::CountGiven(count, texts),
        [&](auto& request) {
            request.firstText = firstText;
            request.count = count;
            request.texts = texts;
            request.secondText = secondText;
            request.value = value;
            request.lastText = lastText;
        },
        kqweb::TakeFlag);
}

// The array form of the spin, with two arrays where the array form of the extrusion has one.
KQ_EXPORT bool KQ_CALL KQWeb_Spin(int32_t userId, int32_t channel, const char* firstText,
                                  int32_t count, const char** texts, const double* point,
                                  const double* secondPoint, double value, const char* lastText) {
    // The && stops at the first failure, so the two points are looked at only once the text array
    // has passed.
    return kqweb::Call<KQDataProcessor::Spin_params, KQDataProcessor::Spin_results>(
        __func__, userId, channel,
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

// Matches KQWeb_Extrude2 field for field; only the params and results types make it a different
// operation, so take care when copying one from the other.
KQ_EXPORT bool KQ_CALL KQWeb_Spin2(int32_t userId, int32_t channel, const char* firstText,
                                   int32_t count, const char** texts, const char* secondText,
                                   double value, const char* lastText) {
    return kqweb::Call<KQDataProcessor::Spin2_params, KQDataProcessor::Spin2_results>(
        __func__, userId, channel, kqweb::CountGiven(count, texts),
        [&](auto& request) {
            request.firstText = firstText;
            request.count = count;
            request.texts = texts;
            request.secondText = secondText;
            request.value = value;
            request.lastText = lastText;
        },
        kqweb::TakeFlag);
}

// Adds two integers to the usual texts, array and number; neither they nor the number are tested
// here.
KQ_EXPORT bool KQ_CALL KQWeb_LinearPattern(int32_t userId, int32_t channel, const char* firstText,
                                           int32_t count, const char** texts, const double* point,
                                           double value, int32_t firstInt, int32_t secondInt,
                                           const char* lastText) {
    return kqweb::Call<KQDataProcessor::LinearPattern_params,
                       KQDataProcessor::LinearPattern_results>(
        __func__, userId, channel, kqweb::CountGiven(count, texts) && point != nullptr,
        [&](auto& request) {
            request.firstText = firstText;
            request.count = count;
            request.texts = texts;
            kqweb::CopyIn(request.point, point);
            request.value = value;
            // Neighbouring parameters of one type again: firstInt and secondInt must keep this
            // order in the signature, in the request and at the caller.
            request.firstInt = firstInt;
            request.secondInt = secondInt;
            request.lastText = lastText;
        },
        kqweb::TakeFlag);
}

// Replaces the point with secondText, so no array of doubles is read and the condition shrinks to
// the count and its texts.
KQ_EXPORT bool KQ_CALL KQWeb_LinearPattern2(int32_t userId, int32_t channel, const char* firstText,
                                            int32_t count, const char** texts,
                                            const char* secondText, double value, int32_t firstInt,
                                            int32_t secondInt, const char* lastText) {
    return kqweb::Call<KQDataProcessor::LinearPattern2_params,
                       KQDataProcessor::LinearPattern2_results>(
        __func__, userId, channel, kqweb::CountGiven(count, texts),
        [&](auto& request) {
            request.firstText = firstText;
            request.count = count;
            request.texts = texts;
            request.secondText = secondText;
            request.value = value;
            request.firstInt = firstInt;
            request.secondInt = secondInt;
            request.lastText = lastText;
        },
        kqweb::TakeFlag);
}

// Needs one array more than the linear form, and so a wider condition.
KQ_EXPORT bool KQ_CALL KQWeb_CircularPattern(int32_t userId, int32_t channel, const char* firstText,
                                             int32_t count, const char** texts, const double* point,
                                             const double* secondPoint, double value,
                                             int32_t firstInt, int32_t secondInt,
                                             const char* lastText) {
    return kqweb::Call<KQDataProcessor::CircularPattern_params,
                       KQDataProcessor::CircularPattern_results>(
        __func__, userId, channel,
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

// Shares its signature with KQWeb_LinearPattern2, so the type pair below is all that separates the
// two.
KQ_EXPORT bool KQ_CALL KQWeb_CircularPattern2(int32_t userId, int32_t channel,
                                              const char* firstText, int32_t count,
                                              const char** texts, const char* secondText,
                                              double value, int32_t firstInt, int32_t secondInt,
                                              const char* lastText) {
    return kqweb::Call<KQDataProcessor::CircularPattern2_params,
                       KQDataProcessor::CircularPattern2_results>(
        __func__, userId, channel, kqweb::CountGiven(count, texts),
        [&](auto& request) {
            request.firstText = firstText;
            request.count = count;
            request.texts = texts;
            request.secondText = secondText;
            request.value = value;
            request.firstInt = firstInt;
            request.secondInt = secondInt;
            request.lastText = lastText;
        },
        kqweb::TakeFlag);
}

// The widest extrusion: four parallel arrays without a count of their own, next to the counted
// text array.
KQ_EXPORT bool KQ_CALL KQWeb_Extrude3(int32_t userId, int32_t channel, const char* firstText,
                                      int32_t count, const char** texts, const char* secondText,
                                      const int32_t* twoInts, const double* twoValues,
                                      const bool* twoFlags, const char** twoTexts,
                                      const char* lastText) {
    // Every array the lambda uses is covered: texts through CountGiven, three through AllGiven and
    // twoTexts by its own null test. A single null gives false for the whole condition.
    return kqweb::Call<KQDataProcessor::Extrude3_params, KQDataProcessor::Extrude3_results>(
        __func__, userId, channel,
        kqweb::CountGiven(count, texts) && kqweb::AllGiven(twoInts, twoValues, twoFlags) &&
            twoTexts != nullptr,
        [&](auto& request) {
            request.firstText = firstText;
            request.count = count;
            request.texts = texts;
            request.secondText = secondText;
            // As with the points, the element count is not passed, so these three arrays must be
            // as long as their request fields require.
            kqweb::CopyIn(request.twoInts, twoInts);
            kqweb::CopyIn(request.twoValues, twoValues);
            kqweb::CopyIn(request.twoFlags, twoFlags);
            // Assigned directly rather than through CopyIn, like texts above, but with no count
            // beside it in the request.
            request.twoTexts = twoTexts;
            request.lastText = lastText;
        },
        kqweb::TakeFlag);
}

} // extern "C"
