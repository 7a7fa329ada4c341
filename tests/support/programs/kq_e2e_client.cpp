// A kernel client for the end-to-end tests whose behaviour the test chooses: it shows its
// titled dispatch window with an owner, exactly as the real client does, and then answers
// requests correctly, late, with a result of the wrong size, or not at all. It builds its
// answers byte by byte, independently of the library's structures, so that a test checks
// the library against the layouts themselves.
//
// Arguments (any order):
//   title=<window title>   required
//   mode=answer|refuse|silent|short|long
//                          answer (default): the right result; refuse: the right layout
//                          with flag false and number 0; silent: no answer at all;
//                          short / long: the right result one byte shorter / longer
//   delay=<ms>             wait this long before each answer
//   late=<ms>              wait this long before the first answer only
//   record=<file>          append each request's bytes as one hexadecimal line
//   ahead=<n>              send the first answer twice: first with its request id plus n,
//                          then as it is
//   othercode=<code>       the first answer carries this operation code instead of the
//                          request's
//
// Results: StartModeler / StopModeler (codes 1, 2) get the 12-byte flag result with flag
// true; CreateSolidBox (code 5) gets the 16-byte value result 1000 + request id; any other
// code gets the 12-byte flag result with flag false.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "KQWebKernelServer/classes/KQData.h"
#include "KQWebKernelServer/classes/KQDataDispatchDlg.h"
#include "platform/KQLog.h"
#include "platform/KQWindowSystem.h"

namespace {

struct Options {
    std::string title;
    std::string mode = "answer";
    int delayMs = 0;
    int lateMs = 0;
    std::string record;
    int ahead = 0;
    int otherCode = 0;
};

Options gOptions;
KQDataDispatchDlg* gDialog = nullptr;
int gAnswered = 0;

int32_t ReadInt32(const uint8_t* bytes) {
    uint32_t value = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                     uint32_t(bytes[3]) << 24;
    return static_cast<int32_t>(value);
}

void WriteInt32(std::vector<uint8_t>& body, size_t at, int32_t value) {
    for (int i = 0; i < 4; ++i) {
        body[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
    }
}

void WriteInt64(std::vector<uint8_t>& body, size_t at, int64_t value) {
    for (int i = 0; i < 8; ++i) {
        body[at + i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
    }
}

std::vector<uint8_t> MakeAnswer(int32_t code, int32_t requestId) {
    std::vector<uint8_t> body;
    const bool refuse = gOptions.mode == "refuse";
    if (code == 5) {
        body.assign(16, 0);
        WriteInt64(body, 8, refuse ? 0 : 1000 + int64_t{requestId});
    } else {
        body.assign(12, 0);
        body[8] = (code == 1 || code == 2) && !refuse ? 1 : 0;
    }
    WriteInt32(body, 0, code);
    WriteInt32(body, 4, requestId);
    if (gOptions.mode == "short") {
        body.pop_back();
    } else if (gOptions.mode == "long") {
        body.push_back(0);
    }
    return body;
}

void SendAnswer(const std::vector<uint8_t>& body, KQHWND target) {
    auto* answer = new KQData(gDialog->HWnd(), static_cast<uint32_t>(body.size()), body.data());
    answer->targetWnd = target;
    if (!KQDataDispatchDlg::SendData(gDialog->HWnd(), answer, true)) {
        delete answer;
    }
}

bool Receive(const KQData* request) {
    if (request == nullptr) {
        return false;
    }
    if (!gOptions.record.empty()) {
        std::ofstream(gOptions.record, std::ios::app) << request->DataString() << '\n';
    }
    if (gOptions.mode != "silent" && request->Size() >= 8) {
        int wait = gOptions.delayMs + (gAnswered == 0 ? gOptions.lateMs : 0);
        if (wait > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        }
        const int32_t code = ReadInt32(request->Data());
        const int32_t id = ReadInt32(request->Data() + 4);
        std::vector<uint8_t> body = MakeAnswer(code, id);
        if (gAnswered == 0 && gOptions.ahead != 0) {
            std::vector<uint8_t> ahead = body;
            WriteInt32(ahead, 4, id + gOptions.ahead);
            SendAnswer(ahead, request->SourceWnd());
        }
        if (gAnswered == 0 && gOptions.otherCode != 0) {
            WriteInt32(body, 0, gOptions.otherCode);
        }
        SendAnswer(body, request->SourceWnd());
        ++gAnswered;
    }
    delete request;
    return true;
}

bool ParseOptions(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        auto value = [&](std::string_view key) -> const char* {
            return arg.substr(0, key.size()) == key ? argv[i] + key.size() : nullptr;
        };
        if (const char* v = value("title=")) {
            gOptions.title = v;
        } else if (const char* v = value("mode=")) {
            gOptions.mode = v;
        } else if (const char* v = value("delay=")) {
            gOptions.delayMs = std::atoi(v);
        } else if (const char* v = value("late=")) {
            gOptions.lateMs = std::atoi(v);
        } else if (const char* v = value("record=")) {
            gOptions.record = v;
        } else if (const char* v = value("ahead=")) {
            gOptions.ahead = std::atoi(v);
        } else if (const char* v = value("othercode=")) {
            gOptions.otherCode = std::atoi(v);
        }
    }
    return !gOptions.title.empty();
}

} // namespace

int main(int argc, char** argv) {
    if (!ParseOptions(argc, argv)) {
        return 2;
    }
    KQDataDispatchDlg::SetModuleHandle(kqplatform::CurrentModuleHandle());
    KQHWND owner = kqplatform::CreateOwnerWindow("kq_e2e_client owner");
    if (owner == nullptr) {
        return 1;
    }
    gDialog = new KQDataDispatchDlg(gOptions.title, &Receive);
    if (!gDialog->CreateDlg(KQDataDispatchDlg::kDefaultResourceId, owner)) {
        return 1;
    }
    return kqplatform::RunMessageLoop();
}
