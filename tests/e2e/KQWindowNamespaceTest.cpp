// Hosts of one system user in window namespaces of their own: real host processes that
// load the real library, each starting the real kernel client for the same channel
// number. A host never reaches, nor takes over, a client of another namespace; a host
// started again in its namespace takes over the client its former instance left there.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "support/KQTestProcesses.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One host process and what it recorded.
struct Host {
    uint32_t pid = 0;
    std::map<std::string, std::string> values;

    int64_t Value(const std::string& key) const {
        const auto it = values.find(key);
        return it != values.end() ? std::stoll(it->second) : -1;
    }
};

// A name of the greatest length, with every kind of character a name may hold.
const std::string kLongest = "site_B-0123456789_abcdefghijklmn";

class KQWindowNamespaceTest : public ::testing::Test {
protected:
    ~KQWindowNamespaceTest() override {
        for (const uint32_t pid : processes_) {
            kqtest::KillProgram(pid);
        }
        for (const uint32_t pid : processes_) {
            kqtest::WaitUntil([&] { return !kqtest::ProcessRuns(pid); }, 20s);
        }
        std::error_code ignored;
        for (const fs::path& record : records_) {
            fs::remove(record, ignored);
        }
    }

    // Starts a host in the namespace (empty: the default one) and waits until it has made
    // its box; its values once it is ready, or with "error" set.
    Host StartHost(const std::string& space) {
        const fs::path record =
            fs::temp_directory_path() / ("kq-namespace-host-" + std::to_string(seed_) + "-" +
                                         std::to_string(records_.size()) + ".txt");
        records_.push_back(record);
        Host host;
        host.pid =
            kqtest::StartProgram("kq_namespace_host", {space.empty() ? "-" : space,
                                                       std::to_string(channel_), record.string()});
        if (host.pid == 0) {
            host.values["error"] = "not started";
            return host;
        }
        processes_.push_back(host.pid);
        const bool ready = kqtest::WaitUntil(
            [&] {
                host.values.clear();
                std::ifstream in(record);
                for (std::string line; std::getline(in, line);) {
                    const size_t equals = line.find('=');
                    host.values[line.substr(0, equals)] =
                        equals == std::string::npos ? "" : line.substr(equals + 1);
                }
                return host.values.count("ready") != 0 || host.values.count("error") != 0 ||
                       !kqtest::ProcessRuns(host.pid);
            },
            120s);
        if (!ready || host.values.count("ready") == 0) {
            host.values["error"] += " (the host did not get ready)";
        } else {
            processes_.push_back(static_cast<uint32_t>(host.Value("client")));
        }
        return host;
    }

    static void Kill(const Host& host) {
        ASSERT_TRUE(kqtest::KillProgram(host.pid));
        ASSERT_TRUE(kqtest::WaitUntil([&] { return !kqtest::ProcessRuns(host.pid); }, 20s));
    }

    const unsigned seed_ = std::random_device{}();
    const int32_t channel_ = kqtest::TestChannel(5);
    std::vector<fs::path> records_;
    std::vector<uint32_t> processes_;
};

TEST_F(KQWindowNamespaceTest, HostsInTwoNamespacesNeverShareOrTakeOverEachOthersClients) {
    const Host a = StartHost("site-A");
    ASSERT_EQ(a.values.count("error"), 0u) << a.values.at("error");
    const Host b = StartHost(kLongest);
    ASSERT_EQ(b.values.count("error"), 0u) << b.values.at("error");
    // Each host got a new client of its own for the same channel number, and the box of
    // the second is the first of its model: it saw nothing of the other's.
    EXPECT_NE(a.Value("client"), 0);
    EXPECT_NE(b.Value("client"), 0);
    EXPECT_NE(a.Value("client"), b.Value("client"));
    EXPECT_EQ(a.Value("launches"), 1);
    EXPECT_EQ(b.Value("launches"), 1);
    EXPECT_GT(a.Value("body"), 0);
    EXPECT_EQ(b.Value("body"), a.Value("body"));

    // Killed and started again, each host takes over the client its namespace holds, whose
    // model goes on, never the other namespace's.
    Kill(a);
    const Host a2 = StartHost("site-A");
    ASSERT_EQ(a2.values.count("error"), 0u) << a2.values.at("error");
    EXPECT_EQ(a2.Value("client"), a.Value("client"));
    EXPECT_GT(a2.Value("body"), a.Value("body"));
    Kill(b);
    const Host b2 = StartHost(kLongest);
    ASSERT_EQ(b2.values.count("error"), 0u) << b2.values.at("error");
    EXPECT_EQ(b2.Value("client"), b.Value("client"));
    EXPECT_EQ(b2.Value("body"), a2.Value("body"));

    // A host of the default namespace finds neither of them.
    const Host plain = StartHost("");
    ASSERT_EQ(plain.values.count("error"), 0u) << plain.values.at("error");
    EXPECT_NE(plain.Value("client"), 0);
    EXPECT_NE(plain.Value("client"), a.Value("client"));
    EXPECT_NE(plain.Value("client"), b.Value("client"));
    EXPECT_EQ(plain.Value("body"), a.Value("body"));
}

} // namespace
