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
// Outputs need no word: the tool gives every output room of its own and prints it.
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
    explicit Arguments(std::vector<std::string> words) : words_(std::move(words)) {}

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
    const double* Numbers(size_t count, size_t multiple, int32_t* read = nullptr) {
        const std::string* word = Next("numbers");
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
    const double* Point() { return Numbers(3, 0); }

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

    // True when every word was read as its kind and none is left over.
    bool Finish() {
        if (ok_ && next_ != words_.size()) {
            Fail("too many arguments");
        }
        return ok_;
    }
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

// --- Printing the outputs ---

inline void PrintValues(const char* name, const int32_t* values, size_t count) {
    std::printf("  %s:", name);
    for (size_t i = 0; i < count; ++i) {
        std::printf(" %" PRId32, values[i]);
    }
    std::printf("\n");
}
inline void PrintValues(const char* name, const int64_t* values, size_t count) {
    std::printf("  %s:", name);
    for (size_t i = 0; i < count; ++i) {
        std::printf(" %" PRId64, values[i]);
    }
    std::printf("\n");
}
inline void PrintValues(const char* name, const double* values, size_t count) {
    std::printf("  %s:", name);
    for (size_t i = 0; i < count; ++i) {
        std::printf(" %.17g", values[i]);
    }
    std::printf("\n");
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

// A buffer of `room` doubles for the element outputs, printed after the call.
struct Buffer {
    explicit Buffer(int32_t room) : values(static_cast<size_t>(room > 0 ? room : 0)) {}
    double* data() { return values.empty() ? nullptr : values.data(); }
    void Print(const char* name) const { PrintValues(name, values.data(), values.size()); }
    std::vector<double> values;
};

// The second of two lists that travel with one count (the first list's) goes to `texts`:
// the list itself when it has that count; for the empty list, that many empty texts held
// in `room`. A list of another count would be read beyond its end: false, and a message.
inline bool SecondList(const TextList& first, const TextList& second,
                       std::vector<const char*>& room, const char**& texts) {
    if (second.count == first.count) {
        texts = second.texts;
        return true;
    }
    if (second.count == 0) {
        room.assign(static_cast<size_t>(first.count), "");
        texts = room.data();
        return true;
    }
    std::printf("the second list must have as many texts as the first, or none\n");
    return false;
}

// --- The operations ---

using Result = std::optional<int64_t>; // none: the arguments were not usable

template <typename T> Result R(T value) {
    return static_cast<int64_t>(value);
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
        {"StartModeler", "int",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const int32_t third = a.Int();
             return a.Finish() ? R(KQWeb_StartModeler(u, c, third)) : Result();
         }},
        {"StopModeler", "int",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const int32_t third = a.Int();
             return a.Finish() ? R(KQWeb_StopModeler(u, c, third)) : Result();
         }},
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
             PrintValues("twoValues", two, 2);
             return result;
         }},
        {"OpenFile", "text text text",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const char* first = a.Text();
             const char* second = a.Text();
             const char* third = a.Text();
             return a.Finish() ? R(KQWeb_OpenFile(u, c, first, second, third)) : Result();
         }},
        {"SaveFile", "text",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const char* text = a.Text();
             return a.Finish() ? R(KQWeb_SaveFile(u, c, text)) : Result();
         }},
        {"SaveFileWithModel", "text int",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const char* text = a.Text();
             const int32_t value = a.Int();
             return a.Finish() ? R(KQWeb_SaveFileWithModel(u, c, text, value)) : Result();
         }},
        {"MakeNewDocument", "int text",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const int32_t value = a.Int();
             const char* text = a.Text();
             if (!a.Finish()) {
                 return {};
             }
             KQWebWideChar name[KQWEB_DOCUMENT_NAME_UNITS] = {};
             const Result result = R(KQWeb_MakeNewDocument(u, c, value, name, text));
             std::printf("  documentName: %s\n", Utf8(name).c_str());
             return result;
         }},
        {"InsertComponent", "text text matrix text",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const char* first = a.Text();
             const char* second = a.Text();
             const double* matrix = a.Numbers(16, 0);
             const char* last = a.Text();
             return a.Finish() ? R(KQWeb_InsertComponent(u, c, first, second, matrix, last))
                               : Result();
         }},
        {"InsertComponent2", "text text text text",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const char* first = a.Text();
             const char* second = a.Text();
             const char* third = a.Text();
             const char* last = a.Text();
             return a.Finish() ? R(KQWeb_InsertComponent2(u, c, first, second, third, last))
                               : Result();
         }},
        {"TransformComponent", "list matrix bool",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const TextList list = a.List();
             const double* matrix = a.Numbers(16, 0);
             const bool flag = a.Bool();
             return a.Finish()
                        ? R(KQWeb_TransformComponent(u, c, list.count, list.texts, matrix, flag))
                        : Result();
         }},
        {"TransformComponent2", "list text bool",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const TextList list = a.List();
             const char* text = a.Text();
             const bool flag = a.Bool();
             return a.Finish()
                        ? R(KQWeb_TransformComponent2(u, c, list.count, list.texts, text, flag))
                        : Result();
         }},
        {"DeleteComponent", "list text",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const TextList list = a.List();
             const char* text = a.Text();
             return a.Finish() ? R(KQWeb_DeleteComponent(u, c, list.count, list.texts, text))
                               : Result();
         }},
        {"SetDocumentLengthUnit", "text",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const char* text = a.Text();
             return a.Finish() ? R(KQWeb_SetDocumentLengthUnit(u, c, text)) : Result();
         }},
        {"DeleteEntites", "list text",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const TextList list = a.List();
             const char* text = a.Text();
             return a.Finish() ? R(KQWeb_DeleteEntites(u, c, list.count, list.texts, text))
                               : Result();
         }},
        {"Update3DViewData", "text",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const char* text = a.Text();
             return a.Finish() ? R(KQWeb_Update3DViewData(u, c, text)) : Result();
         }},
        {"GetComponentsDataSize", "",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             if (!a.Finish()) {
                 return {};
             }
             int32_t size = 0;
             const Result result = R(KQWeb_GetComponentsDataSize(u, c, &size));
             PrintValues("size", &size, 1);
             return result;
         }},
        {"GetComponentsData", "room",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const int32_t room = a.Room();
             if (!a.Finish()) {
                 return {};
             }
             Buffer buffer(room);
             const Result result = R(KQWeb_GetComponentsData(u, c, room, buffer.data()));
             buffer.Print("buffer");
             return result;
         }},
        // Solids, extrusions and patterns.
        {"CreateSolidSphere", "point number",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const double* point = a.Point();
             const double value = a.Number();
             return a.Finish() ? R(KQWeb_CreateSolidSphere(u, c, point, value)) : Result();
         }},
        {"CreateSolidBox", "point point point point",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const double* p1 = a.Point();
             const double* p2 = a.Point();
             const double* p3 = a.Point();
             const double* p4 = a.Point();
             return a.Finish() ? R(KQWeb_CreateSolidBox(u, c, p1, p2, p3, p4)) : Result();
         }},
        {"CreateSolidCylinder", "point point number number",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const double* p1 = a.Point();
             const double* p2 = a.Point();
             const double v1 = a.Number();
             const double v2 = a.Number();
             return a.Finish() ? R(KQWeb_CreateSolidCylinder(u, c, p1, p2, v1, v2)) : Result();
         }},
        {"BlendEdges", "text list number text",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const char* first = a.Text();
             const TextList list = a.List();
             const double value = a.Number();
             const char* last = a.Text();
             return a.Finish()
                        ? R(KQWeb_BlendEdges(u, c, first, list.count, list.texts, value, last))
                        : Result();
         }},
        {"ChamferEdges", "text list number number text",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const char* first = a.Text();
             const TextList list = a.List();
             const double v1 = a.Number();
             const double v2 = a.Number();
             const char* last = a.Text();
             return a.Finish() ? R(KQWeb_ChamferEdges(u, c, first, list.count, list.texts, v1,
                                                      v2, last))
                               : Result();
         }},
        {"BooleanBodies", "text list int text",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const char* first = a.Text();
             const TextList list = a.List();
             const int32_t value = a.Int();
             const char* last = a.Text();
             return a.Finish() ? R(KQWeb_BooleanBodies(u, c, first, list.count, list.texts,
                                                       value, last))
                               : Result();
         }},
        {"Extrude", "text list point text",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const char* first = a.Text();
             const TextList list = a.List();
             const double* point = a.Point();
             const char* last = a.Text();
             return a.Finish()
                        ? R(KQWeb_Extrude(u, c, first, list.count, list.texts, point, last))
                        : Result();
         }},
        {"Extrude2", "text list text number text",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const char* first = a.Text();
             const TextList list = a.List();
             const char* second = a.Text();
             const double value = a.Number();
             const char* last = a.Text();
             return a.Finish() ? R(KQWeb_Extrude2(u, c, first, list.count, list.texts, second,
                                                  value, last))
                               : Result();
         }},
        {"Spin", "text list point point number text",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const char* first = a.Text();
             const TextList list = a.List();
             const double* p1 = a.Point();
             const double* p2 = a.Point();
             const double value = a.Number();
             const char* last = a.Text();
             return a.Finish() ? R(KQWeb_Spin(u, c, first, list.count, list.texts, p1, p2, value,
                                              last))
                               : Result();
         }},
        {"Spin2", "text list text number text",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const char* first = a.Text();
             const TextList list = a.List();
             const char* second = a.Text();
             const double value = a.Number();
             const char* last = a.Text();
             return a.Finish() ? R(KQWeb_Spin2(u, c, first, list.count, list.texts, second,
                                               value, last))
                               : Result();
         }},
        {"LinearPattern", "text list point number int int text",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const char* first = a.Text();
             const TextList list = a.List();
             const double* point = a.Point();
             const double value = a.Number();
             const int32_t i1 = a.Int();
             const int32_t i2 = a.Int();
             const char* last = a.Text();
             return a.Finish() ? R(KQWeb_LinearPattern(u, c, first, list.count, list.texts,
                                                       point, value, i1, i2, last))
                               : Result();
         }},
        {"LinearPattern2", "text list text number int int text",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const char* first = a.Text();
             const TextList list = a.List();
             const char* second = a.Text();
             const double value = a.Number();
             const int32_t i1 = a.Int();
             const int32_t i2 = a.Int();
             const char* last = a.Text();
             return a.Finish() ? R(KQWeb_LinearPattern2(u, c, first, list.count, list.texts,
                                                        second, value, i1, i2, last))
                               : Result();
         }},
        {"CircularPattern", "text list point point number int int text",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const char* first = a.Text();
             const TextList list = a.List();
             const double* p1 = a.Point();
             const double* p2 = a.Point();
             const double value = a.Number();
             const int32_t i1 = a.Int();
             const int32_t i2 = a.Int();
             const char* last = a.Text();
             return a.Finish() ? R(KQWeb_CircularPattern(u, c, first, list.count, list.texts,
                                                         p1, p2, value, i1, i2, last))
                               : Result();
         }},
        {"CircularPattern2", "text list text number int int text",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const char* first = a.Text();
             const TextList list = a.List();
             const char* second = a.Text();
             const double value = a.Number();
             const int32_t i1 = a.Int();
             const int32_t i2 = a.Int();
             const char* last = a.Text();
             return a.Finish() ? R(KQWeb_CircularPattern2(u, c, first, list.count, list.texts,
                                                          second, value, i1, i2, last))
                               : Result();
         }},
        {"Extrude3", "text list text pair(int) pair(number) pair(bool) pair(text) text",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const char* first = a.Text();
             const TextList list = a.List();
             const char* second = a.Text();
             const int32_t* ints = a.IntPair();
             const double* values = a.Numbers(2, 0);
             const bool* flags = a.BoolPair();
             const char** texts = a.Texts(2);
             const char* last = a.Text();
             return a.Finish() ? R(KQWeb_Extrude3(u, c, first, list.count, list.texts, second,
                                                  ints, values, flags, texts, last))
                               : Result();
         }},
        // 2D sketches: begin, inspect, end.
        {"BeginSketch2dOnRefPlane", "text",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const char* plane = a.Text();
             if (!a.Finish()) {
                 return {};
             }
             int64_t sketch = 0;
             const Result result = R(KQWeb_BeginSketch2dOnRefPlane(u, c, plane, &sketch));
             PrintValues("sketch", &sketch, 1);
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
             PrintValues("sketch", &sketch, 1);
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
             PrintValues("keyPointCount", &keyPoints, 1);
             PrintValues("origin", origin, 3);
             PrintValues("normal", normal, 3);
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
             values.Print("values");
             return result;
         }},
        {"EndSketch", "int64 text",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const int64_t sketch = a.Int64();
             const char* text = a.Text();
             return a.Finish() ? R(KQWeb_EndSketch(u, c, sketch, text)) : Result();
         }},
        {"AbortSketch", "int64",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const int64_t sketch = a.Int64();
             return a.Finish() ? R(KQWeb_AbortSketch(u, c, sketch)) : Result();
         }},
        {"SketchReverseConstructions", "list text",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const TextList list = a.List();
             const char* text = a.Text();
             return a.Finish() ? R(KQWeb_SketchReverseConstructions(u, c, list.count,
                                                                    list.texts, text))
                               : Result();
         }},
        {"SketchReverseFixed", "list text",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const TextList list = a.List();
             const char* text = a.Text();
             return a.Finish() ? R(KQWeb_SketchReverseFixed(u, c, list.count, list.texts, text))
                               : Result();
         }},
        // 2D sketch geometry.
        {"CreatePoint2d", "int64 point",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const int64_t sketch = a.Int64();
             const double* point = a.Point();
             return a.Finish() ? R(KQWeb_CreatePoint2d(u, c, sketch, point)) : Result();
         }},
        {"CreateLine2d", "int64 point point",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const int64_t sketch = a.Int64();
             const double* p1 = a.Point();
             const double* p2 = a.Point();
             return a.Finish() ? R(KQWeb_CreateLine2d(u, c, sketch, p1, p2)) : Result();
         }},
        {"CreateCircle2dByCenterPoint", "int64 point number",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const int64_t sketch = a.Int64();
             const double* center = a.Point();
             const double value = a.Number();
             return a.Finish() ? R(KQWeb_CreateCircle2dByCenterPoint(u, c, sketch, center, value))
                               : Result();
         }},
        {"CreateArc2dByCenterPoint", "int64 point number number number bool",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const int64_t sketch = a.Int64();
             const double* center = a.Point();
             const double x = a.Number();
             const double y = a.Number();
             const double z = a.Number();
             const bool flag = a.Bool();
             return a.Finish()
                        ? R(KQWeb_CreateArc2dByCenterPoint(u, c, sketch, center, x, y, z, flag))
                        : Result();
         }},
        {"CreateArc2dByCenterPointEx", "int64 point point number bool",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const int64_t sketch = a.Int64();
             const double* center = a.Point();
             const double* point = a.Point();
             const double value = a.Number();
             const bool flag = a.Bool();
             return a.Finish() ? R(KQWeb_CreateArc2dByCenterPointEx(u, c, sketch, center, point,
                                                                    value, flag))
                               : Result();
         }},
        {"CreateArc2dBy3Points", "int64 point point point",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const int64_t sketch = a.Int64();
             const double* p1 = a.Point();
             const double* p2 = a.Point();
             const double* p3 = a.Point();
             return a.Finish() ? R(KQWeb_CreateArc2dBy3Points(u, c, sketch, p1, p2, p3))
                               : Result();
         }},
        {"CreateEllipse2dByCenterPoint", "int64 point number number number",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const int64_t sketch = a.Int64();
             const double* center = a.Point();
             const double x = a.Number();
             const double y = a.Number();
             const double z = a.Number();
             return a.Finish()
                        ? R(KQWeb_CreateEllipse2dByCenterPoint(u, c, sketch, center, x, y, z))
                        : Result();
         }},
        {"CreateEllipse2dByCenterPointEx", "int64 point point number",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const int64_t sketch = a.Int64();
             const double* center = a.Point();
             const double* point = a.Point();
             const double value = a.Number();
             return a.Finish() ? R(KQWeb_CreateEllipse2dByCenterPointEx(u, c, sketch, center,
                                                                        point, value))
                               : Result();
         }},
        {"CreateRectangle2dBy2Points", "int64 point point",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const int64_t sketch = a.Int64();
             const double* p1 = a.Point();
             const double* p2 = a.Point();
             return a.Finish() ? R(KQWeb_CreateRectangle2dBy2Points(u, c, sketch, p1, p2))
                               : Result();
         }},
        {"CreateRectangle2dBy3Points", "int64 point point point",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const int64_t sketch = a.Int64();
             const double* p1 = a.Point();
             const double* p2 = a.Point();
             const double* p3 = a.Point();
             return a.Finish() ? R(KQWeb_CreateRectangle2dBy3Points(u, c, sketch, p1, p2, p3))
                               : Result();
         }},
        {"CreateBSpline2d", "int64 numbers(points) int bool",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const int64_t sketch = a.Int64();
             int32_t count = 0;
             const double* points = a.Numbers(0, 3, &count);
             const int32_t option = a.Int();
             const bool flag = a.Bool();
             return a.Finish()
                        ? R(KQWeb_CreateBSpline2d(u, c, sketch, count, points, option, flag))
                        : Result();
         }},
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
             PrintValues("position2d", position2d, 2);
             PrintValues("position3d", position3d, 3);
             return result;
         }},
        {"TrimCurve2d", "int64 int64 point",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const int64_t sketch = a.Int64();
             const int64_t curve = a.Int64();
             const double* point = a.Point();
             return a.Finish() ? R(KQWeb_TrimCurve2d(u, c, sketch, curve, point)) : Result();
         }},
        // Sketch constraints.
        {"CreateConstraint2d", "text text int text text",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const char* first = a.Text();
             const char* second = a.Text();
             const int32_t option = a.Int();
             const char* third = a.Text();
             const char* fourth = a.Text();
             return a.Finish()
                        ? R(KQWeb_CreateConstraint2d(u, c, first, second, option, third, fourth))
                        : Result();
         }},
        {"CreateConstraint2d_2", "list int text text",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const TextList list = a.List();
             const int32_t option = a.Int();
             const char* first = a.Text();
             const char* second = a.Text();
             return a.Finish() ? R(KQWeb_CreateConstraint2d_2(u, c, list.count, list.texts,
                                                              option, first, second))
                               : Result();
         }},
        {"EditConstraint2d", "text number text",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const char* first = a.Text();
             const double value = a.Number();
             const char* second = a.Text();
             return a.Finish() ? R(KQWeb_EditConstraint2d(u, c, first, value, second)) : Result();
         }},
        {"ResolveSketchConstraint2ds", "text",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const char* text = a.Text();
             return a.Finish() ? R(KQWeb_ResolveSketchConstraint2ds(u, c, text)) : Result();
         }},
        {"CreateConstraint3d", "list list(same count, or '') int text text",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const TextList first = a.List();
             const TextList second = a.List();
             const int32_t option = a.Int();
             const char* t1 = a.Text();
             const char* t2 = a.Text();
             std::vector<const char*> room;
             const char** seconds = nullptr;
             return a.Finish() && SecondList(first, second, room, seconds)
                        ? R(KQWeb_CreateConstraint3d(u, c, first.count, first.texts, seconds,
                                                     option, t1, t2))
                        : Result();
         }},
        {"EditConstraint3d", "text text text",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const char* first = a.Text();
             const char* second = a.Text();
             const char* third = a.Text();
             return a.Finish() ? R(KQWeb_EditConstraint3d(u, c, first, second, third)) : Result();
         }},
        // 3D sketches.
        {"BeginSketch3d", "",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             if (!a.Finish()) {
                 return {};
             }
             int64_t sketch = 0;
             const Result result = R(KQWeb_BeginSketch3d(u, c, &sketch));
             PrintValues("sketch", &sketch, 1);
             return result;
         }},
        {"CreatePoint3d", "int64 point",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const int64_t sketch = a.Int64();
             const double* point = a.Point();
             return a.Finish() ? R(KQWeb_CreatePoint3d(u, c, sketch, point)) : Result();
         }},
        {"CreateLine3d", "int64 point point",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const int64_t sketch = a.Int64();
             const double* p1 = a.Point();
             const double* p2 = a.Point();
             return a.Finish() ? R(KQWeb_CreateLine3d(u, c, sketch, p1, p2)) : Result();
         }},
        {"CreateCircle3dByCenterPoint", "int64 six point number",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const int64_t sketch = a.Int64();
             const double* six = a.Numbers(6, 0);
             const double* center = a.Point();
             const double value = a.Number();
             return a.Finish()
                        ? R(KQWeb_CreateCircle3dByCenterPoint(u, c, sketch, six, center, value))
                        : Result();
         }},
        {"CreateArc3dByCenterPoint", "int64 six point number number number bool",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const int64_t sketch = a.Int64();
             const double* six = a.Numbers(6, 0);
             const double* center = a.Point();
             const double x = a.Number();
             const double y = a.Number();
             const double z = a.Number();
             const bool flag = a.Bool();
             return a.Finish() ? R(KQWeb_CreateArc3dByCenterPoint(u, c, sketch, six, center, x, y,
                                                                  z, flag))
                               : Result();
         }},
        {"CreateArc3dByCenterPointEx", "int64 six point point number bool",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const int64_t sketch = a.Int64();
             const double* six = a.Numbers(6, 0);
             const double* center = a.Point();
             const double* point = a.Point();
             const double value = a.Number();
             const bool flag = a.Bool();
             return a.Finish() ? R(KQWeb_CreateArc3dByCenterPointEx(u, c, sketch, six, center,
                                                                    point, value, flag))
                               : Result();
         }},
        {"CreateArc3dBy3Points", "int64 six point point point",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const int64_t sketch = a.Int64();
             const double* six = a.Numbers(6, 0);
             const double* p1 = a.Point();
             const double* p2 = a.Point();
             const double* p3 = a.Point();
             return a.Finish() ? R(KQWeb_CreateArc3dBy3Points(u, c, sketch, six, p1, p2, p3))
                               : Result();
         }},
        {"CreateEllipse3dByCenterPointEx", "int64 six point point number",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const int64_t sketch = a.Int64();
             const double* six = a.Numbers(6, 0);
             const double* center = a.Point();
             const double* point = a.Point();
             const double value = a.Number();
             return a.Finish() ? R(KQWeb_CreateEllipse3dByCenterPointEx(u, c, sketch, six, center,
                                                                        point, value))
                               : Result();
         }},
        {"CreateRectangle3dBy3Points", "int64 point point point",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const int64_t sketch = a.Int64();
             const double* p1 = a.Point();
             const double* p2 = a.Point();
             const double* p3 = a.Point();
             return a.Finish() ? R(KQWeb_CreateRectangle3dBy3Points(u, c, sketch, p1, p2, p3))
                               : Result();
         }},
        {"CreateBSpline3d", "int64 numbers(points) int bool",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const int64_t sketch = a.Int64();
             int32_t count = 0;
             const double* points = a.Numbers(0, 3, &count);
             const int32_t option = a.Int();
             const bool flag = a.Bool();
             return a.Finish()
                        ? R(KQWeb_CreateBSpline3d(u, c, sketch, count, points, option, flag))
                        : Result();
         }},
        {"EvaluateCurve3d", "int64 number",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const int64_t curve = a.Int64();
             const double t = a.Number();
             if (!a.Finish()) {
                 return {};
             }
             double position[3] = {};
             const Result result = R(KQWeb_EvaluateCurve3d(u, c, curve, t, position));
             PrintValues("position", position, 3);
             return result;
         }},
        {"TrimCurve3d", "int64 int64 point",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const int64_t sketch = a.Int64();
             const int64_t curve = a.Int64();
             const double* point = a.Point();
             return a.Finish() ? R(KQWeb_TrimCurve3d(u, c, sketch, curve, point)) : Result();
         }},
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
             values.Print("values");
             return result;
         }},
        {"CreateMateConnector", "list list(same count, or '') point text",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const TextList first = a.List();
             const TextList second = a.List();
             const double* point = a.Point();
             const char* text = a.Text();
             std::vector<const char*> room;
             const char** seconds = nullptr;
             return a.Finish() && SecondList(first, second, room, seconds)
                        ? R(KQWeb_CreateMateConnector(u, c, first.count, first.texts, seconds,
                                                      point, text))
                        : Result();
         }},
        {"DoSimulation", "numbers",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             int32_t count = 0;
             const double* elements = a.Numbers(0, 1, &count);
             return a.Finish() ? R(KQWeb_DoSimulation(u, c, count, elements)) : Result();
         }},
        {"GetSimulationData", "room",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const int32_t room = a.Room();
             if (!a.Finish()) {
                 return {};
             }
             Buffer buffer(room);
             const Result result = R(KQWeb_GetSimulationData(u, c, room, buffer.data()));
             buffer.Print("buffer");
             return result;
         }},
        {"CreateSketchFromEntities", "list bool text",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const TextList list = a.List();
             const bool flag = a.Bool();
             const char* text = a.Text();
             return a.Finish() ? R(KQWeb_CreateSketchFromEntities(u, c, list.count, list.texts,
                                                                  flag, text))
                               : Result();
         }},
        {"CreateRefEntity", "int list six text",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const int32_t option = a.Int();
             const TextList list = a.List();
             const double* six = a.Numbers(6, 0);
             const char* text = a.Text();
             return a.Finish() ? R(KQWeb_CreateRefEntity(u, c, option, list.count, list.texts,
                                                         six, text))
                               : Result();
         }},
        // Sweep, loft and other features.
        {"Sweep", "text list list text",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const char* first = a.Text();
             const TextList l1 = a.List();
             const TextList l2 = a.List();
             const char* last = a.Text();
             return a.Finish() ? R(KQWeb_Sweep(u, c, first, l1.count, l1.texts, l2.count,
                                               l2.texts, last))
                               : Result();
         }},
        {"Hollow", "text list number text",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const char* first = a.Text();
             const TextList list = a.List();
             const double value = a.Number();
             const char* last = a.Text();
             return a.Finish()
                        ? R(KQWeb_Hollow(u, c, first, list.count, list.texts, value, last))
                        : Result();
         }},
        {"MirrorEntities", "list text text",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const TextList list = a.List();
             const char* first = a.Text();
             const char* last = a.Text();
             return a.Finish()
                        ? R(KQWeb_MirrorEntities(u, c, list.count, list.texts, first, last))
                        : Result();
         }},
        {"CreateHelix", "text list text bool numbers text",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const char* first = a.Text();
             const TextList list = a.List();
             const char* second = a.Text();
             const bool flag = a.Bool();
             int32_t count = 0;
             const double* values = a.Numbers(0, 1, &count);
             const char* last = a.Text();
             return a.Finish() ? R(KQWeb_CreateHelix(u, c, first, list.count, list.texts, second,
                                                     flag, count, values, last))
                               : Result();
         }},
        {"Loft", "list numbers(3 per text of the list) list text",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const TextList l1 = a.List();
             int32_t entries = 0;
             const double* values = a.Numbers(0, 3, &entries);
             const TextList l2 = a.List();
             const char* last = a.Text();
             if (!a.Finish()) {
                 return {};
             }
             if (entries != l1.count) {
                 std::printf("the numbers must hold three per text of the first list\n");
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
             if (!a.Finish()) {
                 return {};
             }
             if (entries != l1.count) {
                 std::printf("the numbers must hold one per text of the first list\n");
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
             PrintValues("featureNumber", &feature, 1);
             return result;
         }},
        {"Taper", "text text text list number list number text",
         [](Arguments& a, int32_t u, int32_t c) -> Result {
             const char* t1 = a.Text();
             const char* t2 = a.Text();
             const char* t3 = a.Text();
             const TextList l1 = a.List();
             const double v1 = a.Number();
             const TextList l2 = a.List();
             const double v2 = a.Number();
             const char* last = a.Text();
             return a.Finish() ? R(KQWeb_Taper(u, c, t1, t2, t3, l1.count, l1.texts, v1, l2.count,
                                               l2.texts, v2, last))
                               : Result();
         }},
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
