// A kernel client that records what it receives and answers what the test gives it, so a
// test can check every request against its layout and every export against a crafted
// result. It shows its titled dispatch window with an owner, as the real client does.
//
// Arguments (any order):
//   title=<window title>   required
//   record=<file>          each request's bytes replace the file's content; the file is
//                          complete before the answer is sent
//   answer=<file>          the bytes of the answer to send; bytes 4 to 7 (the request id)
//                          are replaced by the request's id so that the answer finds its
//                          call, everything else goes out as the file holds it. When the
//                          file is missing no answer is sent.
//
// The file is read again for every request, so a test changes the answer between calls.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "KQWebKernelServer/classes/KQData.h"
#include "KQWebKernelServer/classes/KQDataDispatchDlg.h"
#include "platform/KQWindowSystem.h"

namespace {

std::string gTitle;
std::string gRecord;
std::string gAnswer;
KQDataDispatchDlg* gDialog = nullptr;

void Record(const KQData* request) {
    // Written beside the record and renamed over it, so the test never reads half a file.
    const std::string partial = gRecord + ".part";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(request->Data()),
                  static_cast<std::streamsize>(request->Size()));
    }
    std::rename(partial.c_str(), gRecord.c_str());
}

bool ReadAnswer(std::vector<uint8_t>& body) {
    std::ifstream in(gAnswer, std::ios::binary);
    if (!in) {
        return false;
    }
    body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool Receive(const KQData* request) {
    if (request == nullptr) {
        return false;
    }
    if (!gRecord.empty()) {
        Record(request);
    }
    std::vector<uint8_t> body;
    if (request->Size() >= 8 && ReadAnswer(body)) {
        if (body.size() >= 8) {
            std::memcpy(body.data() + 4, request->Data() + 4, 4);
        }
        auto* answer = new KQData(gDialog->HWnd(), static_cast<uint32_t>(body.size()),
                                  body.empty() ? nullptr : body.data());
        answer->targetWnd = request->SourceWnd();
        if (!KQDataDispatchDlg::SendData(gDialog->HWnd(), answer, true)) {
            delete answer;
        }
    }
    delete request;
    return true;
}

bool ParseOptions(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        for (auto [key, target] : {std::pair{std::string_view("title="), &gTitle},
                                   std::pair{std::string_view("record="), &gRecord},
                                   std::pair{std::string_view("answer="), &gAnswer}}) {
            if (arg.substr(0, key.size()) == key) {
                *target = std::string(arg.substr(key.size()));
            }
        }
    }
    return !gTitle.empty();
}

} // namespace

int main(int argc, char** argv) {
    if (!ParseOptions(argc, argv)) {
        return 2;
    }
    KQDataDispatchDlg::SetModuleHandle(kqplatform::CurrentModuleHandle());
    KQHWND owner = kqplatform::CreateOwnerWindow("kq_recording_client owner");
    if (owner == nullptr) {
        return 1;
    }
    gDialog = new KQDataDispatchDlg(gTitle, &Receive);
    if (!gDialog->CreateDlg(KQDataDispatchDlg::kDefaultResourceId, owner)) {
        return 1;
    }
    return kqplatform::RunMessageLoop();
}
