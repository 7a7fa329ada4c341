// The common base layer: the line logger and its file handling, the process log writer and
// its capture, the string helpers, the module directory and the length tolerance.
#include <atomic>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/KQBaseSystem.h"
#include "platform/KQLog.h"
#include "platform/zPCommonBase.h"
#include "support/KQLogCapture.h"
#include "support/KQTestProcesses.h"
#include "support/KQTestSystem.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The text of a file line after its "date time.ms [tid] " prefix.
std::string TextOf(const std::string& line) {
    const std::size_t close = line.find("] ");
    return close == std::string::npos ? std::string() : line.substr(close + 2);
}

// True when the line begins with "YYYY-MM-DD HH:MM:SS.mmm [tid] ".
bool HasPrefix(const std::string& line) {
    const std::string shape = "dddd-dd-dd dd:dd:dd.ddd [";
    if (line.size() < shape.size() + 3) {
        return false;
    }
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool digit = line[i] >= '0' && line[i] <= '9';
        if (shape[i] == 'd' ? !digit : line[i] != shape[i]) {
            return false;
        }
    }
    const std::size_t close = line.find("] ", shape.size());
    return close != std::string::npos && close > shape.size() &&
           line.find_first_not_of("0123456789", shape.size()) == close;
}

std::string Text(int thread, int line) {
    return "thread " + std::to_string(thread) + " line " + std::to_string(line) +
           std::string(40, 'x');
}

// Gives each test a fresh folder for its log files and puts the syscall table back after
// it.
class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() /
               ("kq_logger_" + std::to_string(kqbase::CurrentProcessId()) + "_" + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        kqsys::ResetSyscalls();
        fs::remove_all(dir_);
    }
    std::string Dir() const { return dir_.string() + "/"; }

    fs::path dir_;
};

TEST_F(LoggerTest, WritesEachLineWithTimeStampAndThreadId) {
    std::string path;
    {
        zPLogger logger("L-Test", Dir(), 1 << 20, 2);
        path = logger.FilePath();
        EXPECT_EQ(path, Dir() + "L-Test.log");
        EXPECT_TRUE(logger.WriteLine("plain", true, true));
        EXPECT_TRUE(logger.WriteLine("\tindented sub-step", true, true));
        // A text that ends in a newline gets no second one.
        EXPECT_TRUE(logger.WriteLine("Step out: X\n", true, true));
        EXPECT_TRUE(logger.WriteLine("", true, true));
        // Every line is in the file before the logger is gone: nothing is held back.
        const auto lines = ReadLines(path);
        ASSERT_EQ(lines.size(), 4u);
        for (const auto& line : lines) {
            EXPECT_TRUE(HasPrefix(line)) << line;
        }
        EXPECT_EQ(TextOf(lines[0]), "plain");
        EXPECT_EQ(TextOf(lines[1]), "\tindented sub-step");
        EXPECT_EQ(TextOf(lines[2]), "Step out: X");
        EXPECT_EQ(TextOf(lines[3]), "");
    }
}

TEST_F(LoggerTest, ConcurrentLinesArriveWholeAndComplete) {
    zPLogger logger("L-Threads", Dir(), 64 << 20, 1);
    constexpr int kThreads = 8;
    constexpr int kLines = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&logger, t] {
            for (int i = 0; i < kLines; ++i) {
                logger.WriteLine(Text(t, i), true, true);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::set<std::string> expected;
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kLines; ++i) {
            expected.insert(Text(t, i));
        }
    }
    std::set<std::string> seen;
    for (const auto& line : ReadLines(logger.FilePath())) {
        ASSERT_TRUE(HasPrefix(line)) << line;
        ASSERT_EQ(expected.count(TextOf(line)), 1u) << line;
        seen.insert(TextOf(line));
    }
    EXPECT_EQ(seen, expected);
}

