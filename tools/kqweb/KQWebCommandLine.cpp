// The command-line reader of the host tool: the argument words read as their kinds, the
// outputs of a call collected, and the operation table's rows turned into calls of the
// exports, each row's words checked at compile time against the export's declaration.

#include "KQWebCommandLine.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace kqwebtool {

// --- The argument words ---

const char* Arguments::Text() {
    const std::string* word = Next("text");
    if (word == nullptr || *word == "@null") {
        return nullptr;
    }
    return Unquoted(*word);
}

TextList Arguments::List() {
    const std::string* word = Next("list");
    TextList list;
    if (word == nullptr) {
        return list;
    }
    std::vector<const char*>& entries = lists_.emplace_back();
    for (const std::string& piece : Split(*word)) {
        entries.push_back(piece == "@null" ? nullptr : Keep(piece));
    }
    list.count = static_cast<int32_t>(entries.size());
    list.texts = entries.empty() ? nullptr : entries.data();
    return list;
}

const char** Arguments::Texts(size_t count) {
    TextList list = List();
    if (ok_ && static_cast<size_t>(list.count) != count) {
        Fail("expected " + std::to_string(count) + " texts");
    }
    return list.texts;
}

int32_t Arguments::Int() {
    const int64_t value = Int64();
    if (ok_ && (value < INT32_MIN || value > INT32_MAX)) {
        Fail("an int must fit 32 bits");
    }
    return static_cast<int32_t>(value);
}

int64_t Arguments::Int64() {
    const std::string* word = Next("int");
    int64_t value = 0;
    if (word != nullptr && !ReadInt64(*word, value)) {
        Fail("'" + *word + "' is no integer");
    }
    return value;
}

double Arguments::Number() {
    const std::string* word = Next("number");
    double value = 0;
    if (word != nullptr && !ReadNumber(*word, value)) {
        Fail("'" + *word + "' is no number");
    }
    return value;
}

bool Arguments::Bool() {
    const std::string* word = Next("bool");
    bool value = false;
    if (word != nullptr && !ReadBool(*word, value)) {
        Fail("'" + *word + "' is no bool");
    }
    return value;
}

const double* Arguments::Numbers(size_t count, size_t multiple, int32_t* read, const char* kind) {
    const std::string* word = Next(kind);
    std::vector<double>& values = numbers_.emplace_back();
    if (word != nullptr) {
        for (const std::string& piece : Split(*word)) {
            double value = 0;
            if (!ReadNumber(piece, value)) {
                Fail("'" + piece + "' is no number");
                break;
            }
            values.push_back(value);
        }
    }
    if (ok_ && count > 0 && values.size() != count) {
        Fail("expected " + std::to_string(count) + " numbers");
    }
    if (ok_ && multiple > 0 && values.size() % multiple != 0) {
        Fail("expected a multiple of " + std::to_string(multiple) + " numbers");
    }
    if (read != nullptr) {
        *read = static_cast<int32_t>(multiple > 0 ? values.size() / multiple : values.size());
    }
    return values.empty() ? nullptr : values.data();
}

const int32_t* Arguments::IntPair() {
    const double* values = Numbers(2, 0);
    int32_t* pair = ints_.emplace_back().data();
    for (int i = 0; ok_ && i < 2; ++i) {
        if (values[i] != std::floor(values[i]) || std::fabs(values[i]) > INT32_MAX) {
            Fail("expected two ints");
        } else {
            pair[i] = static_cast<int32_t>(values[i]);
        }
    }
    return pair;
}

const bool* Arguments::BoolPair() {
    const std::string* word = Next("two bools");
    bool* pair = bools_.emplace_back().data();
    const std::vector<std::string> pieces =
        word != nullptr ? Split(*word) : std::vector<std::string>();
    if (word != nullptr &&
        (pieces.size() != 2 || !ReadBool(pieces[0], pair[0]) || !ReadBool(pieces[1], pair[1]))) {
        Fail("expected two bools");
    }
    return pair;
}

