// The kernel client's reading of its command line: the one text the library passes on
// Windows, whatever blanks and texts the program's folder and the directory hold, and the
// separate arguments it passes on POSIX systems.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KQClientCommandLine.h"

namespace {

using kqclient::CommandLine;

TEST(KQClientCommandLineTest, OneTextGivesTitleAndDirectoryWhateverTheFoldersHold) {
    const struct {
        const char* text;
        const char* title; // null: no title found
        const char* directory;
        int adoptSeconds;
    } cases[] = {
        {R"(C:\Site\bin\KQWebKernelClient.exe title=KQWebKernelClient_5, dir=C:\Site)",
         "KQWebKernelClient_5", R"(C:\Site)", -1},
        // Blanks and runs of blanks in the program's folder and in the directory.
        {R"(C:\Program Files\Site  x\KQWebKernelClient.exe title=KQWebKernelClient_-2, dir=C:\My  Site   a )",
         "KQWebKernelClient_-2", R"(C:\My  Site   a )", -1},
        // The command line's own texts in the folder: a title there holds a blank.
        {R"(C:\a title=b c, dir=d\KQWebKernelClient.exe title=KQWebKernelClient_7, dir=C:\w)",
         "KQWebKernelClient_7", R"(C:\w)", -1},
        // ... and in the directory, which is everything after the first separator.
        {R"(C:\p\KQWebKernelClient.exe title=KQWebKernelClient_8, dir=C:\x, dir=y title=z)",
         "KQWebKernelClient_8", R"(C:\x, dir=y title=z)", -1},
        // A program quoted by hand, and an adoption wait last.
        {R"("C:\Program Files\KQWebKernelClient.exe" title=T, dir=C:\d e adopt=30)", "T",
         R"(C:\d e)", 30},
        {R"(C:\p\KQWebKernelClient.exe title=T, dir=)", "T", "", -1},
        // No title in the one-text form.
        {R"(C:\p\KQWebKernelClient.exe title=, dir=C:\d)", nullptr, "", -1},
        {R"(C:\p\KQWebKernelClient.exe title=T dir=C:\d)", nullptr, "", -1},
        {R"(C:\p\KQWebKernelClient.exe)", nullptr, "", -1},
        {"", nullptr, "", -1},
    };
    for (const auto& c : cases) {
        CommandLine read;
        read.title = "untouched";
        const bool found = kqclient::ParseCommandLineText(c.text, read);
        ASSERT_EQ(found, c.title != nullptr) << c.text;
        if (!found) {
            EXPECT_EQ(read.title, "untouched") << c.text;
            continue;
        }
        EXPECT_EQ(read.title, c.title) << c.text;
        EXPECT_EQ(read.directory, c.directory) << c.text;
        EXPECT_EQ(read.adoptSeconds, c.adoptSeconds) << c.text;
    }
}

// The test program's own command line holds no title, so the arguments are read.
TEST(KQClientCommandLineTest, SeparateArgumentsAreReadAsTheyCame) {
    const struct {
        std::vector<std::string> arguments;
        const char* title;
        const char* directory;
        int adoptSeconds;
    } cases[] = {
        {{"title=KQWebKernelClient_5", "dir=/srv/my  site"},
         "KQWebKernelClient_5",
         "/srv/my  site",
         -1},
        {{"title=T", "dir=/d", "adopt=5"}, "T", "/d", 5},
        {{"title=T,", "dir=/a", "b"}, "T", "/a b", -1}, // the one-text form split at blanks
        {{"dir=/d"}, nullptr, "", -1},
    };
    for (const auto& c : cases) {
        std::vector<std::string> texts = {"KQWebKernelClient.exe"};
        texts.insert(texts.end(), c.arguments.begin(), c.arguments.end());
        std::vector<char*> argv;
        for (std::string& text : texts) {
            argv.push_back(text.data());
        }
        CommandLine read;
        const bool parsed =
            kqclient::ParseCommandLine(static_cast<int>(argv.size()), argv.data(), read);
        ASSERT_EQ(parsed, c.title != nullptr) << texts[1];
        if (parsed) {
            EXPECT_EQ(read.title, c.title) << texts[1];
            EXPECT_EQ(read.directory, c.directory) << texts[1];
            EXPECT_EQ(read.adoptSeconds, c.adoptSeconds) << texts[1];
        }
    }
}

} // namespace
