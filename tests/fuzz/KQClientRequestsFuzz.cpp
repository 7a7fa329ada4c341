// A run of arbitrary requests to the kernel client's model handlers, on a fresh model (built
// twice: over the reference model, and over the geometry client's with its solids):
// every request the model answers gets an answer of its own operation and request id,
// and nothing crashes, leaks or reads out of bounds.
//
// The input is a sequence of requests, each a byte with the operation code, a byte with
// the body's length and that many body bytes (the header's code and id are put in front).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "KQClientModelHandlers.h"
#include "KQWebKernelServer/classes/KQData.h"
#if KQ_FUZZ_GEOMETRY
#include "KQGeometryKernel.h"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#if KQ_FUZZ_GEOMETRY
    // The same requests through the geometry client's model, with a short time bound per
    // change so that one input stays within the fuzzer's time-out.
    static const bool shapes = [] {
        kqclient::SetShapeKernel(std::make_shared<kqgeom::GeometryKernel>(1.0));
        return true;
    }();
    (void)shapes;
#endif
    kqclient::SetModelDirectory({});
    size_t at = 0;
    for (int32_t id = 1; at + 2 <= size && id <= 32; ++id) {
        const int32_t code = data[at] % 90;
        const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
        std::vector<uint8_t> body(8 + length);
        std::memcpy(body.data(), &code, 4);
        std::memcpy(body.data() + 4, &id, 4);
        std::memcpy(body.data() + 8, data + at + 2, length);
        at += 2 + length;
        const KQData request(nullptr, static_cast<uint32_t>(body.size()), body.data());
        KQData* raw = nullptr;
        if (!kqclient::AnswerModelRequest(request, nullptr, raw)) {
            continue;
        }
        const std::unique_ptr<KQData> answer(raw);
        int32_t header[2] = {0, 0};
        if (answer == nullptr || answer->Size() < 8) {
            std::abort();
        }
        std::memcpy(header, answer->Data(), sizeof header);
        if (header[0] != code || header[1] != id) {
            std::abort();
        }
    }
    return 0;
}
