// A host process for the unload tests: it loads the real library, starts the modeler of
// one channel (which launches a kernel client), unloads the library and exits normally.
//
//   kq_host_exit <channel> <record file>
//
// The record file receives, one per line: "client=<pid of the kernel client>" once the
// client runs; "unloaded" after the library has been unloaded; "client-gone=yes" (or
// "no") once the client has ended, waiting up to 20 seconds; and "threads=<before>/<after>",
// the host's thread count before the load and after the unload. The process then returns
// from main, so that whatever the library left for the host's exit runs too.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/KQDynamicLibrary.h"
#include "platform/KQWindowSystem.h"

namespace {

size_t ThreadCount() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& task :
         std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

} // namespace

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
        (std::filesystem::path(KQ_TEST_BIN_DIR) / "libKQWebKernelServer.so").string(), error);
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
    const std::string proc = "/proc/" + std::to_string(pid);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::filesystem::exists(proc) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    record << "client-gone=" << (std::filesystem::exists(proc) ? "no" : "yes") << std::endl;
    record << "threads=" << before << '/' << ThreadCount() << std::endl;
    return 0;
}