int32_t Arguments::Room() {
    const int32_t room = Int();
    if (ok_ && (room < 0 || room > kMaxRoom)) {
        Fail("room must lie between 0 and " + std::to_string(kMaxRoom));
    }
    return room;
}

void Arguments::Require(bool condition, const char* why) {
    if (ok_ && !condition) {
        Fail(why);
    }
}

bool Arguments::Finish() {
    if (ok_ && next_ != words_.size()) {
        Fail("too many arguments");
    }
    return ok_ && !checkOnly_;
}

const std::string* Arguments::Next(const char* kind) {
    if (!ok_) {
        return nullptr;
    }
    if (next_ >= words_.size()) {
        Fail(std::string("missing ") + kind);
        return nullptr;
    }
    return &words_[next_++];
}

void Arguments::Fail(const std::string& why) {
    if (ok_) {
        error_ = why;
    }
    ok_ = false;
}

std::vector<std::string> Arguments::Split(const std::string& word) {
    std::vector<std::string> pieces;
    if (word.empty() || word == "''") {
        return pieces;
    }
    size_t start = 0;
    for (;;) {
        const size_t comma = word.find(',', start);
        pieces.push_back(word.substr(start, comma - start));
        if (comma == std::string::npos) {
            return pieces;
        }
        start = comma + 1;
    }
}

bool Arguments::ReadInt64(const std::string& word, int64_t& value) {
    char* end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(word.c_str(), &end, 10);
    if (word.empty() || *end != '\0' || errno == ERANGE) {
        return false;
    }
    value = parsed;
    return true;
}

bool Arguments::ReadNumber(const std::string& word, double& value) {
    char* end = nullptr;
    const double parsed = std::strtod(word.c_str(), &end);
    if (word.empty() || *end != '\0' || !std::isfinite(parsed)) {
        return false;
    }
    value = parsed;
    return true;
}

bool Arguments::ReadBool(const std::string& word, bool& value) {
    if (word == "true" || word == "1") {
        value = true;
    } else if (word == "false" || word == "0") {
        value = false;
    } else {
        return false;
    }
    return true;
}

// --- The outputs ---

std::vector<Output>& Outputs() {
    static std::vector<Output> outputs;
    return outputs;
}

std::string Utf8(const KQWebWideChar* text) {
    std::string utf8;
    for (size_t i = 0; text[i] != 0; ++i) {
        uint32_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            unit = 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        if (unit < 0x80) {
            utf8 += static_cast<char>(unit);
        } else if (unit < 0x800) {
            utf8 += static_cast<char>(0xC0 | unit >> 6);
            utf8 += static_cast<char>(0x80 | (unit & 0x3F));
        } else if (unit < 0x10000) {
            utf8 += static_cast<char>(0xE0 | unit >> 12);
            utf8 += static_cast<char>(0x80 | (unit >> 6 & 0x3F));
            utf8 += static_cast<char>(0x80 | (unit & 0x3F));
        } else {
            utf8 += static_cast<char>(0xF0 | unit >> 18);
            utf8 += static_cast<char>(0x80 | (unit >> 12 & 0x3F));
            utf8 += static_cast<char>(0x80 | (unit >> 6 & 0x3F));
            utf8 += static_cast<char>(0x80 | (unit & 0x3F));
        }
    }
    return utf8;
}

