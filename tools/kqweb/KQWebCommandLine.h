// One KQWeb_ call from the command line: the operation's name and its arguments as words,
// the return value and the outputs printed. It lets a back-end developer try any single
// operation against a kernel client without writing code, through the flat C header only.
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
#pragma once

#include <array>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <tuple>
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

    const char* Text() {
        const std::string* word = Next("text");
        if (word == nullptr || *word == "@null") {
            return nullptr;
        }
        return Unquoted(*word);
    }

    TextList List() {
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

    // Exactly `count` texts, as an array (the pair of texts of KQWeb_Extrude3).
    const char** Texts(size_t count) {
        TextList list = List();
        if (ok_ && static_cast<size_t>(list.count) != count) {
            Fail("expected " + std::to_string(count) + " texts");
        }
        return list.texts;
    }

    int32_t Int() {
        const int64_t value = Int64();
        if (ok_ && (value < INT32_MIN || value > INT32_MAX)) {
            Fail("an int must fit 32 bits");
        }
        return static_cast<int32_t>(value);
    }

    int64_t Int64() {
        const std::string* word = Next("int");
        int64_t value = 0;
        if (word != nullptr && !ReadInt64(*word, value)) {
            Fail("'" + *word + "' is no integer");
        }
        return value;
    }

    double Number() {
        const std::string* word = Next("number");
        double value = 0;
        if (word != nullptr && !ReadNumber(*word, value)) {
            Fail("'" + *word + "' is no number");
        }
        return value;
    }

    bool Bool() {
        const std::string* word = Next("bool");
        bool value = false;
        if (word != nullptr && !ReadBool(*word, value)) {
            Fail("'" + *word + "' is no bool");
        }
        return value;
    }

    // Numbers separated by commas; with `count` > 0 exactly that many, with `multiple` > 0
    // a multiple of it. The array stays valid while the arguments live.
    const double* Numbers(size_t count, size_t multiple, int32_t* read = nullptr,
                          const char* kind = "numbers") {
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
    const double* Point() { return Numbers(3, 0, nullptr, "point"); }

    // Two values of another kind, as the pairs of KQWeb_Extrude3 take them.
    const int32_t* IntPair() {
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
    const bool* BoolPair() {
        const std::string* word = Next("two bools");
        bool* pair = bools_.emplace_back().data();
        const std::vector<std::string> pieces =
            word != nullptr ? Split(*word) : std::vector<std::string>();
        if (word != nullptr && (pieces.size() != 2 || !ReadBool(pieces[0], pair[0]) ||
                                !ReadBool(pieces[1], pair[1]))) {
            Fail("expected two bools");
        }
        return pair;
    }

    // Room for an output buffer: a count of 0 or more.
    int32_t Room() {
        const int32_t room = Int();
        if (ok_ && (room < 0 || room > kMaxRoom)) {
            Fail("room must lie between 0 and " + std::to_string(kMaxRoom));
        }
        return room;
    }

    // A condition between words (two lists of one count, ...); `why` when it fails.
    void Require(bool condition, const char* why) {
        if (ok_ && !condition) {
            Fail(why);
        }
    }

    // True when every word was read as its kind, none is left over and the call is to be
    // made (never while only checking).
    bool Finish() {
        if (ok_ && next_ != words_.size()) {
            Fail("too many arguments");
        }
        return ok_ && !checkOnly_;
    }
    bool Valid() const { return ok_; }
    const std::string& Error() const { return error_; }

    static constexpr int32_t kMaxRoom = 1 << 20;

private:
    const std::string* Next(const char* kind) {
        if (!ok_) {
            return nullptr;
        }
        if (next_ >= words_.size()) {
            Fail(std::string("missing ") + kind);
            return nullptr;
        }
        return &words_[next_++];
    }
    void Fail(const std::string& why) {
        if (ok_) {
            error_ = why;
        }
        ok_ = false;
    }
    // The shell gives '' as an empty word; a word of two quotes is accepted as well.
    const char* Unquoted(const std::string& word) { return Keep(word == "''" ? "" : word); }
    const char* Keep(const std::string& text) { return texts_.emplace_back(text).c_str(); }

    static std::vector<std::string> Split(const std::string& word) {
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
    static bool ReadInt64(const std::string& word, int64_t& value) {
        char* end = nullptr;
        errno = 0;
        const long long parsed = std::strtoll(word.c_str(), &end, 10);
        if (word.empty() || *end != '\0' || errno == ERANGE) {
            return false;
        }
        value = parsed;
        return true;
    }
    static bool ReadNumber(const std::string& word, double& value) {
        char* end = nullptr;
        const double parsed = std::strtod(word.c_str(), &end);
        if (word.empty() || *end != '\0' || !std::isfinite(parsed)) {
            return false;
        }
        value = parsed;
        return true;
    }
    static bool ReadBool(const std::string& word, bool& value) {
        if (word == "true" || word == "1") {
            value = true;
        } else if (word == "false" || word == "0") {
            value = false;
        } else {
            return false;
        }
        return true;
    }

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
inline std::vector<Output>& Outputs() {
    static std::vector<Output> outputs;
    return outputs;
}

inline void AddOutput(const char* name, const int32_t* values, size_t count) {
    Output& output = Outputs().emplace_back();
    output.name = name;
    output.integers.assign(values, values + count);
}
inline void AddOutput(const char* name, const int64_t* values, size_t count) {
    Output& output = Outputs().emplace_back();
    output.name = name;
    output.integers.assign(values, values + count);
}
inline void AddOutput(const char* name, const double* values, size_t count) {
    Output& output = Outputs().emplace_back();
    output.name = name;
    output.numbers.assign(values, values + count);
}
inline void AddTextOutput(const char* name, const std::string& text) {
    Output& output = Outputs().emplace_back();
    output.name = name;
    output.text = text;
}

// A wide text of 16-bit units, printed as UTF-8.
inline std::string Utf8(const KQWebWideChar* text) {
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

// A buffer of `room` doubles for the element outputs, handed back after the call.
struct Buffer {
    explicit Buffer(int32_t room) : values(static_cast<size_t>(room > 0 ? room : 0)) {}
    double* data() { return values.empty() ? nullptr : values.data(); }
    void AddTo(const char* name) const { AddOutput(name, values.data(), values.size()); }
    std::vector<double> values;
};

// The second of two lists that travel with one count (the first list's) must have that
// count, or none; checked among the words, before the call.
inline void CheckSecondList(Arguments& a, const TextList& first, const TextList& second) {
    a.Require(second.count == first.count || second.count == 0,
              "the second list must have as many texts as the first, or none");
}

// The texts of the second list as the call takes them: the list itself, or for the empty
// list as many empty texts as the first holds, kept in `room`.
inline const char** SecondList(const TextList& first, const TextList& second,
                               std::vector<const char*>& room) {
    if (second.count == first.count) {
        return second.texts;
    }
    room.assign(static_cast<size_t>(first.count), "");
    return room.data();
}

// --- The operations ---

using Result = std::optional<int64_t>; // none: the arguments were not usable

template <typename T> Result R(T value) {
    return static_cast<int64_t>(value);
}

// --- The argument words of the calls that have no outputs ---
//
// Each kind reads one word and answers the arguments it gives the C function: one, or two
// for a list (its count and its texts) and for counted numbers (their count and values).
namespace word {
struct Text {
    static auto Read(Arguments& a) { return std::tuple(a.Text()); }
};
struct List {
    static auto Read(Arguments& a) {
        const TextList list = a.List();
        return std::tuple(list.count, list.texts);
    }
};
struct Int {
    static auto Read(Arguments& a) { return std::tuple(a.Int()); }
};
struct Int64 {
    static auto Read(Arguments& a) { return std::tuple(a.Int64()); }
};
struct Number {
    static auto Read(Arguments& a) { return std::tuple(a.Number()); }
};
struct Bool {
    static auto Read(Arguments& a) { return std::tuple(a.Bool()); }
};
struct Point {
    static auto Read(Arguments& a) { return std::tuple(a.Point()); }
};
struct Six {
    static auto Read(Arguments& a) { return std::tuple(a.Numbers(6, 0, nullptr, "six")); }
};
struct Matrix {
    static auto Read(Arguments& a) { return std::tuple(a.Numbers(16, 0, nullptr, "matrix")); }
};
struct IntPair {
    static auto Read(Arguments& a) { return std::tuple(a.IntPair()); }
};
struct NumberPair {
    static auto Read(Arguments& a) { return std::tuple(a.Numbers(2, 0, nullptr, "pair")); }
};
struct BoolPair {
    static auto Read(Arguments& a) { return std::tuple(a.BoolPair()); }
};
struct TextPair {
    static auto Read(Arguments& a) { return std::tuple(a.Texts(2)); }
};
// Numbers separated by commas, `PerEntry` of them to each counted entry.
template <size_t PerEntry> struct Counted {
    static auto Read(Arguments& a) {
        int32_t count = 0;
        const double* values = a.Numbers(0, PerEntry, &count);
        return std::tuple(count, values);
    }
};
} // namespace word

// The call of a C function that takes userId, channel and the arguments of `Words` in
// their order, and has no outputs: the words are read, and the call is made only when
// they were all usable.
template <auto Function, typename... Words> Result Plain(Arguments& a, int32_t u, int32_t c) {
    // A braced list is evaluated from left to right, so the words are read in their order.
    const std::tuple<decltype(Words::Read(a))...> words{Words::Read(a)...};
    if (!a.Finish()) {
        return {};
    }
    return std::apply(
        [&](const auto&... values) { return R(Function(u, c, values...)); },
        std::apply([](const auto&... parts) { return std::tuple_cat(parts...); }, words));
}

// The call of a C function that takes userId, channel and an output buffer of `room`
// 8-byte elements: the room is read, and the buffer is printed after the call.
template <auto Function> Result IntoBuffer(Arguments& a, int32_t u, int32_t c) {
    const int32_t room = a.Room();
    if (!a.Finish()) {
        return {};
    }
    Buffer buffer(room);
    const Result result = R(Function(u, c, room, buffer.data()));
    buffer.AddTo("buffer");
    return result;
}

struct Operation {
    const char* name;      // the export's name without "KQWeb_"
    const char* arguments; // the argument words, in order
    Result (*call)(Arguments& a, int32_t u, int32_t c);
};

// Every export, in the order of the C header. Each entry reads its words, makes the call
// only when they were all usable, and prints the outputs after it.
inline const std::vector<Operation>& Operations() {
    static const std::vector<Operation> operations = {
        {"StartModeler", "int", Plain<KQWeb_StartModeler, word::Int>},
        {"StopModeler", "int", Plain<KQWeb_StopModeler, word::Int>},
        // Documents and components.
        {"UndoRedo", "int text",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const int32_t value = a.Int();
             const char* text = a.Text();
             if (!a.Finish()) {
                 return {};
             }
             int32_t two[2] = {};
             const Result result = R(KQWeb_UndoRedo(u, c, value, two, text));
             AddOutput("twoValues", two, 2);
             return result;
         }},
        {"OpenFile", "text text text", Plain<KQWeb_OpenFile, word::Text, word::Text, word::Text>},
        {"SaveFile", "text", Plain<KQWeb_SaveFile, word::Text>},
        {"SaveFileWithModel", "text int", Plain<KQWeb_SaveFileWithModel, word::Text, word::Int>},
        {"MakeNewDocument", "int text",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const int32_t value = a.Int();
             const char* text = a.Text();
             if (!a.Finish()) {
                 return {};
             }
             KQWebWideChar name[KQWEB_DOCUMENT_NAME_UNITS] = {};
             const Result result = R(KQWeb_MakeNewDocument(u, c, value, name, text));
             AddTextOutput("documentName", Utf8(name));
             return result;
         }},
        {"InsertComponent", "text text matrix text",
         Plain<KQWeb_InsertComponent, word::Text, word::Text, word::Matrix, word::Text>},
        {"InsertComponent2", "text text text text",
         Plain<KQWeb_InsertComponent2, word::Text, word::Text, word::Text, word::Text>},
        {"TransformComponent", "list matrix bool",
         Plain<KQWeb_TransformComponent, word::List, word::Matrix, word::Bool>},
        {"TransformComponent2", "list text bool",
         Plain<KQWeb_TransformComponent2, word::List, word::Text, word::Bool>},
        {"DeleteComponent", "list text", Plain<KQWeb_DeleteComponent, word::List, word::Text>},
        {"SetDocumentLengthUnit", "text", Plain<KQWeb_SetDocumentLengthUnit, word::Text>},
        {"DeleteEntites", "list text", Plain<KQWeb_DeleteEntites, word::List, word::Text>},
        {"Update3DViewData", "text", Plain<KQWeb_Update3DViewData, word::Text>},
        {"GetComponentsDataSize", "",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             if (!a.Finish()) {
                 return {};
             }
             int32_t size = 0;
             const Result result = R(KQWeb_GetComponentsDataSize(u, c, &size));
             AddOutput("size", &size, 1);
             return result;
         }},
        {"GetComponentsData", "room", IntoBuffer<KQWeb_GetComponentsData>},
        // Solids, extrusions and patterns.
        {"CreateSolidSphere", "point number",
         Plain<KQWeb_CreateSolidSphere, word::Point, word::Number>},
        {"CreateSolidBox", "point point point point",
         Plain<KQWeb_CreateSolidBox, word::Point, word::Point, word::Point, word::Point>},
        {"CreateSolidCylinder", "point point number number",
         Plain<KQWeb_CreateSolidCylinder, word::Point, word::Point, word::Number, word::Number>},
        {"BlendEdges", "text list number text",
         Plain<KQWeb_BlendEdges, word::Text, word::List, word::Number, word::Text>},
        {"ChamferEdges", "text list number number text",
         Plain<KQWeb_ChamferEdges, word::Text, word::List, word::Number, word::Number, word::Text>},
        {"BooleanBodies", "text list int text",
         Plain<KQWeb_BooleanBodies, word::Text, word::List, word::Int, word::Text>},
        {"Extrude", "text list point text",
         Plain<KQWeb_Extrude, word::Text, word::List, word::Point, word::Text>},
        {"Extrude2", "text list text number text",
         Plain<KQWeb_Extrude2, word::Text, word::List, word::Text, word::Number, word::Text>},
        {"Spin", "text list point point number text",
         Plain<KQWeb_Spin, word::Text, word::List, word::Point, word::Point, word::Number,
               word::Text>},
        {"Spin2", "text list text number text",
         Plain<KQWeb_Spin2, word::Text, word::List, word::Text, word::Number, word::Text>},
        {"LinearPattern", "text list point number int int text",
         Plain<KQWeb_LinearPattern, word::Text, word::List, word::Point, word::Number, word::Int,
               word::Int, word::Text>},
        {"LinearPattern2", "text list text number int int text",
         Plain<KQWeb_LinearPattern2, word::Text, word::List, word::Text, word::Number, word::Int,
               word::Int, word::Text>},
        {"CircularPattern", "text list point point number int int text",
         Plain<KQWeb_CircularPattern, word::Text, word::List, word::Point, word::Point,
               word::Number, word::Int, word::Int, word::Text>},
        {"CircularPattern2", "text list text number int int text",
         Plain<KQWeb_CircularPattern2, word::Text, word::List, word::Text, word::Number, word::Int,
               word::Int, word::Text>},
        {"Extrude3", "text list text pair(int) pair(number) pair(bool) pair(text) text",
         Plain<KQWeb_Extrude3, word::Text, word::List, word::Text, word::IntPair, word::NumberPair,
               word::BoolPair, word::TextPair, word::Text>},
        // 2D sketches: begin, inspect, end.
        {"BeginSketch2dOnRefPlane", "text",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const char* plane = a.Text();
             if (!a.Finish()) {
                 return {};
             }
             int64_t sketch = 0;
             const Result result = R(KQWeb_BeginSketch2dOnRefPlane(u, c, plane, &sketch));
             AddOutput("sketch", &sketch, 1);
             return result;
         }},
        {"BeginSketch2dOnPlanarFace", "text text",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const char* first = a.Text();
             const char* second = a.Text();
             if (!a.Finish()) {
                 return {};
             }
             int64_t sketch = 0;
             const Result result =
                 R(KQWeb_BeginSketch2dOnPlanarFace(u, c, first, second, &sketch));
             AddOutput("sketch", &sketch, 1);
             return result;
         }},
        {"BeginEditSketch", "text",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const char* text = a.Text();
             if (!a.Finish()) {
                 return {};
             }
             int32_t keyPoints = 0;
             double origin[3] = {};
             double normal[3] = {};
             const Result result =
                 R(KQWeb_BeginEditSketch(u, c, text, &keyPoints, origin, normal));
             AddOutput("keyPointCount", &keyPoints, 1);
             AddOutput("origin", origin, 3);
             AddOutput("normal", normal, 3);
             return result;
         }},
        {"GetSketchKeyPoints", "text room",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const char* text = a.Text();
             const int32_t room = a.Room();
             if (!a.Finish()) {
                 return {};
             }
             Buffer values(room);
             const Result result = R(KQWeb_GetSketchKeyPoints(u, c, text, room, values.data()));
             values.AddTo("values");
             return result;
         }},
        {"EndSketch", "int64 text", Plain<KQWeb_EndSketch, word::Int64, word::Text>},
        {"AbortSketch", "int64", Plain<KQWeb_AbortSketch, word::Int64>},
        {"SketchReverseConstructions", "list text",
         Plain<KQWeb_SketchReverseConstructions, word::List, word::Text>},
        {"SketchReverseFixed", "list text",
         Plain<KQWeb_SketchReverseFixed, word::List, word::Text>},
        // 2D sketch geometry.
        {"CreatePoint2d", "int64 point", Plain<KQWeb_CreatePoint2d, word::Int64, word::Point>},
        {"CreateLine2d", "int64 point point",
         Plain<KQWeb_CreateLine2d, word::Int64, word::Point, word::Point>},
        {"CreateCircle2dByCenterPoint", "int64 point number",
         Plain<KQWeb_CreateCircle2dByCenterPoint, word::Int64, word::Point, word::Number>},
        {"CreateArc2dByCenterPoint", "int64 point number number number bool",
         Plain<KQWeb_CreateArc2dByCenterPoint, word::Int64, word::Point, word::Number, word::Number,
               word::Number, word::Bool>},
        {"CreateArc2dByCenterPointEx", "int64 point point number bool",
         Plain<KQWeb_CreateArc2dByCenterPointEx, word::Int64, word::Point, word::Point,
               word::Number, word::Bool>},
        {"CreateArc2dBy3Points", "int64 point point point",
         Plain<KQWeb_CreateArc2dBy3Points, word::Int64, word::Point, word::Point, word::Point>},
        {"CreateEllipse2dByCenterPoint", "int64 point number number number",
         Plain<KQWeb_CreateEllipse2dByCenterPoint, word::Int64, word::Point, word::Number,
               word::Number, word::Number>},
        {"CreateEllipse2dByCenterPointEx", "int64 point point number",
         Plain<KQWeb_CreateEllipse2dByCenterPointEx, word::Int64, word::Point, word::Point,
               word::Number>},
        {"CreateRectangle2dBy2Points", "int64 point point",
         Plain<KQWeb_CreateRectangle2dBy2Points, word::Int64, word::Point, word::Point>},
        {"CreateRectangle2dBy3Points", "int64 point point point",
         Plain<KQWeb_CreateRectangle2dBy3Points, word::Int64, word::Point, word::Point,
               word::Point>},
        {"CreateBSpline2d", "int64 numbers(points) int bool",
         Plain<KQWeb_CreateBSpline2d, word::Int64, word::Counted<3>, word::Int, word::Bool>},
        {"EvaluateCurve2d", "int64 int64 number",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const int64_t sketch = a.Int64();
             const int64_t curve = a.Int64();
             const double t = a.Number();
             if (!a.Finish()) {
                 return {};
             }
             double position2d[2] = {};
             double position3d[3] = {};
             const Result result =
                 R(KQWeb_EvaluateCurve2d(u, c, sketch, curve, t, position2d, position3d));
             AddOutput("position2d", position2d, 2);
             AddOutput("position3d", position3d, 3);
             return result;
         }},
        {"TrimCurve2d", "int64 int64 point",
         Plain<KQWeb_TrimCurve2d, word::Int64, word::Int64, word::Point>},
        // Sketch constraints.
        {"CreateConstraint2d", "text text int text text",
         Plain<KQWeb_CreateConstraint2d, word::Text, word::Text, word::Int, word::Text,
               word::Text>},
        {"CreateConstraint2d_2", "list int text text",
         Plain<KQWeb_CreateConstraint2d_2, word::List, word::Int, word::Text, word::Text>},
        {"EditConstraint2d", "text number text",
         Plain<KQWeb_EditConstraint2d, word::Text, word::Number, word::Text>},
        {"ResolveSketchConstraint2ds", "text", Plain<KQWeb_ResolveSketchConstraint2ds, word::Text>},
        {"CreateConstraint3d", "list list(same count, or '') int text text",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const TextList first = a.List();
             const TextList second = a.List();
             const int32_t option = a.Int();
             const char* t1 = a.Text();
             const char* t2 = a.Text();
             CheckSecondList(a, first, second);
             if (!a.Finish()) {
                 return {};
             }
             std::vector<const char*> room;
             return R(KQWeb_CreateConstraint3d(u, c, first.count, first.texts,
                                               SecondList(first, second, room), option, t1, t2));
         }},
        {"EditConstraint3d", "text text text",
         Plain<KQWeb_EditConstraint3d, word::Text, word::Text, word::Text>},
        // 3D sketches.
        {"BeginSketch3d", "",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             if (!a.Finish()) {
                 return {};
             }
             int64_t sketch = 0;
             const Result result = R(KQWeb_BeginSketch3d(u, c, &sketch));
             AddOutput("sketch", &sketch, 1);
             return result;
         }},
        {"CreatePoint3d", "int64 point", Plain<KQWeb_CreatePoint3d, word::Int64, word::Point>},
        {"CreateLine3d", "int64 point point",
         Plain<KQWeb_CreateLine3d, word::Int64, word::Point, word::Point>},
        {"CreateCircle3dByCenterPoint", "int64 six point number",
         Plain<KQWeb_CreateCircle3dByCenterPoint, word::Int64, word::Six, word::Point,
               word::Number>},
        {"CreateArc3dByCenterPoint", "int64 six point number number number bool",
         Plain<KQWeb_CreateArc3dByCenterPoint, word::Int64, word::Six, word::Point, word::Number,
               word::Number, word::Number, word::Bool>},
        {"CreateArc3dByCenterPointEx", "int64 six point point number bool",
         Plain<KQWeb_CreateArc3dByCenterPointEx, word::Int64, word::Six, word::Point, word::Point,
               word::Number, word::Bool>},
        {"CreateArc3dBy3Points", "int64 six point point point",
         Plain<KQWeb_CreateArc3dBy3Points, word::Int64, word::Six, word::Point, word::Point,
               word::Point>},
        {"CreateEllipse3dByCenterPointEx", "int64 six point point number",
         Plain<KQWeb_CreateEllipse3dByCenterPointEx, word::Int64, word::Six, word::Point,
               word::Point, word::Number>},
        {"CreateRectangle3dBy3Points", "int64 point point point",
         Plain<KQWeb_CreateRectangle3dBy3Points, word::Int64, word::Point, word::Point,
               word::Point>},
        {"CreateBSpline3d", "int64 numbers(points) int bool",
         Plain<KQWeb_CreateBSpline3d, word::Int64, word::Counted<3>, word::Int, word::Bool>},
        {"EvaluateCurve3d", "int64 number",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const int64_t curve = a.Int64();
             const double t = a.Number();
             if (!a.Finish()) {
                 return {};
             }
             double position[3] = {};
             const Result result = R(KQWeb_EvaluateCurve3d(u, c, curve, t, position));
             AddOutput("position", position, 3);
             return result;
         }},
        {"TrimCurve3d", "int64 int64 point",
         Plain<KQWeb_TrimCurve3d, word::Int64, word::Int64, word::Point>},
        // Assembly, reference entities, simulation and the local tests.
        {"TestGetDoubleNumber", "",
         [](Arguments& a, int32_t, int32_t) -> Result {
             return a.Finish() ? R(KQWeb_TestGetDoubleNumber()) : Result();
         }},
        {"TestGetDoubleValues", "room",
         [](Arguments& a, int32_t, int32_t) -> Result {
             const int32_t room = a.Room();
             if (!a.Finish()) {
                 return {};
             }
             Buffer values(room);
             const Result result = R(KQWeb_TestGetDoubleValues(room, values.data()));
             values.AddTo("values");
             return result;
         }},
        {"CreateMateConnector", "list list(same count, or '') point text",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const TextList first = a.List();
             const TextList second = a.List();
             const double* point = a.Point();
             const char* text = a.Text();
             CheckSecondList(a, first, second);
             if (!a.Finish()) {
                 return {};
             }
             std::vector<const char*> room;
             return R(KQWeb_CreateMateConnector(u, c, first.count, first.texts,
                                                SecondList(first, second, room), point, text));
         }},
        {"DoSimulation", "numbers", Plain<KQWeb_DoSimulation, word::Counted<1>>},
        {"GetSimulationData", "room", IntoBuffer<KQWeb_GetSimulationData>},
        {"CreateSketchFromEntities", "list bool text",
         Plain<KQWeb_CreateSketchFromEntities, word::List, word::Bool, word::Text>},
        {"CreateRefEntity", "int list six text",
         Plain<KQWeb_CreateRefEntity, word::Int, word::List, word::Six, word::Text>},
        // Sweep, loft and other features.
        {"Sweep", "text list list text",
         Plain<KQWeb_Sweep, word::Text, word::List, word::List, word::Text>},
        {"Hollow", "text list number text",
         Plain<KQWeb_Hollow, word::Text, word::List, word::Number, word::Text>},
        {"MirrorEntities", "list text text",
         Plain<KQWeb_MirrorEntities, word::List, word::Text, word::Text>},
        {"CreateHelix", "text list text bool numbers text",
         Plain<KQWeb_CreateHelix, word::Text, word::List, word::Text, word::Bool, word::Counted<1>,
               word::Text>},
        {"Loft", "list numbers(3 per text of the list) list text",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const TextList l1 = a.List();
             int32_t entries = 0;
             const double* values = a.Numbers(0, 3, &entries);
             const TextList l2 = a.List();
             const char* last = a.Text();
             a.Require(entries == l1.count, "the numbers must hold three per text of the first list");
             if (!a.Finish()) {
                 return {};
             }
             return R(KQWeb_Loft(u, c, l1.count, l1.texts, values, l2.count, l2.texts, last));
         }},
        {"Route", "point list numbers(1 per text of the list) list text",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const double* point = a.Point();
             const TextList l1 = a.List();
             int32_t entries = 0;
             const double* values = a.Numbers(0, 1, &entries);
             const TextList l2 = a.List();
             const char* last = a.Text();
             a.Require(entries == l1.count, "the numbers must hold one per text of the first list");
             if (!a.Finish()) {
                 return {};
             }
             return R(KQWeb_Route(u, c, point, l1.count, l1.texts, values, l2.count, l2.texts,
                                  last));
         }},
        {"ApplyFeature", "int text",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const int32_t value = a.Int();
             const char* text = a.Text();
             if (!a.Finish()) {
                 return {};
             }
             int32_t feature = 0;
             const Result result = R(KQWeb_ApplyFeature(u, c, value, &feature, text));
             AddOutput("featureNumber", &feature, 1);
             return result;
         }},
        {"Taper", "text text text list number list number text",
         Plain<KQWeb_Taper, word::Text, word::Text, word::Text, word::List, word::Number,
               word::List, word::Number, word::Text>},
    };
    return operations;
}

// The operation named `name`, with or without its "KQWeb_" prefix; null when none is.
inline const Operation* FindOperation(const std::string& name) {
    const std::string bare = name.rfind("KQWeb_", 0) == 0 ? name.substr(6) : name;
    for (const Operation& operation : Operations()) {
        if (bare == operation.name) {
            return &operation;
        }
    }
    return nullptr;
}

} // namespace kqwebtool