TEST_F(LoggerTest, RotationKeepsTheDiskUseBounded) {
    constexpr std::uint64_t kMax = 4096;
    constexpr int kKept = 2;
    zPLogger logger("L-Rotate", Dir(), kMax, kKept);
    for (int i = 0; i < 2000; ++i) {
        logger.WriteLine("line " + std::to_string(i) + std::string(60, '-'), true, true);
    }
    logger.WriteLine("last line", true, true);
    std::set<std::string> files;
    std::uintmax_t total = 0;
    for (const auto& entry : fs::directory_iterator(dir_)) {
        files.insert(entry.path().filename().string());
        total += entry.file_size();
    }
    EXPECT_EQ(files, (std::set<std::string>{"L-Rotate.lock", "L-Rotate.log", "L-Rotate.log.1",
                                            "L-Rotate.log.2"}));
    EXPECT_LE(total, (kKept + 1) * (kMax + 200));
    EXPECT_LE(fs::file_size(dir_ / "L-Rotate.log.1"), kMax + 200);
    // The newest lines are in the current file, the ones just before in ".1".
    const auto current = ReadLines(logger.FilePath());
    ASSERT_FALSE(current.empty());
    EXPECT_EQ(TextOf(current.back()), "last line");
    const auto previous = ReadLines(Dir() + "L-Rotate.log.1");
    ASSERT_FALSE(previous.empty());
    EXPECT_EQ(TextOf(previous.front()).rfind("line ", 0), 0u);
}

TEST_F(LoggerTest, TwoLoggersOfOneNameNeverShareAFile) {
    // The lock is held per open file, so a second logger (in this process or another)
    // is refused the first file just as another process is.
    auto first = std::make_unique<zPLogger>("L-Shared", Dir(), 1 << 20, 1);
    auto second = std::make_unique<zPLogger>("L-Shared", Dir(), 1 << 20, 1);
    EXPECT_EQ(first->FilePath(), Dir() + "L-Shared.log");
    EXPECT_EQ(second->FilePath(), Dir() + "L-Shared-2.log");
    first->WriteLine("from first", true, true);
    second->WriteLine("from second", true, true);
    EXPECT_EQ(ReadLines(first->FilePath()).size(), 1u);
    EXPECT_EQ(ReadLines(second->FilePath()).size(), 1u);
    // Once the first is gone its file is free again, so restarts reuse it.
    first.reset();
    zPLogger third("L-Shared", Dir(), 1 << 20, 1);
    EXPECT_EQ(third.FilePath(), Dir() + "L-Shared.log");
}

