// The process seam on its own: failures to start, reaping without the host's help,
// termination that stays tied to its process, and the clean-up before unload.
#include "platform/KQProcess.h"

#include <gtest/gtest.h>

#include "support/KQClientTestSupport.h"
#include "support/KQLogCapture.h"
#include "support/KQTestSystem.h"

namespace {

using kqtest::ClientFolder;

kqplatform::ProcessLaunch FakeLaunch(const ClientFolder& folder, const std::string& title) {
    kqplatform::ProcessLaunch launch;
    launch.executable = folder.Directory() + "KQWebKernelClient.exe";
    // Without a title the command line names only the program, as the arguments do.
    launch.commandLine = launch.executable;
    if (!title.empty()) {
        launch.commandLine += " title=" + title;
        launch.arguments = {"title=" + title};
    }
    return launch;
}

class ProcessSeamTest : public ::testing::Test {
protected:
    void TearDown() override { kqsys::ResetSyscalls(); }
    ClientFolder folder_{"seam"};
    KQLogCapture log_;
};

TEST_F(ProcessSeamTest, AProgramThatCannotStartGivesNoProcess) {
    struct Case {
        const char* name;
        bool refuseSpawn;
        bool removeProgram;
    };
    for (const Case& c :
         {Case{"refused spawn", true, false}, Case{"missing program", false, true}}) {
        SCOPED_TRACE(c.name);
        if (c.refuseSpawn) {
            kqsys::FailSyscallAt(kqsys::kSpawn, 1, kqtest::kErrorNoResources);
        }
        if (c.removeProgram) {
            std::filesystem::remove(folder_.Path() / "KQWebKernelClient.exe");
        }
        kqplatform::ProcessHandle handle = 0;
        EXPECT_EQ(kqplatform::LaunchProcess(FakeLaunch(folder_, "x"), &handle), 0u);
        EXPECT_EQ(handle, kqplatform::kNoProcess);
        EXPECT_EQ(log_.CountPrefix(kqtest::kLaunchFailureLine), 1u);
        log_.Clear();
    }
}

TEST_F(ProcessSeamTest, AnEndedChildIsReapedWithoutTheHostWaiting) {
    // Without a title the fake ends at once.
    const uint32_t pid = kqplatform::LaunchProcess(FakeLaunch(folder_, ""));
    ASSERT_NE(pid, 0u);
    EXPECT_TRUE(kqtest::ProcessGone(pid)) << "state " << kqtest::ProcessState(pid);
}

TEST_F(ProcessSeamTest, TerminatingStaysTiedToTheLaunchedProcess) {
    folder_.SetMode(7301, "windowless");
    kqplatform::ProcessHandle handle = kqplatform::kNoProcess;
    const uint32_t pid = kqplatform::LaunchProcess(
        FakeLaunch(folder_, KQClientManager::ClientWindowTitle(7301)), &handle);
    ASSERT_NE(pid, 0u);
    ASSERT_NE(handle, kqplatform::kNoProcess);
    ASSERT_TRUE(kqtest::Eventually([&] { return !folder_.StartRecord(7301).empty(); }));

    EXPECT_TRUE(kqplatform::TerminateProcess(handle, 0));
    EXPECT_TRUE(kqtest::ProcessGone(pid));
    // Once it is gone its id opens nothing, and the old handle can hit nothing else.
    EXPECT_EQ(kqplatform::OpenProcessForTerminate(pid), kqplatform::kNoProcess);
    EXPECT_TRUE(kqplatform::TerminateProcess(handle, 0));
    kqplatform::CloseProcessHandle(handle);
    EXPECT_EQ(kqplatform::OpenProcessForTerminate(0), kqplatform::kNoProcess);
}

TEST_F(ProcessSeamTest, StoppingTheServicesEndsAndReapsEveryChild) {
    folder_.SetMode(7302, "windowless");
    const uint32_t pid =
        kqplatform::LaunchProcess(FakeLaunch(folder_, KQClientManager::ClientWindowTitle(7302)));
    ASSERT_NE(pid, 0u);
    kqplatform::StopProcessServices();
    EXPECT_EQ(kqtest::ProcessState(pid), 0) << "still there or a zombie";

    // The services come back with the next launch.
    const uint32_t next = kqplatform::LaunchProcess(FakeLaunch(folder_, ""));
    ASSERT_NE(next, 0u);
    EXPECT_TRUE(kqtest::ProcessGone(next));
}

#if !defined(_WIN32)
// A launch whose follow-up fails for lack of resources (no pidfd for the child, so nothing
// could end the process safely later) fails, and the process it started is ended and
// reaped at once: no client runs without a record that can end it.
TEST_F(ProcessSeamTest, ALaunchWhoseFollowUpFailsEndsTheProcessItStarted) {
    folder_.SetMode(7303, "windowless");
    kqsys::FailSyscallAt(kqsys::kPidfdOpen, 1, EMFILE);
    kqplatform::ProcessHandle handle = 0;
    EXPECT_EQ(kqplatform::LaunchProcess(
                  FakeLaunch(folder_, KQClientManager::ClientWindowTitle(7303)), &handle),
              0u);
    EXPECT_EQ(handle, kqplatform::kNoProcess);
    EXPECT_EQ(log_.CountPrefix("\tpidfd_open failed: error " + std::to_string(EMFILE)), 1u);
    uint32_t ended = 0;
    const std::string prefix = "\tEnded process ";
    for (const std::string& line : log_.Lines()) {
        if (line.rfind(prefix, 0) == 0) {
            ended = static_cast<uint32_t>(std::stoul(line.substr(prefix.size())));
        }
    }
    ASSERT_NE(ended, 0u);
    EXPECT_EQ(kqtest::ProcessState(ended), 0) << "still there or a zombie";

    // The next launch has its pidfd again and keeps its process.
    const uint32_t next = kqplatform::LaunchProcess(FakeLaunch(folder_, ""));
    ASSERT_NE(next, 0u);
    EXPECT_TRUE(kqtest::ProcessGone(next));
}
#endif

TEST_F(ProcessSeamTest, CurrentDirectoryIsTheProcessOne) {
    std::string directory = "preset";
    ASSERT_TRUE(kqplatform::GetCurrentDirectory(directory));
    EXPECT_EQ(directory, std::filesystem::current_path().string());
}

} // namespace
