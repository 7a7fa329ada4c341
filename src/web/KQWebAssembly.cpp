// Mate connectors, simulation, sketches made from entities, reference entities, and the two
// test functions that the library answers itself.
#include "KQWebKernelServer/KQDataProcessorAssembly.h"
#include "KQWebKernelServer/KQWebKernelServer.h"
#include "web/KQWebExport.h"

extern "C" {

// The two test functions take no part in the frame: they name no user or channel, send
// nothing and log nothing, so a host can check that it reaches the library at all.
KQ_EXPORT int32_t KQ_CALL KQWeb_TestGetDoubleNumber(void) {
    return 31;
}

// Writes 1.0, 2.0, 3.0 and so on, so a count of 3 ends at 3.0. A count of 0 or less writes nothing
// and still answers true, even with a null array; the forwarded exports differ here, as they
// refuse a negative count.
KQ_EXPORT bool KQ_CALL KQWeb_TestGetDoubleValues(int32_t count, double* values) {
    if (count >= 1 && values == nullptr) {
        return false;
    }
    for (int32_t i = 0; i < count; ++i) {
        values[i] = static_cast<double>(i) + 1.0;
    }
    return true;
}

// One count serves both lists, so each must hold at least that many texts. The point is required
// even when count is 0, because the fill reads it unconditionally. A return of 0 also stands for a
// failed call: refused arguments, no answer, an answer that does not parse, or an exception.
KQ_EXPORT int64_t KQ_CALL KQWeb_CreateMateConnector(int32_t userId, int32_t channel, int32_t count,
                                                    const char** firstTexts,
                                                    const char** secondTexts, const double* point,
                                                    const char* text) {
    return kqweb::Call<KQDataProcessor::CreateMateConnector_params,
                       KQDataProcessor::CreateMateConnector_results>(
        __func__, userId, channel,
        kqweb::CountGiven(count, firstTexts) && kqweb::CountGiven(count, secondTexts) &&
            point != nullptr,
        [&](auto& request) {
            request.count = count;
            request.firstTexts = firstTexts;
            request.secondTexts = secondTexts;
            // The length of the request's array field decides how many doubles are read. The
            // caller's array must be at least that long, since a null test is all that the frame
            // can do on a bare pointer.
            kqweb::CopyIn(request.point, point);
            request.text = text;
        },
        kqweb::TakeValue);
}

// The elements are untyped, so their size and layout are a matter between the caller and the
// operation. A count of 0 with a null pointer is accepted, while a count of 1 with a null pointer
// is refused.
KQ_EXPORT int64_t KQ_CALL KQWeb_DoSimulation(int32_t userId, int32_t channel, int32_t count,
                                             const void* elements) {
    return kqweb::Call<KQDataProcessor::DoSimulation_params, KQDataProcessor::DoSimulation_results>(
        __func__, userId, channel, kqweb::CountGiven(count, elements),
        [&](auto& request) {
            request.count = count;
            request.elements = elements;
        },
        kqweb::TakeValue);
}

// The count is used twice: it goes out in the request, and it limits the copy back, so that a
// count of 4 writes 32 bytes at most. A null buffer is allowed and still yields the flag. When the
// call fails before its result is taken, the buffer keeps its old contents.
KQ_EXPORT bool KQ_CALL KQWeb_GetSimulationData(int32_t userId, int32_t channel, int32_t count,
                                               void* buffer) {
    return kqweb::Call<KQDataProcessor::GetSimulationData_params,
                       KQDataProcessor::GetSimulationData_results>(
        __func__, userId, channel, count >= 0, [&](auto& request) { request.value = count; },
        kqweb::TakeElements(buffer, count));
}

KQ_EXPORT int64_t KQ_CALL KQWeb_CreateSketchFromEntities(int32_t userId, int32_t channel,
                                                         int32_t count, const char** texts,
                                                         bool flag, const char* text) {
    return kqweb::Call<KQDataProcessor::CreateSketchFromEntities_params,
                       KQDataProcessor::CreateSketchFromEntities_results>(
        __func__, userId, channel, kqweb::CountGiven(count, texts),
        [&](auto& request) {
            request.count = count;
            request.texts = texts;
            request.flag = flag;
            request.text = text;
        },
        kqweb::TakeValue);
}

// The count covers the texts alone. The values have a fixed number, set by the request's array
// field, and must be given whatever option and count are.
KQ_EXPORT int64_t KQ_CALL KQWeb_CreateRefEntity(int32_t userId, int32_t channel, int32_t option,
                                                int32_t count, const char** texts,
                                                const double* values, const char* text) {
    return kqweb::Call<KQDataProcessor::CreateRefEntity_params,
                       KQDataProcessor::CreateRefEntity_results>(
        __func__, userId, channel, kqweb::CountGiven(count, texts) && values != nullptr,
        [&](auto& request) {
            request.option = option;
            request.count = count;
            request.texts = texts;
            kqweb::CopyIn(request.values, values);
            request.text = text;
        },
        kqweb::TakeValue);
}

} // extern "C"