namespace {

void AddOutput(const char* name, const int32_t* values, size_t count) {
    Output& output = Outputs().emplace_back();
    output.name = name;
    output.integers.assign(values, values + count);
}
void AddOutput(const char* name, const int64_t* values, size_t count) {
    Output& output = Outputs().emplace_back();
    output.name = name;
    output.integers.assign(values, values + count);
}
void AddOutput(const char* name, const double* values, size_t count) {
    Output& output = Outputs().emplace_back();
    output.name = name;
    output.numbers.assign(values, values + count);
}
void AddTextOutput(const char* name, const std::string& text) {
    Output& output = Outputs().emplace_back();
    output.name = name;
    output.text = text;
}

// A buffer of `room` doubles for the element outputs, handed back after the call.
struct Buffer {
    explicit Buffer(int32_t room) : values(static_cast<size_t>(room > 0 ? room : 0)) {}
    double* data() { return values.empty() ? nullptr : values.data(); }
    void AddTo(const char* name) const { AddOutput(name, values.data(), values.size()); }
    std::vector<double> values;
};

// --- The operations, from the operation table ---
//
// Every row of the operation table names an export and the words of its parameters (see
// KQOperations.def). The words say how the tool reads the command line's words into the
// arguments, and a check at compile time holds them against the export's declaration in
// KQWebKernelServer.h, so that a signature is written in the header and in the table only.

// One word of a row: "numbers(points)" is the kind "numbers" with the note "points",
// "room>buffer" the kind "room" with the output called "buffer", and ">origin[3]" an
// output (of no kind) called "origin" of 3 values.
struct Word {
    std::string_view kind;
    std::string_view note;
    std::string_view output;
    size_t values = 1;
};

constexpr Word ReadWord(std::string_view text) {
    Word word;
    const size_t arrow = text.find('>');
    if (arrow != std::string_view::npos) {
        word.output = text.substr(arrow + 1);
        text = text.substr(0, arrow);
        const size_t bracket = word.output.find('[');
        if (bracket != std::string_view::npos) {
            word.values = 0;
            for (size_t i = bracket + 1; i < word.output.size() && word.output[i] != ']'; ++i) {
                word.values = word.values * 10 + static_cast<size_t>(word.output[i] - '0');
            }
            word.output = word.output.substr(0, bracket);
        }
    }
    const size_t open = text.find('(');
    if (open != std::string_view::npos && text.back() == ')') {
        word.note = text.substr(open + 1, text.size() - open - 2);
        text = text.substr(0, open);
    }
    word.kind = text;
    return word;
}

// The words of a row one by one; a note in parentheses may hold spaces.
class Words {
public:
    constexpr explicit Words(std::string_view text) : rest_(text) {}
    constexpr bool Next(std::string_view& word) {
        while (!rest_.empty() && rest_.front() == ' ') {
            rest_.remove_prefix(1);
        }
        if (rest_.empty()) {
            return false;
        }
        size_t end = 0;
        int depth = 0;
        while (end < rest_.size() && (depth > 0 || rest_[end] != ' ')) {
            depth += rest_[end] == '(' ? 1 : rest_[end] == ')' ? -1 : 0;
            ++end;
        }
        word = rest_.substr(0, end);
        rest_.remove_prefix(end);
        return true;
    }

private:
    std::string_view rest_;
};

// The words as the tool shows them: without the outputs.
inline std::string Shown(std::string_view text) {
    std::string shown;
    Words words(text);
    for (std::string_view word; words.Next(word);) {
        const size_t arrow = word.find('>');
        if (arrow == 0) {
            continue;
        }
        shown += shown.empty() ? "" : " ";
        shown += word.substr(0, arrow);
    }
    return shown;
}

// The N of "N per text of the list", or 0 for any other note.
constexpr size_t PerText(std::string_view note) {
    constexpr std::string_view tail = " per text of the list";
    if (note.size() != tail.size() + 1 || note.substr(1) != tail || note[0] < '1' ||
        note[0] > '9') {
        return 0;
    }
    return static_cast<size_t>(note[0] - '0');
}

// --- The check of the words against the declaration ---

enum class Param {
    Text,
    Int,
    Int64,
    Number,
    Bool,
    Doubles,
    Elements,
    Ints,
    Bools,
    Texts,
    IntOut,
    Int64Out,
    DoubleOut,
    Buffer,
    WideOut,
    Other
};

constexpr bool IsOutput(Param param) {
    return param == Param::IntOut || param == Param::Int64Out || param == Param::DoubleOut ||
           param == Param::Buffer || param == Param::WideOut;
}

template <typename T> constexpr Param ParamOf() {
    if constexpr (std::is_same_v<T, const char*>) {
        return Param::Text;
    } else if constexpr (std::is_same_v<T, int32_t>) {
        return Param::Int;
    } else if constexpr (std::is_same_v<T, int64_t>) {
        return Param::Int64;
    } else if constexpr (std::is_same_v<T, double>) {
        return Param::Number;
    } else if constexpr (std::is_same_v<T, bool>) {
        return Param::Bool;
    } else if constexpr (std::is_same_v<T, const double*>) {
        return Param::Doubles;
    } else if constexpr (std::is_same_v<T, const int32_t*>) {
        return Param::Ints;
    } else if constexpr (std::is_same_v<T, const void*>) {
        return Param::Elements;
    } else if constexpr (std::is_same_v<T, const bool*>) {
        return Param::Bools;
    } else if constexpr (std::is_same_v<T, const char**>) {
        return Param::Texts;
    } else if constexpr (std::is_same_v<T, int32_t*>) {
        return Param::IntOut;
    } else if constexpr (std::is_same_v<T, int64_t*>) {
        return Param::Int64Out;
    } else if constexpr (std::is_same_v<T, double*>) {
        return Param::DoubleOut;
    } else if constexpr (std::is_same_v<T, void*>) {
        return Param::Buffer;
    } else if constexpr (std::is_same_v<T, KQWebWideChar*>) {
        return Param::WideOut;
    } else {
        return Param::Other;
    }
}

// True when the words describe exactly the parameters `params`, in their order.
template <size_t N>
constexpr bool WordsFit(std::string_view text, const std::array<Param, N>& params) {
    size_t at = 0;
    bool listBefore = false;
    const auto take = [&](Param param) {
        if (at >= N || params[at] != param) {
            return false;
        }
        ++at;
        return true;
    };
    Words words(text);
    for (std::string_view piece; words.Next(piece);) {
        const Word w = ReadWord(piece);
        const bool noNote = w.note.empty();
        const bool noOutput = w.output.empty();
        bool fits = false;
        if (w.kind.empty()) {
            fits = !noOutput && at < N &&
                   (w.values == 1 ? params[at] == Param::IntOut || params[at] == Param::Int64Out ||
                                        params[at] == Param::WideOut
                                  : params[at] == Param::IntOut || params[at] == Param::DoubleOut);
            at += fits ? 1 : 0;
        } else if (!noOutput) {
            fits = w.kind == "room" && noNote && w.values == 1 && take(Param::Int) &&
                   (take(Param::DoubleOut) || take(Param::Buffer));
        } else if (w.kind == "text") {
            fits = noNote && take(Param::Text);
        } else if (w.kind == "int") {
            fits = noNote && take(Param::Int);
        } else if (w.kind == "int64") {
            fits = noNote && take(Param::Int64);
        } else if (w.kind == "number") {
            fits = noNote && take(Param::Number);
        } else if (w.kind == "bool") {
            fits = noNote && take(Param::Bool);
        } else if (w.kind == "point" || w.kind == "six" || w.kind == "matrix") {
            fits = noNote && take(Param::Doubles);
        } else if (w.kind == "pair") {
            fits = (w.note == "int" && take(Param::Ints)) ||
                   (w.note == "number" && take(Param::Doubles)) ||
                   (w.note == "bool" && take(Param::Bools)) ||
                   (w.note == "text" && take(Param::Texts));
        } else if (w.kind == "list") {
            fits = noNote ? take(Param::Int) && take(Param::Texts)
                          : w.note == "same count, or ''" && listBefore && take(Param::Texts);
            listBefore = true;
        } else if (w.kind == "numbers") {
            // Numbers go as doubles or as 8-byte elements of no stated type.
            const auto values = [&] { return take(Param::Doubles) || take(Param::Elements); };
            fits = noNote || w.note == "points" ? take(Param::Int) && values()
                                                : PerText(w.note) > 0 && listBefore && values();
        }
        if (!fits) {
            return false;
        }
    }
    return at == N;
}

// The parameters of an export after userId and channel (the local test functions take
// neither).
template <bool Local, typename Return, typename... Params>
constexpr auto ParamsOf(Return (*)(Params...)) {
    constexpr std::array<Param, sizeof...(Params)> all{ParamOf<Params>()...};
    constexpr size_t skip = Local ? 0 : 2;
    static_assert(Local || (sizeof...(Params) >= 2 && all[0] == Param::Int && all[1] == Param::Int),
                  "a forwarded export takes userId and channel first");
    std::array<Param, sizeof...(Params) - skip> rest{};
    for (size_t i = 0; i < rest.size(); ++i) {
        rest[i] = all[i + skip];
    }
    return rest;
}

// --- The call of a row ---

// An output the call writes into: its name, how many values it has, whether it is a
// caller buffer of `room` elements.
struct OutputRoom {
    std::string_view name;
    size_t values;
    bool buffer;
};

// The value one parameter gets: read from a word, or room for an output.
using Slot = std::variant<const char*, int32_t, int64_t, double, bool, const double*,
                          const int32_t*, const bool*, const char**, OutputRoom>;

// The arguments of one call as the row's words give them, and the room of its outputs,
// which are handed to Outputs() after the call in the order of the parameters.
class RowCall {
public:
    // Reads the command line's words by the row's words; false when they were not usable
    // (or the arguments only check).
    bool Read(std::string_view text, Arguments& a) {
        TextList lastList;
        Words words(text);
        for (std::string_view piece; words.Next(piece);) {
            const Word w = ReadWord(piece);
            if (w.kind.empty()) {
                slots_.emplace_back(OutputRoom{w.output, w.values, false});
            } else if (w.kind == "room") {
                const int32_t room = a.Room();
                slots_.emplace_back(room);
                slots_.emplace_back(OutputRoom{w.output, static_cast<size_t>(room), true});
            } else if (w.kind == "text") {
                slots_.emplace_back(a.Text());
            } else if (w.kind == "int") {
                slots_.emplace_back(a.Int());
            } else if (w.kind == "int64") {
                slots_.emplace_back(a.Int64());
            } else if (w.kind == "number") {
                slots_.emplace_back(a.Number());
            } else if (w.kind == "bool") {
                slots_.emplace_back(a.Bool());
            } else if (w.kind == "point") {
                slots_.emplace_back(a.Point());
            } else if (w.kind == "six") {
                slots_.emplace_back(a.Numbers(6, 0, nullptr, "six"));
            } else if (w.kind == "matrix") {
                slots_.emplace_back(a.Numbers(16, 0, nullptr, "matrix"));
            } else if (w.kind == "pair" && w.note == "int") {
                slots_.emplace_back(a.IntPair());
            } else if (w.kind == "pair" && w.note == "number") {
                slots_.emplace_back(a.Numbers(2, 0, nullptr, "pair"));
            } else if (w.kind == "pair" && w.note == "bool") {
                slots_.emplace_back(a.BoolPair());
            } else if (w.kind == "pair" && w.note == "text") {
                slots_.emplace_back(a.Texts(2));
            } else if (w.kind == "list" && w.note.empty()) {
                lastList = a.List();
                slots_.emplace_back(lastList.count);
                slots_.emplace_back(lastList.texts);
            } else if (w.kind == "list") {
                // The second of two lists that travel with one count (the first list's)
                // must have that count, or none; for none it gets as many empty texts.
                const TextList second = a.List();
                rules_.push_back({second.count == lastList.count || second.count == 0,
                                  "the second list must have as many texts as the first, or "
                                  "none"});
                if (second.count == lastList.count) {
                    slots_.emplace_back(second.texts);
                } else {
                    std::vector<const char*>& empties = empties_.emplace_back(
                        static_cast<size_t>(lastList.count > 0 ? lastList.count : 0), "");
                    slots_.emplace_back(empties.data());
                }
            } else if (w.kind == "numbers" && PerText(w.note) > 0) {
                const size_t per = PerText(w.note);
                int32_t entries = 0;
                slots_.emplace_back(a.Numbers(0, per, &entries));
                rules_.push_back({entries == lastList.count,
                                  per == 1 ? "the numbers must hold one per text of the first list"
                                  : per == 3
                                      ? "the numbers must hold three per text of the first list"
                                      : "the numbers must match the first list"});
            } else if (w.kind == "numbers") {
                int32_t count = 0;
                const double* values = a.Numbers(0, w.note == "points" ? 3 : 1, &count);
                slots_.emplace_back(count);
                slots_.emplace_back(values);
            }
        }
        // Conditions between words are judged after every word was read.
        for (const Rule& rule : rules_) {
            a.Require(rule.holds, rule.why);
        }
        return a.Finish();
    }

