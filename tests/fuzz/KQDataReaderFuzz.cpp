// Drives a reader through every kind of read, chosen by the input itself, over a message
// made of the rest of the input. No read may run past the message or allocate out of
// proportion to it (the sanitizers and the fuzzer's memory limit watch both), and every
// block handed out must be terminated.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "KQWebKernelServer/classes/KQData.h"
#include "KQWebKernelServer/classes/KQDataReader.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first bytes choose the reads; the rest is the message body.
    const size_t plan = size > 0 ? data[0] % 16 : 0;
    if (size < 1 + plan) {
        return 0;
    }
    const uint8_t* steps = data + 1;
    KQDataReader reader(
        new KQData(nullptr, static_cast<uint32_t>(size - 1 - plan), data + 1 + plan), true);
    const uint64_t bodySize = reader.Message()->Size();
    for (size_t i = 0; i < plan; ++i) {
        const uint64_t before = reader.ReadIndex();
        bool ok = false;
        switch (steps[i] % 9) {
        case 0: {
            bool value;
            ok = reader.Read(value);
            break;
        }
        case 1: {
            int32_t value;
            ok = reader.Read(value);
            break;
        }
        case 2: {
            double value;
            ok = reader.Read(value);
            break;
        }
        case 3: {
            double group[16];
            ok = reader.Read(group);
            break;
        }
        case 4: {
            const uint8_t* block = nullptr;
            int32_t length = 0;
            ok = reader.ReadBuffer(block, length);
            Check(!ok || (length == 0 && block == nullptr) ||
                  (length > 0 && block != nullptr && block[length] == 0));
            break;
        }
        case 5: {
            const char* text = nullptr;
            ok = reader.ReadString(text);
            if (text != nullptr) {
                (void)std::strlen(text);
            }
            break;
        }
        case 6: {
            const KQWChar* text = nullptr;
            ok = reader.ReadString(text);
            if (text != nullptr) {
                (void)std::u16string(text).size();
            }
            break;
        }
        case 7: {
            int32_t count = 0;
            const char** texts = nullptr;
            ok = reader.ReadStrings(count, texts);
            if (texts != nullptr) {
                Check(static_cast<uint64_t>(count) <= bodySize / 4);
                for (int32_t e = 0; e < count; ++e) {
                    if (texts[e] != nullptr) {
                        (void)std::strlen(texts[e]);
                    }
                }
            }
            break;
        }
        case 8:
            reader.ResetReadIndex();
            ok = true;
            break;
        }
        Check(reader.ReadIndex() <= bodySize);
        Check(ok || reader.ReadIndex() >= before);
    }
    return 0;
}
