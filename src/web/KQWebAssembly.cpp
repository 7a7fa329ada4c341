// The assembly exports written by hand: the two test functions that the library answers
// itself, and the simulation data into a caller buffer. The others are generated from the
// operation table.
#include "KQWebKernelServer/KQWebKernelServer.h"
#include "KQWebKernelServer/classes/KQDataProcessorAssembly.h"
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

} // extern "C"
