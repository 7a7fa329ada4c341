// A host process for the window namespace tests: it loads the real library of bin/, puts
// it into a window namespace, makes one box on a channel and then stays until it is
// killed (at most two minutes).
//
//   kq_namespace_host <namespace, or - for the default one> <channel> <record file>
//
// The record file receives, one per line: "body=<the box's body number>",
// "launches=<the channel's client launch count>", "client=<the process id of the
// channel's kernel client in the namespace>" and finally "ready"; or "error=<what failed>".
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "KQWebKernelServer/KQWebKernelServer.h"
#include "platform/KQDynamicLibrary.h"
#include "platform/KQWindowSystem.h"
#include "support/KQLibraryHost.h"
#include "support/KQTestProcesses.h"

namespace {

template <class F> F Find(KQHMODULE library, const char* name) {
    return reinterpret_cast<F>(kqplatform::FindLibrarySymbol(library, name));
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        return 2;
    }
    const std::string space = std::string(argv[1]) == "-" ? std::string() : argv[1];
    const int32_t channel = std::atoi(argv[2]);
    std::ofstream record(argv[3]);
    std::string error;
    KQHMODULE library = kqplatform::LoadDynamicLibrary(
        (kqtest::BinDirectory() / kqtest::KQLibraryHost::LibraryFileName()).string(), error);
    if (library == nullptr) {
        record << "error=" << error << std::endl;
        return 3;
    }
    auto setNamespace =
        Find<decltype(&KQWeb_SetWindowNamespace)>(library, "KQWeb_SetWindowNamespace");
    auto start = Find<decltype(&KQWeb_StartModeler)>(library, "KQWeb_StartModeler");
    auto box = Find<decltype(&KQWeb_CreateSolidBox)>(library, "KQWeb_CreateSolidBox");
    auto launches =
        Find<decltype(&KQWeb_GetClientLaunchCount)>(library, "KQWeb_GetClientLaunchCount");
    if (setNamespace == nullptr || start == nullptr || box == nullptr || launches == nullptr) {
        record << "error=a function is missing" << std::endl;
        return 4;
    }
    if (!setNamespace(space.empty() ? nullptr : space.c_str())) {
        record << "error=namespace refused" << std::endl;
        return 5;
    }
    const double origin[3] = {0, 0, 0};
    const double x[3] = {10, 0, 0};
    const double y[3] = {0, 20, 0};
    const double z[3] = {0, 0, 30};
    if (!start(channel, channel, 0)) {
        record << "error=start" << std::endl;
        return 6;
    }
    record << "body=" << box(channel, channel, origin, x, y, z) << std::endl;
    record << "launches=" << launches(channel, channel) << std::endl;
    // This program's own copy of the window layer looks in the same namespace, under the
    // title the library gives its clients there.
    kqplatform::SetWindowNamespace(space);
    const std::string title = (space.empty() ? "" : space + ":") + kqtest::ClientTitle(channel);
    record << "client=" << kqplatform::GetWindowProcessId(kqplatform::FindWindowByTitle(title))
           << std::endl;
    record << "ready" << std::endl;
    std::this_thread::sleep_for(std::chrono::minutes(2));
    return 0;
}