TEST_F(LoggerTest, SharedLoggersAppendToOneFileAndRotateItTogether) {
    // Many loggers of one name at once, as many kernel client processes are: they all
    // write into the one file, rotate it among themselves and never make files of their
    // own, however many start.
    constexpr std::uint64_t kMax = 8192;
    constexpr int kKept = 2;
    constexpr int kLoggers = 20;
    constexpr int kLines = 300;
    std::vector<std::unique_ptr<zPLogger>> loggers;
    for (int i = 0; i < kLoggers; ++i) {
        loggers.push_back(
            std::make_unique<zPLogger>("L-Many", Dir(), kMax, kKept, zPLogger::Sharing::kShared));
        EXPECT_EQ(loggers.back()->FilePath(), Dir() + "L-Many.log");
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kLoggers; ++t) {
        threads.emplace_back([&loggers, t] {
            for (int i = 0; i < kLines; ++i) {
                loggers[t]->WriteLine(Text(t, i), true, true);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // The others end first: on Windows a file that was rotated away and removed stays in
    // the folder for as long as a writer that has not written since still holds it.
    loggers.resize(1);
    loggers.front()->WriteLine("last line", true, true);
    std::set<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir_)) {
        files.insert(entry.path().filename().string());
        EXPECT_LE(entry.file_size(), kMax + 4096) << entry.path();
    }
    EXPECT_EQ(files,
              (std::set<std::string>{"L-Many.lock", "L-Many.log", "L-Many.log.1", "L-Many.log.2"}));
    // Every line is whole and carries the process id beside the thread id.
    const std::string pid = "[" + std::to_string(kqbase::CurrentProcessId()) + "/";
    std::size_t kept = 0;
    for (const char* name : {"L-Many.log", "L-Many.log.1", "L-Many.log.2"}) {
        for (const auto& line : ReadLines(Dir() + name)) {
            ASSERT_NE(line.find(pid), std::string::npos) << line;
            const std::string text = TextOf(line);
            ASSERT_TRUE(text == "last line" || text.rfind("thread ", 0) == 0) << line;
            ++kept;
        }
    }
    EXPECT_GT(kept, 0u);
    // A file is rotated after the write that fills it: when the last line filled it, the
    // newest line is the last one of ".1" and the current file is new and empty.
    auto current = ReadLines(Dir() + "L-Many.log");
    if (current.empty()) {
        current = ReadLines(Dir() + "L-Many.log.1");
    }
    ASSERT_FALSE(current.empty());
    EXPECT_EQ(TextOf(current.back()), "last line");
}

TEST(RepeatedLogTest, ALineThatRepeatsIsWrittenOnceAMinuteWithItsCount) {
    KQLogCapture capture;
    struct Step {
        const char* key;
        long long atMs;
        const char* expected; // the line written, or null for none
    };
    const Step steps[] = {
        {"a", 1000, "failure a"},
        {"a", 1001, nullptr},
        {"b", 1002, "failure b"}, // another key is written at once
        {"a", 30000, nullptr},
        {"a", 60999, nullptr}, // not yet a minute
        {"a", 61000, "failure a (repeated 3 times since)"},
        {"a", 61001, nullptr},
        {"a", 200000, "failure a (repeated 1 times since)"},
        {"b", 200000, "failure b"}, // nothing left out of b
    };
    std::size_t written = 0;
    for (const Step& step : steps) {
        KQLogRepeatedAt(step.key, std::string("failure ") + step.key, step.atMs);
        if (step.expected != nullptr) {
            ++written;
            ASSERT_EQ(capture.Lines().size(), written) << step.atMs;
            EXPECT_EQ(capture.Lines().back(), step.expected);
        } else {
            EXPECT_EQ(capture.Lines().size(), written) << step.atMs;
        }
    }
}

TEST_F(LoggerTest, NameCannotLeadOutOfTheFolder) {
    zPLogger logger("../x/y", Dir(), 1 << 20, 1);
    EXPECT_EQ(logger.FilePath(), Dir() + ".._x_y.log");
}

TEST_F(LoggerTest, LogThatCannotBeWrittenNeverDisturbsTheCaller) {
    // A folder that cannot be made: the logger has no file, and writing answers false at
    // once without throwing.
    kqsys::FailSyscallAt(kqsys::kMkdir, 1, kqtest::kErrorAccessDenied, true);
    {
        zPLogger logger("L-NoDir", Dir() + "missing/", 1 << 20, 1);
        EXPECT_EQ(logger.FilePath(), "");
        for (int i = 0; i < 1000; ++i) {
            EXPECT_FALSE(logger.WriteLine("lost", true, true));
        }
    }
    kqsys::ResetSyscalls();

    // A full disk for one line: that line is lost, the next one is written.
    zPLogger logger("L-Full", Dir(), 1 << 20, 1);
    kqsys::FailSyscallAt(kqsys::kWrite, 2, kqtest::kErrorDiskFull);
    EXPECT_TRUE(logger.WriteLine("one", true, true));
    EXPECT_FALSE(logger.WriteLine("two", true, true));
    EXPECT_TRUE(logger.WriteLine("three", true, true));
    const auto lines = ReadLines(logger.FilePath());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(TextOf(lines[0]), "one");
    EXPECT_EQ(TextOf(lines[1]), "three");

    // A log file that cannot be opened: the logger runs without one.
    kqsys::FailSyscallAt(kqsys::kOpen, 1, kqtest::kErrorAccessDenied);
    zPLogger closed("L-Closed", Dir(), 1 << 20, 1);
    EXPECT_EQ(closed.FilePath(), "");
    EXPECT_FALSE(closed.WriteLine("lost", true, true));
}

TEST(ModuleDirectoryTest, IsTheFolderOfTheModuleThatHoldsTheCode) {
    // The test program links the base layer statically, so its module is the program.
    const std::string dir = zPPahHelper::GetExeDirectory("KQWebKernelServer.dll");
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), kqbase::PathSeparator());
#ifdef _WIN32
    EXPECT_EQ(kqbase::PathSeparator(), '\\');
    EXPECT_EQ(dir.find('/'), std::string::npos) << dir;
    // The test program's own file lies there.
    EXPECT_TRUE(fs::exists(fs::path(dir) / "kq_unit_platform.exe")) << dir;
#else
    EXPECT_TRUE(fs::equivalent(dir, KQ_TEST_BIN_DIR));
#endif
}

