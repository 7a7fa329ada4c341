// Any text given to the kernel model's file reader either is refused or gives a model, with
// its undo and redo history, that writes back to a text that reads to the same model.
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
    kqmodel::file::StateList undo;
    kqmodel::file::StateList redo;
    for (const auto& state : model->undo) {
        undo.push_back(&state);
    }
    for (const auto& state : model->redo) {
        redo.push_back(&state);
    }
    const auto again =
        kqmodel::file::ParseModel(kqmodel::file::Format(model->state, 0, undo, redo));
    if (!again || !(*again == *model)) {
        std::abort();
    }
    return 0;
}
