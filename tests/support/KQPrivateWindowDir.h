// Gives a test process a window-layer endpoint directory of its own on Linux.
//
// Windows are visible to every process of the user, so tests that run at the same time
// (ctest -j) and use the same titles ("KQWebKernelServer", "KQWebKernelClient_5") would
// find each other's windows. The window layer takes its directory from XDG_RUNTIME_DIR,
// so a test file that includes this header points that variable at a fresh private
// directory before main runs; every helper process the test starts inherits it and shares
// the test's windows, and no one else sees them. The directory is removed at exit.
// Windows has no such directory: there the tests that use shared titles run one at a time
// (tests/CMakeLists.txt gives them one CTest resource lock), and Path() stays empty.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace kqtest {

class KQPrivateWindowDir {
public:
    // The directory now in XDG_RUNTIME_DIR; empty when none could be made.
    static const std::string& Path() {
        static KQPrivateWindowDir instance;
        return instance.path_;
    }

private:
    KQPrivateWindowDir() {
#ifndef _WIN32
        std::string pattern = (std::filesystem::temp_directory_path() / "kqwin-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
            ::setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
        }
#endif
    }
    ~KQPrivateWindowDir() {
        std::error_code ignored;
        if (!path_.empty()) {
            std::filesystem::remove_all(path_, ignored);
        }
    }

    std::string path_;
};

// Made during static initialisation, before any test makes a window.
inline const bool kPrivateWindowDirReady = !KQPrivateWindowDir::Path().empty();

} // namespace kqtest
