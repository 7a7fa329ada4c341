// A host process for the unload tests: it loads the real library, starts the modeler of
// one channel (which launches a kernel client), unloads the library and exits normally.
//
//   kq_host_exit <channel> <record file>
//
// The record file receives "client=<pid of the kernel client>" once the client runs and
// "unloaded" after the library has been unloaded; the process then returns from main, so
// that whatever the library left for the host's exit runs too.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/KQDynamicLibrary.h"
#include "platform/KQWindowSystem.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        return 2;
    }
    const int channel = std::atoi(argv[1]);
    std::ofstream record(argv[2]);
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
    const KQHWND window =
        kqplatform::FindWindowByTitle("KQWebKernelClient_" + std::to_string(channel));
    record << "client=" << kqplatform::GetWindowProcessId(window) << std::endl;
    kqplatform::UnloadDynamicLibrary(library);
    record << "unloaded" << std::endl;
    return 0;
}
