// Any text given to KQData::FromString either gives null or a message whose hexadecimal
// text is the input in capital letters.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "KQWebKernelServer/classes/KQData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<KQData> message(KQData::FromString(text));
    if (message == nullptr) {
        return 0;
    }
    std::string upper = text;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (message->Size() * 2 != size || message->DataString() != upper ||
        message->SourceWnd() != nullptr || message->targetWnd != nullptr) {
        std::abort();
    }
    (void)message->Text();
    return 0;
}
