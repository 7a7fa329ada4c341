// A host process for the unload tests: it loads the real library, starts the modeler of
// one channel (which launches a kernel client), unloads the library and exits normally.
//
//   kq_host_exit <channel> <record file>
//
// The record file receives, one per line: "client=<pid of the kernel client>" once the
// client runs; "unloaded" after the library has been unloaded; then on Linux
// "client-gone=yes" (or "no") once the client has ended, waiting up to 20 seconds, and
// "threads=<before>/<after>", the host's thread count before the load and after the
// unload. On Windows the library stays loaded until the process ends (it pins itself), so
// the host instead records "client-after-unload=running" (or "gone") and leaves the client
// to the library's work at the host's exit. The process then returns from main, so that
// whatever the library left for the host's exit runs too.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/KQDynamicLibrary.h"
#include "platform/KQWindowSystem.h"
#include "support/KQLibraryHost.h"
#include "support/KQTestSystem.h"

using kqtest::ThreadCount;

int main(int argc, char** argv) {
    if (argc < 3) {
        return 2;
    }
    const int channel = std::atoi(argv[1]);
    std::ofstream record(argv[2]);
    const std::string title = "KQWebKernelClient_" + std::to_string(channel);
    // The host's own use of the window layer comes first, so that its thread is counted
    // before the load.
    kqplatform::FindWindowByTitle(title);
    const size_t before = ThreadCount();
    std::string error;
    KQHMODULE library = kqplatform::LoadDynamicLibrary(
        (kqtest::BinDirectory() / kqtest::KQLibraryHost::LibraryFileName()).string(), error);
    if (library == nullptr) {
        record << "error=" << error << std::endl;
        return 3;
    }
    using StartModeler = bool (*)(int32_t, int32_t, int32_t);
    auto start = reinterpret_cast<StartModeler>(
        kqplatform::FindLibrarySymbol(library, "KQWeb_StartModeler"));
    if (start == nullptr || !start(channel, channel, 0)) {
        record << "error=start" << std::endl;
        return 4;
    }
    const uint32_t pid = kqplatform::GetWindowProcessId(kqplatform::FindWindowByTitle(title));
    record << "client=" << pid << std::endl;
    kqplatform::UnloadDynamicLibrary(library);
    record << "unloaded" << std::endl;
#ifdef _WIN32
    (void)before;
    record << "client-after-unload=" << (kqtest::ProcessState(pid) != 0 ? "running" : "gone")
           << std::endl;
#else
    const bool gone =
        kqtest::WaitUntil([&] { return kqtest::ProcessState(pid) == 0; }, std::chrono::seconds(20));
    record << "client-gone=" << (gone ? "yes" : "no") << std::endl;
    record << "threads=" << before << '/' << ThreadCount() << std::endl;
#endif
    return 0;
}
