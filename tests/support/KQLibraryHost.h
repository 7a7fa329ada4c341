// Loads the real shared library the way a website back end does, for the end-to-end tests
// and the benchmarks.
//
// Each host copies the library, and unless told otherwise the kernel client program, from
// the build's bin/ folder into a fresh folder of its own and loads the copy from there.
// The library finds its kernel client and writes its log relative to its own file, so the
// copy gives every test a log of its own (logs/ in that folder) and lets a test leave the
// client program out. The host reads the library's log back as the texts that were
// logged, without time stamp and thread id.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "KQTestProcesses.h"
#include "KQWebKernelServer/KQWebKernelServer.h"
#include "platform/KQDynamicLibrary.h"

namespace kqtest {

// The build's reference or geometry kernel client: the one not built as
// KQWebKernelClient.exe carries a name of its own. Empty when the build has no geometry
// client.
inline fs::path ClientProgramOfKind(bool geometry) {
    const fs::path bin = BinDirectory();
    const fs::path own = bin / (geometry ? "KQWebGeometryClient.exe" : "KQWebReferenceClient.exe");
    if (fs::exists(own)) {
        return own;
    }
    const fs::path other =
        bin / (geometry ? "KQWebReferenceClient.exe" : "KQWebGeometryClient.exe");
    // KQWebKernelClient.exe is the kind asked for when the other kind has a name of its own,
    // and a build with one client only has the reference client.
    return fs::exists(other) || !geometry ? bin / "KQWebKernelClient.exe" : fs::path();
}

class KQLibraryHost {
public:
    using StartModelerFn = decltype(&KQWeb_StartModeler);
    using StopModelerFn = decltype(&KQWeb_StopModeler);
    using CreateSolidBoxFn = decltype(&KQWeb_CreateSolidBox);

    // Prepares a fresh folder named after `name` holding a copy of the library and, with
    // `withClient`, of the kernel client program: `clientProgram` of bin/ (another client
    // of the build, such as KQWebReferenceClient.exe) copied as KQWebKernelClient.exe.
    explicit KQLibraryHost(const std::string& name, bool withClient = true,
                           const std::string& clientProgram = "KQWebKernelClient.exe")
        : folder_(fs::temp_directory_path() /
                  ("kq_host_" + std::to_string(kqbase::CurrentProcessId()) + "_" + name)) {
        std::error_code error;
        fs::remove_all(folder_, error);
        fs::create_directories(folder_, error);
        const fs::path library = fs::canonical(BinDirectory() / LibraryFileName(), error);
        fs::copy_file(library, folder_ / LibraryFileName(), error);
        if (withClient) {
            fs::copy_file(BinDirectory() / clientProgram, folder_ / "KQWebKernelClient.exe", error);
        }
    }

    ~KQLibraryHost() {
        Unload();
        std::error_code error;
        fs::remove_all(folder_, error);
    }

    KQLibraryHost(const KQLibraryHost&) = delete;
    KQLibraryHost& operator=(const KQLibraryHost&) = delete;

    static std::string LibraryFileName() {
#ifdef _WIN32
        return "KQWebKernelServer.dll";
#else
        return "libKQWebKernelServer.so";
#endif
    }

    // Loads the copy and looks up the functions; false with the reason in `error`.
    bool Load(std::string& error) {
        if (module_ != nullptr) {
            return true;
        }
        module_ = kqplatform::LoadDynamicLibrary((folder_ / LibraryFileName()).string(), error);
        if (module_ == nullptr) {
            return false;
        }
        StartModeler = Find<StartModelerFn>("KQWeb_StartModeler");
        StopModeler = Find<StopModelerFn>("KQWeb_StopModeler");
        CreateSolidBox = Find<CreateSolidBoxFn>("KQWeb_CreateSolidBox");
        if (StartModeler == nullptr || StopModeler == nullptr || CreateSolidBox == nullptr) {
            error = "a KQWeb_ function is missing from the library";
            return false;
        }
        return true;
    }

    // Unloads the library; its unload shuts down every client it knows.
    bool Unload() {
        if (module_ == nullptr) {
            return true;
        }
        const bool unloaded = kqplatform::UnloadDynamicLibrary(module_);
        module_ = nullptr;
        StartModeler = nullptr;
        StopModeler = nullptr;
        CreateSolidBox = nullptr;
        return unloaded;
    }

    const fs::path& Folder() const {
        return folder_;
    }

    // The texts the library has logged so far, in order.
    std::vector<std::string> LogLines() const {
        return ReadLog("L-KQWebKernelServer.log");
    }

    // The lines of the library's log equal to `text`.
    size_t CountLines(const std::string& text) const {
        size_t count = 0;
        for (const std::string& line : LogLines()) {
            count += line == text ? 1 : 0;
        }
        return count;
    }

    // The lines of the library's log that begin with `prefix`.
    std::vector<std::string> LinesStartingWith(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const std::string& line : LogLines()) {
            if (line.compare(0, prefix.size(), prefix) == 0) {
                found.push_back(line);
            }
        }
        return found;
    }

    // Waits until the library's log holds `text` at least `times` times.
    bool WaitForLine(const std::string& text, std::chrono::milliseconds timeout,
                     size_t times = 1) const {
        return WaitUntil([&] { return CountLines(text) >= times; }, timeout);
    }

    StartModelerFn StartModeler = nullptr;
    StopModelerFn StopModeler = nullptr;
    CreateSolidBoxFn CreateSolidBox = nullptr;

private:
    template <typename Fn> Fn Find(const char* name) {
        return reinterpret_cast<Fn>(kqplatform::FindLibrarySymbol(module_, name));
    }

    // A log line is "<date> <time> [<thread>] <text>"; a text that ended in a line break
    // was written without another one.
    std::vector<std::string> ReadLog(const std::string& file) const {
        std::vector<std::string> texts;
        std::ifstream in(folder_ / "logs" / file);
        std::string line;
        while (std::getline(in, line)) {
            const size_t mark = line.find("] ");
            texts.push_back(mark == std::string::npos ? line : line.substr(mark + 2));
        }
        return texts;
    }

    fs::path folder_;
    KQHMODULE module_ = nullptr;
};

} // namespace kqtest
