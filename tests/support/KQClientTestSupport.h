// Shared pieces of the registry's tests: a folder that holds the fake kernel client under
// the program's real name, the fake's mode and records, and process observation.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "clients/KQClientManager.h"
#include "clients/KQTimings.h"
#include "platform/KQBaseSystem.h"
#include "platform/KQProcess.h"
#include "platform/KQWindowSystem.h"
#include "support/KQTestProcesses.h"

namespace kqtest {

namespace fs = std::filesystem;

// Polls `done` until it answers true or `limit` has passed.
template <class Predicate>
bool Eventually(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return WaitUntil(done, limit);
}

// Puts a copy of the fake client into `folder` under the kernel client's name (a copy, not
// a link, so that the fake finds its folder as its own on every system).
inline void InstallFakeClient(const fs::path& folder) {
    fs::copy_file(ProgramPath("kq_fake_client"), folder / "KQWebKernelClient.exe",
                  fs::copy_options::overwrite_existing);
}

// A fresh folder with the fake client in it as KQWebKernelClient.exe.
class ClientFolder {
public:
    explicit ClientFolder(const std::string& name = "clients") {
        static int serial = 0;
        path_ = fs::temp_directory_path() /
                ("kq-" + name + "-" + std::to_string(std::random_device{}()) + "-" +
                 std::to_string(++serial));
        fs::remove_all(path_);
        fs::create_directories(path_);
        InstallFakeClient(path_);
    }
    ~ClientFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    ClientFolder(const ClientFolder&) = delete;
    ClientFolder& operator=(const ClientFolder&) = delete;

    const fs::path& Path() const { return path_; }
    // The folder as the registry wants it, ending in the system's separator.
    std::string Directory() const { return path_.string() + kqbase::PathSeparator(); }

    void SetMode(int channel, const std::string& mode) const {
        std::ofstream(path_ / (KQClientManager::ClientWindowTitle(channel) + ".mode")) << mode;
    }
    // The fake's start record as key=value pairs; empty until it has been written.
    std::map<std::string, std::string> StartRecord(int channel) const {
        std::map<std::string, std::string> record;
        std::ifstream in(path_ / (KQClientManager::ClientWindowTitle(channel) + ".start"));
        for (std::string line; std::getline(in, line);) {
            const size_t eq = line.find('=');
            if (eq != std::string::npos) {
                record[line.substr(0, eq)] = line.substr(eq + 1);
            }
        }
        return record;
    }
    // The request ids the fake has received, in order.
    std::vector<int> Requests(int channel) const {
        std::vector<int> ids;
        std::ifstream in(path_ / (KQClientManager::ClientWindowTitle(channel) + ".requests"));
        for (int id; in >> id;) {
            ids.push_back(id);
        }
        return ids;
    }

    // Starts the fake for the channel by hand, as a former instance of the library would
    // have, and waits for its window.
    uint32_t LaunchByHand(int channel, KQHWND& window) const {
        const std::string title = KQClientManager::ClientWindowTitle(channel);
        kqplatform::ProcessLaunch launch;
        launch.executable = Directory() + "KQWebKernelClient.exe";
        launch.commandLine = launch.executable + " title=" + title;
        launch.arguments = {"title=" + title, "dir=" + fs::current_path().string()};
        const uint32_t pid = kqplatform::LaunchProcess(launch);
        window = nullptr;
        Eventually([&] { return (window = kqplatform::FindWindowByTitle(title)) != nullptr; });
        return pid;
    }

private:
    fs::path path_;
};

// True once the process has ended and has been reaped (no zombie left).
inline bool ProcessGone(uint32_t pid) {
    return Eventually([&] { return ProcessState(pid) == 0; });
}

// Timings for tests: the waits of the shipped library, but a window search long enough for
// a slow machine to start a process.
inline KQTimings TestTimings(const ClientFolder& folder) {
    KQTimings timings;
    timings.windowSearchTries = 100;
    timings.clientDirectory = folder.Directory();
    return timings;
}

} // namespace kqtest
