// A peer process for the window-layer tests. It speaks only through the window-system
// seam, as the kernel client does.
//
//   kq_window_peer serve <title>   an owner window "<title>.owner" and a dialog "<title>"
//                                  owned by it; runs the message loop until the dialog gets
//                                  command IDOK or the owner kWmClose, then exits with 0.
//   kq_window_peer probe <title>   exits with 0 when a window can be made, else with 3.
//   kq_window_peer idle <any>      waits three seconds and exits (a child that outlives
//                                  its parent).
//
// The dialog answers copy-data messages by the first byte of the body:
//   'S' seq(u32) fill...  in-order check: answers seq + 1 when seq is the next expected
//                         number and every fill byte i is (seq + i) & 0xFF; -1 when out
//                         of order, -2 when the bytes are wrong
//   'W'                   answers the sending window (dwData)
//   'C'                   answers how many copy-data messages arrived before this one
//   'N' ...               answers the body size
//   'B'                   sends "echo" back to the sending window from inside the
//                         procedure and answers 1000 + that window's answer
//   'L'                   starts an idle child through a shell, which inherits every
//                         descriptor that is not closed on exec, and answers 1
//   'X'                   ends the process with code 7 in the middle of the call
//   'D'                   destroys the dialog (the process and its owner window live on);
//                         the sender gets 0, as from any window its procedure destroyed
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/KQWindowSystem.h"
#include "support/KQShortWindowLimits.h"

namespace {

using namespace kqplatform;

std::string gTitle;
uint32_t gExpected = 0;
intptr_t gCount = 0;

intptr_t AnswerCopyData(KQHWND window, const CopyData& copy) {
    const auto* bytes = static_cast<const uint8_t*>(copy.lpData);
    const char op = copy.cbData > 0 ? static_cast<char>(bytes[0]) : '\0';
    switch (op) {
    case 'S': {
        uint32_t seq = 0;
        if (copy.cbData < 5) {
            return -2;
        }
        std::memcpy(&seq, bytes + 1, sizeof seq);
        if (seq != gExpected) {
            return -1;
        }
        for (uint32_t i = 5; i < copy.cbData; ++i) {
            if (bytes[i] != static_cast<uint8_t>(seq + i)) {
                return -2;
            }
        }
        ++gExpected;
        return static_cast<intptr_t>(seq) + 1;
    }
    case 'W':
        return static_cast<intptr_t>(copy.dwData);
    case 'C':
        return gCount - 1;
    case 'N':
        return static_cast<intptr_t>(copy.cbData);
    case 'B': {
        const CopyData echo{reinterpret_cast<uintptr_t>(window), 4, "echo"};
        return 1000 + SendMessageSync(reinterpret_cast<KQHWND>(copy.dwData), kWmCopyData, 0,
                                      reinterpret_cast<intptr_t>(&echo));
    }
    case 'L':
        return std::system(KQ_TEST_BIN_DIR "/kq_window_peer idle x &") == 0 ? 1 : 0;
    case 'X':
        std::_Exit(7);
    case 'D':
        return DestroyWindow(window) ? 1 : 0;
    case 'Z':
        std::this_thread::sleep_for(std::chrono::seconds(1));
        return 1;
    default:
        return 0;
    }
}

intptr_t DialogProcedure(KQHWND window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    switch (message) {
    case kWmInitDialog:
        SetWindowTitle(window, gTitle);
        return 1;
    case kWmCommand:
        if ((wParam & 0xFFFF) == kIdOk) {
            DestroyWindow(window);
            PostQuitMessage(0);
        }
        return 1;
    case kWmCopyData:
        ++gCount;
        return AnswerCopyData(window, *reinterpret_cast<const CopyData*>(lParam));
    default:
        return 0;
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        return 2;
    }
    const std::string mode = argv[1];
    gTitle = argv[2];
    // The limits of the test that started this peer, when it shortened them.
    kqtest::TakeWindowLimitsFromEnvironment();
    if (mode == "idle") {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        return 0;
    }
    if (mode == "probe") {
        return CreateOwnerWindow(gTitle) != nullptr ? 0 : 3;
    }
    if (mode != "serve") {
        return 2;
    }
    KQHWND owner = CreateOwnerWindow(gTitle + ".owner");
    if (owner == nullptr ||
        CreateModelessDialog(CurrentModuleHandle(), 101, owner, &DialogProcedure) == nullptr) {
        return 3;
    }
    return RunMessageLoop();
}
