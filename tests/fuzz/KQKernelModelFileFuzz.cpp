// Any text given to the kernel model's file reader either is refused or gives a model that
// writes back to a text that reads to the same model.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "KQModelFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto model = kqmodel::file::ParseModel(text);
    if (!model) {
        return 0;
    }
    const auto again = kqmodel::file::ParseModel(kqmodel::file::Format(*model, 0));
    if (!again || !(*again == *model)) {
        std::abort();
    }
    return 0;
}
