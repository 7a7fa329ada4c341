// A host that keeps its users' models, end to end through the real library and the real
// kernel clients: the library's launch count tells the host whenever a channel's client is
// a new one (first start, a client killed and started again inside the next call, a stop
// and a later call), the folder set for a channel is where each of its clients starts, also
// when the library starts one again on its own, and a model saved to a model file comes
// back on a new client as the same model: the same entities with the same numbers, the
// numbers handed out next, the undo and redo steps, and with the geometry client the same
// solids.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "KQWebKernelServer/KQWebKernelServer.h"
#include "platform/KQDynamicLibrary.h"
#include "support/KQLibraryHost.h"
#include "support/KQPrivateWindowDir.h"
#include "support/KQTestProcesses.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Name(int64_t number) {
    return std::to_string(number);
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

const double kOrigin[3] = {0, 0, 0};
const double kX[3] = {10, 0, 0};
const double kY[3] = {0, 20, 0};
const double kZ[3] = {0, 0, 30};

// The exports the tests call, looked up in the loaded copy of the library.
#define KQ_RESTORE_EXPORTS(X)                                                                      \
    X(GetClientLaunchCount)                                                                        \
    X(SetClientFolder)                                                                             \
    X(CreateSolidBox)                                                                              \
    X(CreateSolidSphere)                                                                           \
    X(CreateSolidCylinder)                                                                         \
    X(BeginSketch2dOnRefPlane)                                                                     \
    X(CreateRectangle2dBy2Points)                                                                  \
    X(EndSketch)                                                                                   \
    X(Extrude)                                                                                     \
    X(BlendEdges)                                                                                  \
    X(BooleanBodies)                                                                               \
    X(UndoRedo)                                                                                    \
    X(SaveFile)                                                                                    \
    X(OpenFile)                                                                                    \
    X(DoSimulation)                                                                                \
    X(GetSimulationData)

struct KQRestoreExports {
#define KQ_DECLARE_EXPORT(Name) decltype(&KQWeb_##Name) Name = nullptr;
    KQ_RESTORE_EXPORTS(KQ_DECLARE_EXPORT)
#undef KQ_DECLARE_EXPORT