TEST(ModuleDirectoryTest, DefaultLoggerWritesIntoLogsBesideTheModule) {
    const std::string name = "L-DefaultPlace-" + std::to_string(kqbase::CurrentProcessId());
    std::string path;
    {
        zPLogger logger(name, false, false);
        path = logger.FilePath();
        EXPECT_TRUE(logger.WriteLine("here", true, true));
    }
    EXPECT_EQ(path,
              zPPahHelper::GetExeDirectory("") + "logs" + kqbase::PathSeparator() + name + ".log");
    EXPECT_EQ(ReadLines(path).size(), 1u);
    fs::remove(path);
    fs::remove(fs::path(path).replace_extension(".lock"));
}

TEST(ProcessLogTest, LinesGoThroughTheProcessLoggerAndTheCapture) {
    const fs::path dir =
        fs::temp_directory_path() / ("kq_plog_" + std::to_string(kqbase::CurrentProcessId()));
    fs::create_directories(dir);
    {
        zPLogger logger("L-Process", dir.string() + "/", 1 << 20, 1);
        KQLogCapture capture;
        KQSetProcessLogger(&logger);
        KQLogLine("C-%d: Pop In, target id=%d", 7, 42);
        KQLogText("\tS-Push In");
        const std::string longText(10000, 'z');
        KQLogLine("%s|%s", longText.c_str(), "end");
        KQSetProcessLogger(nullptr);
        // Without a process logger lines still reach the capture.
        KQLogLine("Step out: %s, C-%d, U-%d, result-%ld\n", "KQWeb_X", 5, 5, 7L);

        EXPECT_EQ(
            capture.Lines(),
            (std::vector<std::string>{"C-7: Pop In, target id=42", "\tS-Push In", longText + "|end",
                                      "Step out: KQWeb_X, C-5, U-5, result-7\n"}));
        const auto lines = ReadLines(logger.FilePath());
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(TextOf(lines[0]), "C-7: Pop In, target id=42");
        EXPECT_EQ(TextOf(lines[2]), longText + "|end");
    }
    fs::remove_all(dir);
}

TEST(ProcessLogTest, NestedCapturesBothRecordAndTheOuterIsPutBack) {
    KQLogCapture outer;
    {
        KQLogCapture inner;
        KQLogText("both");
        EXPECT_EQ(inner.Count("both"), 1u);
    }
    KQLogText("outer only");
    EXPECT_EQ(outer.Lines(), (std::vector<std::string>{"both", "outer only"}));
    EXPECT_EQ(outer.CountPrefix("b"), 1u);
}

TEST(ProcessLogTest, CaptureSeesEveryLineFromManyThreads) {
    KQLogCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 500; ++i) {
                KQLogLine("C-%d", i);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(capture.Lines().size(), 2000u);
    EXPECT_EQ(capture.Count("C-499"), 4u);
    EXPECT_TRUE(capture.WaitFor("C-0", std::chrono::milliseconds(1), 4));
}