    // Calls the export with the arguments read, then hands its outputs to Outputs().
    template <bool Local, typename Return, typename... Params>
    Result Make(Return (*function)(Params...), int32_t u, int32_t c) {
        const Return value = [&] {
            if constexpr (Local) {
                return MakeWith<Params...>(function, std::index_sequence_for<Params...>());
            } else {
                return MakeWith<Params...>(function, u, c,
                                           std::make_index_sequence<sizeof...(Params) - 2>());
            }
        }();
        for (const auto& hand : handOver_) {
            hand();
        }
        return static_cast<int64_t>(value);
    }

private:
    struct Rule {
        bool holds;
        const char* why;
    };

    template <typename... Params, typename Function, size_t... I>
    auto MakeWith(Function function, std::index_sequence<I...>) {
        // A braced list is evaluated from left to right, so the outputs are made in the
        // order of the parameters.
        const std::tuple<Params...> arguments{Argument<Params>(slots_[I])...};
        return std::apply(function, arguments);
    }
    template <typename First, typename Second, typename... Params, typename Function, size_t... I>
    auto MakeWith(Function function, int32_t u, int32_t c, std::index_sequence<I...>) {
        const std::tuple<Params...> arguments{Argument<Params>(slots_[I])...};
        return std::apply([&](auto... values) { return function(u, c, values...); }, arguments);
    }

