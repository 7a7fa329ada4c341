// One KQWeb_ call from the command line: the operation's name and its arguments as words,
// the return value and the outputs printed. It lets a back-end developer try any single
// operation against a kernel client without writing code, through the flat C header only;
// the operation table (KQOperations.def) gives it each export's words.
//
// The words of the arguments, after userId and channel (which are options):
//   text     one word; @null gives a null text, '' an empty one
//   list     texts separated by commas ('' is the empty list, @null a null entry); the
//            count is the number of texts
//   int, int64, number   a decimal integer or a floating-point number
//   bool     true, false, 1 or 0
//   point    x,y,z; six: six numbers; matrix: sixteen numbers; pair: two numbers (or two
//            ints, two bools, two texts)
//   numbers  numbers separated by commas ('' for none)
//   room     how many 8-byte elements (or doubles) the output buffer holds
// Outputs need no word: the tool gives every output room of its own and hands it back with
// the return value (see Outputs below).
//
// The words are checked before anything is called: an Arguments made for checking reads
// and judges every word but lets no call through, so that the tool can refuse a bad call
// (or a bad line of a script) before any kernel client is started.
//
// This header is what the tool's main program uses: the operations by name, the reader of
// their words and the outputs of the call; KQWebCommandLine.cpp reads the table's rows and
// makes the calls.

#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "KQWebKernelServer/KQWebKernelServer.h"

namespace kqwebtool {

// A text list as the C functions take it: a count and an array of that many texts.
struct TextList {
    int32_t count = 0;
    const char** texts = nullptr;
};

// The argument words of one call, read one after another. A word that does not read as
// its kind marks the arguments as bad; the call is then not made.
class Arguments {
public:
    // With `checkOnly`, Finish() answers false even for usable words, so that no call is
    // made; Valid() then tells whether the words were usable.
    explicit Arguments(std::vector<std::string> words, bool checkOnly = false)
        : words_(std::move(words)), checkOnly_(checkOnly) {}

    const char* Text();
    TextList List();

    // Exactly `count` texts, as an array (the pair of texts of KQWeb_Extrude3).
    const char** Texts(size_t count);
    int32_t Int();
    int64_t Int64();
    double Number();
    bool Bool();

    // Numbers separated by commas; with `count` > 0 exactly that many, with `multiple` > 0
    // a multiple of it. The array stays valid while the arguments live.
    const double* Numbers(size_t count, size_t multiple, int32_t* read = nullptr,
                          const char* kind = "numbers");
    const double* Point() { return Numbers(3, 0, nullptr, "point"); }

    // Two values of another kind, as the pairs of KQWeb_Extrude3 take them.
    const int32_t* IntPair();
    const bool* BoolPair();

    // Room for an output buffer: a count of 0 or more.
    int32_t Room();

    // A condition between words (two lists of one count, ...); `why` when it fails.
    void Require(bool condition, const char* why);

    // True when every word was read as its kind, none is left over and the call is to be
    // made (never while only checking).
    bool Finish();
    bool Valid() const { return ok_; }
    const std::string& Error() const { return error_; }

    static constexpr int32_t kMaxRoom = 1 << 20;

private:
    const std::string* Next(const char* kind);
    void Fail(const std::string& why);
    // The shell gives '' as an empty word; a word of two quotes is accepted as well.
    const char* Unquoted(const std::string& word) { return Keep(word == "''" ? "" : word); }
    const char* Keep(const std::string& text) { return texts_.emplace_back(text).c_str(); }

    static std::vector<std::string> Split(const std::string& word);
    static bool ReadInt64(const std::string& word, int64_t& value);
    static bool ReadNumber(const std::string& word, double& value);
    static bool ReadBool(const std::string& word, bool& value);

    std::vector<std::string> words_;
    bool checkOnly_ = false;
    size_t next_ = 0;
    bool ok_ = true;
    std::string error_;
    // Storage that the pointers handed out point into; deques keep it in place.
    std::deque<std::string> texts_;
    std::deque<std::vector<const char*>> lists_;
    std::deque<std::vector<double>> numbers_;
    std::deque<std::array<int32_t, 2>> ints_;
    std::deque<std::array<bool, 2>> bools_;
};

// --- The outputs ---

// One output of a call: a name and its numbers, or a text.
struct Output {
    std::string name;
    std::vector<int64_t> integers; // filled for 32- and 64-bit integer outputs
    std::vector<double> numbers;   // filled for double outputs
    std::optional<std::string> text;
};

// The outputs of the call in progress, in the order the call gave them. The tool makes one
// call at a time, from one thread.
std::vector<Output>& Outputs();

// A wide text of 16-bit units, printed as UTF-8.
std::string Utf8(const KQWebWideChar* text);

// --- The operations, from the operation table ---

using Result = std::optional<int64_t>; // none: the arguments were not usable

struct Operation {
    const char* name;      // the export's name without "KQWeb_"
    std::string arguments; // the argument words as shown, in order
    const char* words;     // the row's words, outputs included
    Result (*run)(std::string_view words, Arguments& a, int32_t u, int32_t c);

    // Reads the words, makes the call only when they were all usable, and hands the
    // outputs to Outputs() after it.
    Result call(Arguments& a, int32_t u, int32_t c) const { return run(words, a, u, c); }
};

// Every export, in the order of the C header.
const std::vector<Operation>& Operations();

// The operation named `name`, with or without its "KQWeb_" prefix; null when none is.
const Operation* FindOperation(const std::string& name);

} // namespace kqwebtool
