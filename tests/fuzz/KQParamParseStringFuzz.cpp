// Fuzzes the reading of a parameter's text form. Any text must be read without a crash, a
// hang or memory out of proportion; a refused text must leave the parameter as it was; and
// an accepted one must write a text that reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "KQWebKernelServer/classes/KQParam.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string source(reinterpret_cast<const char*>(data), size);

    KQParam param(3);
    param.SetDValue(-1.25, 1);
    const std::string before = param.ToString();
    if (!param.ParseString(source)) {
        if (param.ToString() != before) {
            std::abort();
        }
        return 0;
    }
    // Every value came from a token of its own.
    if (param.IntValues().size() + param.DoubleValues().size() > size) {
        std::abort();
    }
    const std::string written = param.ToString();
    KQParam again;
    if (!again.ParseString(written) || again.ToString() != written ||
        again.IntValues() != param.IntValues()) {
        std::abort();
    }
    return 0;
}