    // Looks every function up in `module`; false when one is missing.
    bool Resolve(KQHMODULE module) {
        bool found = true;
#define KQ_RESOLVE_EXPORT(Name)                                                                    \
    Name =                                                                                         \
        reinterpret_cast<decltype(Name)>(kqplatform::FindLibrarySymbol(module, "KQWeb_" #Name));   \
    found = found && Name != nullptr;
        KQ_RESTORE_EXPORTS(KQ_RESOLVE_EXPORT)
#undef KQ_RESOLVE_EXPORT
        return found;
    }
};

// A host over a copy of the library with one of the build's kernel clients.
class KQClientRestoreTest : public ::testing::Test {
protected:
    static std::string TestName() {
        return ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }

    // Loads a library whose client is `program` of bin/, and makes the test's folder;
    // false when that fails.
    bool Load(const std::string& program) {
        if (program.empty()) {
            return false;
        }
        kqtest::NextChannelBlock();
        host_ = std::make_unique<kqtest::KQLibraryHost>(TestName(), true, program);
        std::string reason;
        EXPECT_TRUE(host_->Load(reason)) << reason;
        module_ = kqplatform::LoadDynamicLibrary(
            (host_->Folder() / kqtest::KQLibraryHost::LibraryFileName()).string(), reason);
        EXPECT_NE(module_, nullptr) << reason;
        EXPECT_TRUE(module_ != nullptr && kq_.Resolve(module_)) << "an export is missing";
        root_ = fs::temp_directory_path() /
                ("kq_restore_" + std::to_string(kqbase::CurrentProcessId()) + "_" + TestName());
        std::error_code error;
        fs::remove_all(root_, error);
        fs::create_directories(root_, error);
        return module_ != nullptr && kq_.GetClientLaunchCount != nullptr && !error;
    }

    void TearDown() override {
        if (module_ != nullptr) {
            kqplatform::UnloadDynamicLibrary(module_);
        }
        // The unload ends this test's clients before their folders go.
        host_.reset();
        std::error_code error;
        fs::remove_all(root_, error);
    }

    // A folder of the test's own, made when missing.
    fs::path Folder(const std::string& name) {
        std::error_code error;
        fs::create_directories(root_ / name, error);
        return fs::canonical(root_ / name, error);
    }

    // The process of the channel's live client once the library has found it; 0 when
    // there is none.
    static uint32_t ClientPid(int32_t channel) { return kqtest::ClientWindowPid(channel); }

    // Kills the channel's client the hard way (SIGKILL on Linux) and waits until it is gone
    // altogether: reaped by the library, which started it. (A killed process's first
    // thread may show as ended while its other threads, which hold its connections, are
    // still on their way out.)
    static void KillClient(int32_t channel) {
        const uint32_t pid = ClientPid(channel);
        ASSERT_NE(pid, 0u);
        ASSERT_TRUE(kqtest::KillProgram(pid));
        ASSERT_TRUE(kqtest::WaitUntil([&] { return kqtest::ProcessState(pid) == 0; }, 30s));
    }

    // Where the client of the channel works, as its process tells (Linux only; empty
    // elsewhere).
    static fs::path ClientWorkingDirectory(int32_t channel) {
#ifdef __linux__
        std::error_code error;
        return fs::canonical("/proc/" + std::to_string(ClientPid(channel)) + "/cwd", error);
#else
        (void)channel;
        return {};
#endif
    }

    std::unique_ptr<kqtest::KQLibraryHost> host_;
    KQHMODULE module_ = nullptr;
    KQRestoreExports kq_;
    fs::path root_;
};

TEST_F(KQClientRestoreTest, LaunchCountChangesWheneverTheChannelsClientIsNew) {
    ASSERT_TRUE(Load(KQ_REFERENCE_CLIENT_PROGRAM));
    const int32_t user = kqtest::TestChannel(0);
    const fs::path folder = Folder("own");

    EXPECT_EQ(kq_.GetClientLaunchCount(user, 0), 0);
    EXPECT_FALSE(kq_.SetClientFolder(user, 0, "relative"));
    EXPECT_FALSE(kq_.SetClientFolder(user, 0, (folder / "missing").string().c_str()));
    ASSERT_TRUE(kq_.SetClientFolder(user, 0, folder.string().c_str()));
    // Neither reading the count nor setting the folder starts a client.
    EXPECT_EQ(kq_.GetClientLaunchCount(user, 0), 0);
    EXPECT_EQ(ClientPid(user), 0u);

    ASSERT_TRUE(host_->StartModeler(user, 0, 0));
    EXPECT_EQ(kq_.GetClientLaunchCount(user, 0), 1);
    EXPECT_EQ(kq_.GetClientLaunchCount(user, user), 1); // the same channel, named as such
    const int64_t first = kq_.CreateSolidBox(user, 0, kOrigin, kX, kY, kZ);
    ASSERT_NE(first, 0);
    ASSERT_NE(kq_.CreateSolidBox(user, 0, kOrigin, kX, kY, kZ), 0);
    EXPECT_EQ(kq_.GetClientLaunchCount(user, 0), 1) << "calls on the same client";
#ifdef __linux__
    EXPECT_EQ(ClientWorkingDirectory(user), folder);
#endif

    // Killed: the next call starts a new client on its own and is answered by it, from an
    // empty model that hands out the first number again. The count is what tells.
    KillClient(user);
    EXPECT_EQ(kq_.GetClientLaunchCount(user, 0), 1) << "nothing has started a client yet";
    EXPECT_EQ(kq_.CreateSolidBox(user, 0, kOrigin, kX, kY, kZ), first);
    EXPECT_EQ(kq_.GetClientLaunchCount(user, 0), 2);
    // The new client works in the channel's folder as well.
#ifdef __linux__
    EXPECT_EQ(ClientWorkingDirectory(user), folder);
#endif
    ASSERT_TRUE(kq_.SaveFile(user, 0, "relaunched.kqm"));
    EXPECT_TRUE(fs::is_regular_file(folder / "relaunched.kqm"));

    // Stopped by its owner: the client goes; a later call starts the next one.
    const uint32_t stopped = ClientPid(user);
    ASSERT_TRUE(host_->StopModeler(user, 0, 0));
    ASSERT_TRUE(kqtest::WaitUntil([&] { return !kqtest::ProcessRuns(stopped); }, 30s));
    EXPECT_EQ(kq_.GetClientLaunchCount(user, 0), 2);
    EXPECT_EQ(kq_.CreateSolidBox(user, 0, kOrigin, kX, kY, kZ), first);
    EXPECT_EQ(kq_.GetClientLaunchCount(user, 0), 3);

    // The folder cleared: the next client works in the host's current directory again.
    ASSERT_TRUE(kq_.SetClientFolder(user, 0, nullptr));
    KillClient(user);
    ASSERT_NE(kq_.CreateSolidBox(user, 0, kOrigin, kX, kY, kZ), 0);
    EXPECT_EQ(kq_.GetClientLaunchCount(user, 0), 4);
#ifdef __linux__
    std::error_code error;
    EXPECT_EQ(ClientWorkingDirectory(user), fs::canonical(fs::current_path(), error));
#endif
}

TEST_F(KQClientRestoreTest, ChannelsStartedAgainAtOnceEachWorkInTheirOwnFolder) {
    ASSERT_TRUE(Load(KQ_REFERENCE_CLIENT_PROGRAM));
    constexpr int kChannels = 4;
    std::vector<int32_t> channels;
    std::vector<fs::path> folders;
    for (int i = 0; i < kChannels; ++i) {
        channels.push_back(kqtest::TestChannel(10 + i));
        folders.push_back(Folder("channel" + std::to_string(i)));
        ASSERT_TRUE(kq_.SetClientFolder(channels[i], 0, folders[i].string().c_str()));
        ASSERT_NE(kq_.CreateSolidBox(channels[i], 0, kOrigin, kX, kY, kZ), 0);
    }
    for (int32_t channel : channels) {
        KillClient(channel);
    }
    // All at once: each channel's next call starts its client again, and each saves a
    // model of as many bodies as its index, plus one.
    std::vector<std::thread> calls;
    std::atomic<int> done{0};
    for (int i = 0; i < kChannels; ++i) {
        calls.emplace_back([&, i] {
            bool ok = kq_.CreateSolidBox(channels[i], 0, kOrigin, kX, kY, kZ) != 0;
            for (int b = 1; b <= i; ++b) {
                ok = ok && kq_.CreateSolidBox(channels[i], 0, kOrigin, kX, kY, kZ) != 0;
            }
            if (ok && kq_.SaveFile(channels[i], 0, "mine.kqm")) {
                ++done;
            }
        });
    }
    for (std::thread& call : calls) {
        call.join();
    }
    EXPECT_EQ(done.load(), kChannels);
    for (int i = 0; i < kChannels; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(kq_.GetClientLaunchCount(channels[i], 0), 2);
#ifdef __linux__
        EXPECT_EQ(ClientWorkingDirectory(channels[i]), folders[i]);
#endif
        const std::string text = ReadFile(folders[i] / "mine.kqm");
        size_t bodies = 0;
        for (size_t at = text.find("\nE "); at != std::string::npos;
             at = text.find("\nE ", at + 1)) {
            bodies += text.compare(text.find(' ', at + 3), 3, " 3 ") == 0 ? 1 : 0;
        }
        EXPECT_EQ(bodies, static_cast<size_t>(i + 1));
    }
    EXPECT_FALSE(fs::exists(fs::current_path() / "mine.kqm"));
}

// A session of changes, a model file saved, the client killed, and the model given back to
// the new client: from there both go on alike.
class KQSessionRestoreTest : public KQClientRestoreTest {
protected:
    void RunSessionRestoredAfterAKill(bool geometry) {
        const int32_t user = kqtest::TestChannel(20);
        const int32_t witness = kqtest::TestChannel(21);
        const fs::path folder = Folder("models");
        ASSERT_TRUE(kq_.SetClientFolder(user, 0, folder.string().c_str()));
        ASSERT_TRUE(kq_.SetClientFolder(witness, 0, folder.string().c_str()));

        // The session: boxes, a sketch extruded, a blend, a union, undo and redo.
        const int64_t a = kq_.CreateSolidBox(user, 0, kOrigin, kX, kY, kZ);
        ASSERT_NE(a, 0);
        int64_t sketch = 0;
        ASSERT_TRUE(kq_.BeginSketch2dOnRefPlane(user, 0, "XY", &sketch));
        const double corner[3] = {20, 0, 0};
        const double opposite[3] = {30, 5, 0};
        ASSERT_NE(kq_.CreateRectangle2dBy2Points(user, 0, sketch, corner, opposite), 0);
        ASSERT_TRUE(kq_.EndSketch(user, 0, sketch, "profile"));
        const double height[3] = {0, 0, 7};
        ASSERT_TRUE(kq_.Extrude(user, 0, Name(sketch).c_str(), 0, nullptr, height, "plate"));
        const std::string aName = Name(a);
        const char* edges[2] = {"0", "2"};
        ASSERT_TRUE(kq_.BlendEdges(user, 0, aName.c_str(), 2, edges, 1.5, "round"));
        const double base[3] = {5, 5, 25};
        const double up[3] = {0, 0, 10};
        const int64_t pin = kq_.CreateSolidCylinder(user, 0, base, up, 2, 10);
        ASSERT_NE(pin, 0);
        const std::string pinName = Name(pin);
        const char* tools[1] = {pinName.c_str()};
        ASSERT_TRUE(kq_.BooleanBodies(user, 0, aName.c_str(), 1, tools, 0, "pinned"));
        const double far[3] = {60, 0, 0};
        ASSERT_NE(kq_.CreateSolidBox(user, 0, far, kX, kY, kZ), 0);
        int32_t steps[2] = {-1, -1};
        ASSERT_TRUE(kq_.UndoRedo(user, 0, 0, steps, ""));
        ASSERT_TRUE(kq_.UndoRedo(user, 0, 0, steps, ""));
        ASSERT_TRUE(kq_.UndoRedo(user, 0, 1, steps, ""));
        ASSERT_GT(steps[0], 0);
        ASSERT_EQ(steps[1], 1);
        ASSERT_TRUE(kq_.SaveFile(user, 0, "snapshot.kqm"));

        // The tail that follows the snapshot, with every answer it gives.
        auto tail = [&](int32_t channel) {
            std::vector<int64_t> answers;
            int32_t two[2] = {-1, -1};
            answers.push_back(kq_.UndoRedo(channel, 0, 1, two, "") ? 1 : 0);
            answers.insert(answers.end(), {two[0], two[1]});
            const double centre[3] = {40, 40, 40};
            answers.push_back(kq_.CreateSolidSphere(channel, 0, centre, 3));
            answers.push_back(kq_.UndoRedo(channel, 0, 0, two, "") ? 1 : 0);
            answers.insert(answers.end(), {two[0], two[1]});
            const double low[3] = {40, 0, 0};
            answers.push_back(kq_.CreateSolidCylinder(channel, 0, low, up, 1, 5));
            answers.push_back(kq_.UndoRedo(channel, 0, 1, two, "") ? 1 : 0); // nothing to redo
            answers.push_back(kq_.UndoRedo(channel, 0, 0, two, "") ? 1 : 0);
            answers.push_back(kq_.UndoRedo(channel, 0, 0, two, "") ? 1 : 0);
            answers.insert(answers.end(), {two[0], two[1]});
            return answers;
        };
        // What the solids weigh: 12 values per visible body (geometry client only).
        auto weigh = [&](int32_t channel) {
            std::vector<double> data;
            if (geometry) {
                const int64_t elements = kq_.DoSimulation(channel, 0, 0, nullptr);
                EXPECT_GT(elements, 0);
                data.assign(static_cast<size_t>(elements), -1);
                EXPECT_TRUE(
                    kq_.GetSimulationData(channel, 0, static_cast<int32_t>(elements), data.data()));
            }
            return data;
        };

        // The uninterrupted session goes on.
        const std::vector<int64_t> uninterrupted = tail(user);
        ASSERT_TRUE(kq_.SaveFile(user, 0, "uninterrupted.kqm"));
        const std::vector<double> weighed = weigh(user);
        const int64_t launches = kq_.GetClientLaunchCount(user, 0);

        // Killed; a stray call reaches the new client, which the count shows; the host gives
        // it the snapshot, which replaces the stray change, and replays the tail.
        KillClient(user);
        EXPECT_NE(kq_.CreateSolidBox(user, 0, kOrigin, kX, kY, kZ), 0);
        EXPECT_EQ(kq_.GetClientLaunchCount(user, 0), launches + 1);
        ASSERT_GT(kq_.OpenFile(user, 0, "snapshot.kqm", "", ""), 0);
        EXPECT_EQ(tail(user), uninterrupted);
        ASSERT_TRUE(kq_.SaveFile(user, 0, "restored.kqm"));
        // The same model: every entity with its number, the next number, the history.
        EXPECT_EQ(ReadFile(folder / "restored.kqm"), ReadFile(folder / "uninterrupted.kqm"));
        const std::vector<double> again = weigh(user);
        ASSERT_EQ(again.size(), weighed.size());
        for (size_t i = 0; i < weighed.size(); ++i) {
            EXPECT_NEAR(again[i], weighed[i], 1e-9 * std::max(1.0, std::fabs(weighed[i])))
                << "value " << i % 12 << " of body " << i / 12;
        }

        // Undo and redo behave the same from there: the uninterrupted model, opened on a
        // client of its own, and the restored one step through the same history.
        ASSERT_GT(kq_.OpenFile(witness, 0, "uninterrupted.kqm", "", ""), 0);
        for (const int32_t action : {0, 0, 0, 1, 0, 1, 1, 1, 1}) {
            int32_t restored[2] = {-1, -1};
            int32_t kept[2] = {-1, -1};
            EXPECT_EQ(kq_.UndoRedo(user, 0, action, restored, ""),
                      kq_.UndoRedo(witness, 0, action, kept, ""));
            EXPECT_EQ(restored[0], kept[0]);
            EXPECT_EQ(restored[1], kept[1]);
        }
        const double next[3] = {80, 0, 0};
        EXPECT_EQ(kq_.CreateSolidBox(user, 0, next, kX, kY, kZ),
                  kq_.CreateSolidBox(witness, 0, next, kX, kY, kZ));
        const std::vector<double> restoredWeight = weigh(user);
        const std::vector<double> keptWeight = weigh(witness);
        ASSERT_EQ(restoredWeight.size(), keptWeight.size());
        for (size_t i = 0; i < keptWeight.size(); ++i) {
            EXPECT_NEAR(restoredWeight[i], keptWeight[i],
                        1e-9 * std::max(1.0, std::fabs(keptWeight[i])));
        }
        ASSERT_TRUE(kq_.SaveFile(user, 0, "restored-later.kqm"));
        ASSERT_TRUE(kq_.SaveFile(witness, 0, "kept-later.kqm"));
        EXPECT_EQ(ReadFile(folder / "restored-later.kqm"), ReadFile(folder / "kept-later.kqm"));
    }
};

TEST_F(KQSessionRestoreTest, ReferenceClientModelComesBackAfterAKill) {
    ASSERT_TRUE(Load(KQ_REFERENCE_CLIENT_PROGRAM));
    RunSessionRestoredAfterAKill(false);
}

TEST_F(KQSessionRestoreTest, GeometryClientModelComesBackAfterAKill) {
    if (std::string(KQ_GEOMETRY_CLIENT_PROGRAM).empty()) {
        GTEST_SKIP() << "this build makes no geometry client";
    }
    ASSERT_TRUE(Load(KQ_GEOMETRY_CLIENT_PROGRAM));
    RunSessionRestoredAfterAKill(true);
}

} // namespace
