/*
 * Copies received data into caller buffers, clearing the buffer's full extent first so that no
 * stale bytes follow a short result.
 */
#include "web/KQWebCall.h"

#include <algorithm>

namespace kqweb {

void CopyToCallerBuffer(void* buffer, int count, const void* elements, size_t receivedBytes) {
    if (buffer == nullptr || count <= 0) {
        return;
    }
    // Widened before the multiplication, so that a large count does not overflow int.
    const size_t room = static_cast<size_t>(count) * 8;
    std::memset(buffer, 0, room);
    if (elements != nullptr) {
        std::memcpy(buffer, elements, std::min(room, receivedBytes));
    }
}

size_t CopyWideText(KQWChar* buffer, const KQWChar* text) {
    if (buffer == nullptr) {
        return 0;
    }
    std::memset(buffer, 0, kWideTextBufferUnits * sizeof(KQWChar));
    size_t units = 0;
    if (text != nullptr) {
        // The + 1 reserves the final zero: a text of 200 units stops at 127.
        while (units + 1 < kWideTextBufferUnits && text[units] != 0) {
            buffer[units] = text[units];
            ++units;
        }
    }
    return units;
}

} // namespace kqweb