    // The argument of one parameter: the value read, or room for the output.
    template <typename T> T Argument(const Slot& slot) {
        if constexpr (IsOutput(ParamOf<T>())) {
            return Room<std::remove_pointer_t<T>>(std::get<OutputRoom>(slot));
        } else if constexpr (std::is_same_v<T, const void*>) {
            return std::get<const double*>(slot);
        } else {
            return std::get<T>(slot);
        }
    }

    template <typename T> T* Room(const OutputRoom& output) {
        const std::string name(output.name);
        if constexpr (std::is_same_v<T, void> || std::is_same_v<T, double>) {
            if (output.buffer) {
                Buffer& buffer = buffers_.emplace_back(static_cast<int32_t>(output.values));
                handOver_.emplace_back([name, &buffer] { buffer.AddTo(name.c_str()); });
                return buffer.data();
            }
        }
        if constexpr (std::is_same_v<T, KQWebWideChar>) {
            auto& units = wide_.emplace_back();
            handOver_.emplace_back(
                [name, &units] { AddTextOutput(name.c_str(), Utf8(units.data())); });
            return units.data();
        } else if constexpr (!std::is_same_v<T, void>) {
            std::vector<T>& values = Values<T>().emplace_back(output.values, T{});
            handOver_.emplace_back(
                [name, &values] { AddOutput(name.c_str(), values.data(), values.size()); });
            return values.data();
        } else {
            return nullptr;
        }
    }