TEST(StringConverterTest, Split) {
    using V = std::vector<std::string>;
    const struct {
        std::string text;
        V pieces;
    } cases[] = {
        {"", V{}},
        {"a", V{"a"}},
        {"1,2,3", V{"1", "2", "3"}},
        {"a,,b,", V{"a", "", "b", ""}},
        {",", V{"", ""}},
        {" x , y ", V{" x ", " y "}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zPStringConverter::Split(c.text, ','), c.pieces) << '"' << c.text << '"';
    }
}

TEST(StringConverterTest, TrimInPlace) {
    const struct {
        std::string text;
        std::string trimmed;
    } cases[] = {
        {"", ""},       {"   ", ""},          {"a", "a"}, {" \t1.5\r\n", "1.5"},
        {"a b", "a b"}, {"\v\fx y\t", "x y"},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        std::string& result = zPStringConverter::Trim(text);
        EXPECT_EQ(&result, &text);
        EXPECT_EQ(text, c.trimmed) << '"' << c.text << '"';
    }
}

// Narrow texts become UTF-16 as the system reads them: UTF-8 on Linux, the ANSI code page
// on Windows (1252 on most western systems and under Wine, where 0x80 is the euro sign, not
// the U+0080 that taking the bytes as Latin-1 would give).
TEST(StringConverterTest, NarrowTextsAreWidenedInTheSystemsCodePage) {
    struct Case {
        std::string narrow;
        std::u16string wide;
    };
    std::vector<Case> cases = {{"", u""}, {"Part-1 a", u"Part-1 a"}};
    const unsigned codePage = kqbase::NarrowTextCodePage();
    if (codePage == 65001) {
        cases.insert(cases.end(), {
                                      {"Br\xc3\xa9", u"Br\u00e9"},
                                      {"\xe6\x97\xa5\xe6\x9c\xac", u"\u65e5\u672c"},
                                      {"\xf0\x9f\x98\x80", u"\U0001F600"},
                                  });
    } else if (codePage == 1252) {
        cases.insert(cases.end(), {{"Br\xe9", u"Br\u00e9"}, {"\x80\x9f", u"\u20ac\u0178"}});
    }
#ifndef _WIN32
    EXPECT_EQ(codePage, 65001u);
    // A byte that starts no valid character becomes U+FFFD and takes nothing after it: a
    // stray continuation byte, a cut sequence, an overlong form, a surrogate, beyond U+10FFFF.
    cases.insert(cases.end(), {
                                  {"a\x80"
                                   "b",
                                   u"a\uFFFD"
                                   u"b"},
                                  {"\xc3", u"\uFFFD"},
                                  {"\xe6\x97"
                                   "a",
                                   u"\uFFFD\uFFFD"
                                   u"a"},
                                  {"\xc0\xaf", u"\uFFFD\uFFFD"},
                                  {"\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"},
                                  {"\xf4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
                                  {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
                              });
#endif
    for (const Case& c : cases) {
        EXPECT_EQ(kqbase::WidenNarrowText(c.narrow), c.wide) << "code page " << codePage;
    }
    // Widened and written back as UTF-8, a UTF-8 text is itself again.
    if (codePage == 65001) {
        const std::string text = "Br\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac";
        EXPECT_EQ(zPStringConverter::WString2String(kqbase::WidenNarrowText(text)), text);
    }
}

TEST(StringConverterTest, WideToUtf8) {
    const struct {
        std::u16string wide;
        std::string narrow;
    } cases[] = {
        {u"", ""},
        {u"Part-1.kqd", "Part-1.kqd"},
        {u"\u00e9\u4e2d", "\xc3\xa9\xe4\xb8\xad"},
        {u"\U0001F600", "\xf0\x9f\x98\x80"}, // a surrogate pair
        {std::u16string(1, u'\0') + u"a", std::string(1, '\0') + "a"},
        // Unpaired halves become U+FFFD and do not swallow their neighbours.
        {std::u16string{0xD83D}, "\xef\xbf\xbd"},
        {std::u16string{0xDE00, u'a'}, "\xef\xbf\xbd"
                                       "a"},
        {std::u16string{0xD83D, u'a'}, "\xef\xbf\xbd"
                                       "a"},
        {std::u16string{0xD83D, 0xD83D, 0xDE00}, "\xef\xbf\xbd\xf0\x9f\x98\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zPStringConverter::WString2String(c.wide), c.narrow);
    }
}

TEST(GeoAccuracyTest, EqualLengthsUsesTheAbsoluteTolerance) {
    const double tol = zPcbGeoAccuracy::kLengthTolerance;
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double a, b;
        bool equal;
    } cases[] = {
        {1.0, 1.0, true},
        {1.0, 1.0 + tol / 2, true},
        {-3.0, -3.0 - tol / 2, true},
        {1.0, 1.0 + 2 * tol, false},
        {0.0, -0.0, true},
        {1e9, 1e9 + 1.0, false},
        {inf, inf, true},
        {inf, -inf, false},
        {nan, nan, false},
        {nan, 0.0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zPcbGeoAccuracy::EqualLengths(c.a, c.b), c.equal) << c.a << " vs " << c.b;
        EXPECT_EQ(zPcbGeoAccuracy::EqualLengths(c.b, c.a), c.equal) << c.b << " vs " << c.a;
    }
}

int gWrites = 0;
// The write entry's own type on each system, and one call through the table that answers
// the bytes written or -1.
#ifdef _WIN32
bool CountingWrite(void*, const void*, std::uint32_t size, std::uint32_t* written) {
    ++gWrites;
    *written = size;
    return true;
}
long WriteOne() {
    std::uint32_t written = 0;
    return kqsys::SysWrite(nullptr, "x", 1, &written) ? static_cast<long>(written) : -1;
}
#else
std::ptrdiff_t CountingWrite(int, const void*, std::size_t size) {
    ++gWrites;
    return static_cast<std::ptrdiff_t>(size);
}
long WriteOne() {
    return static_cast<long>(kqsys::SysWrite(-1, "x", 1));
}
#endif

TEST(SyscallTableTest, ArmedFailuresAndReplacements) {
    EXPECT_EQ(kqsys::FindSyscall("write"), kqsys::kWrite);
    EXPECT_EQ(kqsys::FindSyscall("nothing"), kqsys::kSyscallCount);
    EXPECT_STREQ(kqsys::SyscallName(kqsys::kOpen), "open");

    kqsys::SetSyscall(kqsys::kWrite, reinterpret_cast<kqsys::AnyFunction>(&CountingWrite));
    // The third call fails, the calls around it reach the function in use.
    kqsys::FailSyscallAt(kqsys::kWrite, 3, kqtest::kErrorInputOutput);
    std::vector<long> results;
    for (int i = 0; i < 5; ++i) {
        results.push_back(WriteOne());
        if (i == 2) {
            EXPECT_EQ(kqtest::LastSystemError(), kqtest::kErrorInputOutput);
        }
    }
    EXPECT_EQ(results, (std::vector<long>{1, 1, -1, 1, 1}));
    EXPECT_EQ(gWrites, 4);

    // Sticky: every call from the second on fails.
    kqsys::FailSyscallAt(kqsys::kWrite, 2, kqtest::kErrorDiskFull, true);
    EXPECT_EQ(WriteOne(), 1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(WriteOne(), -1);
    }
    kqsys::ResetSyscalls();
    EXPECT_EQ(kqsys::GetSyscall(kqsys::kWrite) ==
                  reinterpret_cast<kqsys::AnyFunction>(&CountingWrite),
              false);
    EXPECT_EQ(gWrites, 5);
}

} // namespace
