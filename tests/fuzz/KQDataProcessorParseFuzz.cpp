// Parses fuzz input as one of the request and result structures (the first byte chooses
// which), then packages what was parsed and parses and packages that again: every Parse
// must stay inside its message, and whatever it accepts must package into a body that
// parses back to the same bytes. Packaging a parsed structure also proves that its
// counts never promise more entries or elements than the reader handed out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "KQWebKernelServer/classes/KQData.h"
#include "KQWebKernelServer/classes/KQDataProcessorAssembly.h"
#include "KQWebKernelServer/classes/KQDataProcessorConstraints.h"
#include "KQWebKernelServer/classes/KQDataProcessorDocument.h"
#include "KQWebKernelServer/classes/KQDataProcessorFeatures.h"
#include "KQWebKernelServer/classes/KQDataProcessorModeler.h"
#include "KQWebKernelServer/classes/KQDataProcessorSketch.h"
#include "KQWebKernelServer/classes/KQDataProcessorSketch2d.h"
#include "KQWebKernelServer/classes/KQDataProcessorSketch3d.h"
#include "KQWebKernelServer/classes/KQDataProcessorSolids.h"
#include "KQWebKernelServer/classes/KQDataReader.h"

namespace {

bool SameBytes(const KQData* a, const KQData* b) {
    return a != nullptr && b != nullptr && a->Size() == b->Size() &&
           std::memcmp(a->Data(), b->Data(), a->Size()) == 0;
}

template <typename S> void ParseAndRepackage(const uint8_t* data, size_t size) {
    KQDataReader reader(new KQData(nullptr, static_cast<uint32_t>(size), data), true);
    S parsed;
    if (!S::Parse(reader, parsed)) {
        return;
    }
    if (reader.ReadIndex() > size) {
        std::abort();
    }
    KQDataReader again(S::Package(nullptr, parsed), true);
    S reparsed;
    if (again.Message() == nullptr || !S::Parse(again, reparsed)) {
        std::abort();
    }
    std::unique_ptr<KQData> last(S::Package(nullptr, reparsed));
    if (!SameBytes(again.Message(), last.get())) {
        std::abort();
    }
}

using Fuzzer = void (*)(const uint8_t*, size_t);

#define KQF_ENTRY(Name, Side, ...) &ParseAndRepackage<KQDataProcessor::Name##_##Side>,

const Fuzzer kFuzzers[] = {
    KQ_MODELER_STRUCTURES(KQF_ENTRY, KQF_ENTRY) KQ_DOCUMENT_STRUCTURES(KQF_ENTRY, KQF_ENTRY)
        KQ_SOLIDS_STRUCTURES(KQF_ENTRY, KQF_ENTRY) KQ_SKETCH_STRUCTURES(KQF_ENTRY, KQF_ENTRY)
            KQ_SKETCH3D_STRUCTURES(KQF_ENTRY, KQF_ENTRY)
                KQ_CONSTRAINTS_STRUCTURES(KQF_ENTRY, KQF_ENTRY)
                    KQ_ASSEMBLY_STRUCTURES(KQF_ENTRY, KQF_ENTRY)
                        KQ_SKETCH2D_STRUCTURES(KQF_ENTRY, KQF_ENTRY)
                            KQ_FEATURES_STRUCTURES(KQF_ENTRY, KQF_ENTRY)};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const size_t choice = data[0] % (sizeof kFuzzers / sizeof kFuzzers[0]);
    kFuzzers[choice](data + 1, size - 1);
    return 0;
}