    template <typename T> std::deque<std::vector<T>>& Values() {
        if constexpr (std::is_same_v<T, int32_t>) {
            return ints_;
        } else if constexpr (std::is_same_v<T, int64_t>) {
            return int64s_;
        } else {
            return doubles_;
        }
    }

    std::vector<Slot> slots_;
    std::vector<Rule> rules_;
    // Storage that the arguments point into; deques keep it in place.
    std::deque<std::vector<const char*>> empties_;
    std::deque<Buffer> buffers_;
    std::deque<std::array<KQWebWideChar, KQWEB_DOCUMENT_NAME_UNITS>> wide_;
    std::deque<std::vector<int32_t>> ints_;
    std::deque<std::vector<int64_t>> int64s_;
    std::deque<std::vector<double>> doubles_;
    std::vector<std::function<void()>> handOver_;
};

// The call of one row: the words are read, and the export is called only when they were
// all usable.
template <auto Function, bool Local>
Result CallRow(std::string_view words, Arguments& a, int32_t u, int32_t c) {
    RowCall call;
    if (!call.Read(words, a)) {
        return {};
    }
    return call.Make<Local>(Function, u, c);
}

#define KQ_OPERATION(Code, Name, Group, Request, Result, Arguments, Signature)                     \
    static_assert(                                                                                 \
        WordsFit(Arguments, ParamsOf<std::string_view(#Request) == "None">(&KQWeb_##Name)),        \
        "the words of " #Name " in the operation table do not fit KQWeb_" #Name                    \
        " in KQWebKernelServer.h");
#include "KQWebKernelServer/classes/KQOperations.def"

// The check refuses what does not fit: a word too few or too many, a word of another kind,
// an output left out or of another size, a second list with no list before it.
static_assert(!WordsFit("", ParamsOf<false>(&KQWeb_StartModeler)));
static_assert(!WordsFit("int int", ParamsOf<false>(&KQWeb_StartModeler)));
static_assert(!WordsFit("text", ParamsOf<false>(&KQWeb_StartModeler)));
static_assert(!WordsFit("int64 point point", ParamsOf<false>(&KQWeb_CreatePoint2d)));
static_assert(!WordsFit("int text", ParamsOf<false>(&KQWeb_UndoRedo)));
static_assert(!WordsFit("int64 int64 number >position2d >position3d[3]",
                        ParamsOf<false>(&KQWeb_EvaluateCurve2d)));
static_assert(!WordsFit("list(same count, or '') list int text text",
                        ParamsOf<false>(&KQWeb_CreateConstraint3d)));
static_assert(!WordsFit("room>values", ParamsOf<true>(&KQWeb_TestGetDoubleNumber)));

// The groups of the operation table in the order of the C header's sections.
constexpr std::string_view kGroupOrder[] = {"Modeler",  "Document", "Solids",
                                            "Sketch",   "Sketch2d", "Constraints",
                                            "Sketch3d", "Assembly", "Features"};

} // namespace

// Every export, in the order of the C header.
const std::vector<Operation>& Operations() {
    static const std::vector<Operation> operations = [] {
        struct Row {
            std::string_view group;
            Operation operation;
        };
        std::vector<Row> rows = {
#define KQ_OPERATION(Code, Name, Group, Request, Result, Arguments, Signature)                     \
    {#Group,                                                                                       \
     {#Name, Shown(Arguments), Arguments,                                                          \
      CallRow<&KQWeb_##Name, std::string_view(#Request) == "None">}},
#include "KQWebKernelServer/classes/KQOperations.def"
        };
        const auto rank = [](std::string_view group) {
            return std::find(std::begin(kGroupOrder), std::end(kGroupOrder), group) -
                   std::begin(kGroupOrder);
        };
        std::stable_sort(rows.begin(), rows.end(),
                         [&](const Row& a, const Row& b) { return rank(a.group) < rank(b.group); });
        std::vector<Operation> ordered;
        for (Row& row : rows) {
            ordered.push_back(std::move(row.operation));
        }
        return ordered;
    }();
    return operations;
}

// The operation named `name`, with or without its "KQWeb_" prefix; null when none is.
const Operation* FindOperation(const std::string& name) {
    const std::string bare = name.rfind("KQWeb_", 0) == 0 ? name.substr(6) : name;
    for (const Operation& operation : Operations()) {
        if (bare == operation.name) {
            return &operation;
        }
    }
    return nullptr;
}

} // namespace kqwebtool
