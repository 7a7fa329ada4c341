// kqweb: a command-line host of KQWebKernelServer. It uses the library the way a website
// back end does: it links the shared library, includes only the flat C header and calls
// the KQWeb_ functions from its own thread. `kqweb session` runs one user's modeling
// session that touches every group of operations once (modeler, document, solid, 2D
// sketch with geometry and a constraint, 3D sketch, reference entity, feature) and prints
// every call with its result and the time it took, then where the library and the kernel
// client log. `kqweb call` makes any single call from its name and argument words and
// prints the return value and the outputs; `kqweb script` makes one such call per line of
// its input against one kernel client; `kqweb list` lists the operations.
//
// Results go to the standard output, errors to the standard error, one line each. Exit
// codes: 0 success, 1 a call reported failure (its export returned false or 0), 2 the
// command line or a script line was not usable; the words of every call are checked
// before any call is made, so a usage error never starts a kernel client.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "KQWebCommandLine.h"
#include "KQWebKernelServer/KQWebKernelServer.h"
#include "KQWebTerminal.h"

#ifndef KQWEB_VERSION
#define KQWEB_VERSION "unknown"
#endif

namespace {

namespace fs = std::filesystem;

struct Options {
    int32_t userId = 1;
    int32_t channel = 0;
    bool json = false; // kqweb call: one JSON object instead of lines
};

// Exit codes.
constexpr int kSucceeded = 0;
constexpr int kCallFailed = 1;
constexpr int kUsageError = 2;

// One line on the standard error naming what was wrong; answers the usage error's code.
int UsageError(const std::string& what, const char* hint = "kqweb --help shows the usage") {
    std::fprintf(stderr, "kqweb: %s (%s)\n", what.c_str(), hint);
    return kUsageError;
}

void PrintUsage() {
    std::printf("usage: kqweb --help | --version\n"
                "usage: kqweb session [--user N] [--channel N]\n"
                "  Runs one user's modeling session through KQWebKernelServer: starts the\n"
                "  modeler, makes a document, a box, a 2D sketch with a rectangle, a line\n"
                "  and a constraint, an extrusion of it, a 3D sketch with a line that it\n"
                "  evaluates, a reference plane and a hollow, then stops the modeler.\n"
                "  A channel of 0 (the default) means the user's own channel.\n"
                "usage: kqweb call [--user N] [--channel N] [--json] <Operation> [words...]\n"
                "  Makes one KQWeb_ call and prints its return value and outputs; with\n"
                "  --json as one JSON object {\"operation\", \"user\", \"channel\",\n"
                "  \"result\", \"outputs\"}.\n"
                "  Words: text (@null for null, '' for empty); list (texts separated by\n"
                "  commas, '' for none); int, int64, number; bool (true/false); point\n"
                "  (x,y,z); six, matrix (6 or 16 numbers); pair (two values); numbers\n"
                "  (separated by commas); room (elements the output buffer holds).\n"
                "  Each call runs in a process of its own, against a kernel client of its\n"
                "  own: the library closes its clients when the program ends.\n"
                "usage: kqweb script [--user N] [--channel N] < lines\n"
                "  One call per line (<Operation> [argument words...]), all against the\n"
                "  same kernel client; lines starting with # are skipped. Every line is\n"
                "  checked before the first call; on a terminal a progress line shows.\n"
                "usage: kqweb list\n"
                "  Lists every operation with its argument words.\n"
                "Exit codes: 0 success, 1 a call reported failure, 2 a usage error.\n");
}

bool ParseNumber(const char* text, int32_t& value) {
    char* end = nullptr;
    long parsed = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || parsed < INT32_MIN || parsed > INT32_MAX) {
        return false;
    }
    value = static_cast<int32_t>(parsed);
    return true;
}

// Reads the options from argv[first] on. With `operands` the first word that is no option
// ends them and `operands` answers where it is; without, every word must be an option.
// Answers an empty text, or what was wrong.
std::string ParseOptions(int argc, char** argv, Options& options, int first, int* operands,
                         bool allowJson) {
    for (int i = first; i < argc; ++i) {
        const std::string word = argv[i];
        if (operands != nullptr && word.rfind("--", 0) != 0) {
            *operands = i;
            return std::string();
        }
        if (allowJson && word == "--json") {
            options.json = true;
            continue;
        }
        int32_t* target = nullptr;
        if (word == "--user") {
            target = &options.userId;
        } else if (word == "--channel") {
            target = &options.channel;
        } else if (operands == nullptr && word.rfind("--", 0) != 0) {
            return "unexpected word '" + word + "'";
        } else {
            return "unknown option '" + word + "'";
        }
        if (i + 1 >= argc) {
            return word + " needs a number";
        }
        if (!ParseNumber(argv[i + 1], *target)) {
            return word + " needs a 32-bit integer, not '" + argv[i + 1] + "'";
        }
        ++i;
    }
    if (operands != nullptr) {
        *operands = argc;
    }
    return std::string();
}

// Times one call and prints it with its result.
template <typename Call> auto Timed(const char* what, Call&& call) {
    auto start = std::chrono::steady_clock::now();
    auto result = call();
    double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("  %-60s -> %-8" PRId64 " %9.1f ms\n", what, static_cast<int64_t>(result), ms);
    std::fflush(stdout);
    return result;
}

// The folder of the loaded library, whose logs folder holds the logs: on Linux the folder
// of the mapped library file (the installed tool finds the library in another folder than
// its own), elsewhere the folder of this program, where Windows finds the DLL.
fs::path LibraryDirectory(const char* argv0) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const size_t path = line.find('/');
        if (path != std::string::npos &&
            line.find("/libKQWebKernelServer.so", path) != std::string::npos) {
            return fs::path(line.substr(path)).parent_path();
        }
    }
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error) {
        self = fs::absolute(argv0, error);
    }
    return self.parent_path();
}

// Prints the newest log files whose names start with `prefix`.
void PrintLogs(const fs::path& folder, const std::string& prefix, const char* label) {
    std::vector<fs::directory_entry> logs;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.is_regular_file(error) &&
            entry.path().filename().string().rfind(prefix, 0) == 0) {
            logs.push_back(entry);
        }
    }
    std::sort(logs.begin(), logs.end(), [](const auto& a, const auto& b) {
        std::error_code ignored;
        return a.last_write_time(ignored) > b.last_write_time(ignored);
    });
    if (logs.empty()) {
        std::printf("  %-8s (none yet under %s)\n", label, folder.string().c_str());
    } else {
        std::printf("  %-8s %s\n", label, logs.front().path().string().c_str());
    }
}

// The number of an entity as the kernel client names it in texts.
std::string Name(int64_t number) {
    return std::to_string(number);
}

// The middle of the session: a 2D sketch with geometry and a constraint that is extruded,
// a 3D sketch with a line that is evaluated, a reference plane and a hollow of the box.
// Answers whether every step succeeded.
bool RunModelingSteps(int32_t user, int32_t channel, int64_t body) {
    bool ok = true;
    int64_t sketch = 0;
    ok = Timed("KQWeb_BeginSketch2dOnRefPlane(XY)",
               [&] { return KQWeb_BeginSketch2dOnRefPlane(user, channel, "XY", &sketch); }) &&
         ok;
    const double corner[3] = {0, 0, 0};
    const double farCorner[3] = {40, 20, 0};
    ok =
        Timed("KQWeb_CreateRectangle2dBy2Points(40 x 20)",
              [&] {
                  return KQWeb_CreateRectangle2dBy2Points(user, channel, sketch, corner, farCorner);
              }) != 0 &&
        ok;
    const double lineStart[3] = {0, 30, 0};
    const double lineEnd[3] = {40, 32, 0};
    const int64_t line = Timed("KQWeb_CreateLine2d", [&] {
        return KQWeb_CreateLine2d(user, channel, sketch, lineStart, lineEnd);
    });
    ok = line != 0 && ok;
    const std::string lineName = Name(line);
    ok = Timed("KQWeb_CreateConstraint2d(line, horizontal)",
               [&] {
                   return KQWeb_CreateConstraint2d(user, channel, lineName.c_str(), "", 1, "", "");
               }) != 0 &&
         ok;
    ok = Timed("KQWeb_ResolveSketchConstraint2ds",
               [&] { return KQWeb_ResolveSketchConstraint2ds(user, channel, ""); }) &&
         ok;
    double onLine[2] = {};
    double inSpace[3] = {};
    ok = Timed("KQWeb_EvaluateCurve2d(line, 0.5)",
               [&] {
                   return KQWeb_EvaluateCurve2d(user, channel, sketch, line, 0.5, onLine, inSpace);
               }) &&
         ok;
    std::printf("    line middle: (%g, %g) in the sketch, (%g, %g, %g) in space\n", onLine[0],
                onLine[1], inSpace[0], inSpace[1], inSpace[2]);
    ok = Timed("KQWeb_EndSketch", [&] { return KQWeb_EndSketch(user, channel, sketch, ""); }) && ok;
    const std::string sketchName = Name(sketch);
    // An empty profile list extrudes every closed profile: the rectangle, not the line.
    const double up[3] = {0, 0, 5};
    ok = Timed("KQWeb_Extrude(rectangle, 5 up)",
               [&] {
                   return KQWeb_Extrude(user, channel, sketchName.c_str(), 0, nullptr, up, "Plate");
               }) &&
         ok;

    int64_t sketch3d = 0;
    ok = Timed("KQWeb_BeginSketch3d",
               [&] { return KQWeb_BeginSketch3d(user, channel, &sketch3d); }) &&
         ok;
    const double axisStart[3] = {0, 0, 0};
    const double axisEnd[3] = {0, 0, 50};
    const int64_t axis = Timed("KQWeb_CreateLine3d", [&] {
        return KQWeb_CreateLine3d(user, channel, sketch3d, axisStart, axisEnd);
    });
    ok = axis != 0 && ok;
    double middle[3] = {};
    ok = Timed("KQWeb_EvaluateCurve3d(line, 0.5)",
               [&] { return KQWeb_EvaluateCurve3d(user, channel, axis, 0.5, middle); }) &&
         ok;
    std::printf("    3D line middle: (%g, %g, %g)\n", middle[0], middle[1], middle[2]);
    ok = Timed("KQWeb_EndSketch(3D)",
               [&] { return KQWeb_EndSketch(user, channel, sketch3d, ""); }) &&
         ok;

    const double plane[6] = {0, 0, 15, 0, 0, 1};
    ok = Timed("KQWeb_CreateRefEntity(plane at z 15)",
               [&] {
                   return KQWeb_CreateRefEntity(user, channel, 0, 0, nullptr, plane, "Middle");
               }) != 0 &&
         ok;
    const std::string openFace = "1";
    const std::string bodyName = Name(body);
    const char* openFaces[1] = {openFace.c_str()};
    ok = Timed("KQWeb_Hollow(box, face 1 open, wall 2)",
               [&] {
                   return KQWeb_Hollow(user, channel, bodyName.c_str(), 1, openFaces, 2.0, "Shell");
               }) &&
         ok;
    int32_t dataSize = 0;
    ok = Timed("KQWeb_GetComponentsDataSize",
               [&] { return KQWeb_GetComponentsDataSize(user, channel, &dataSize); }) &&
         ok;
    ok = Timed("KQWeb_TestGetDoubleNumber", [] { return KQWeb_TestGetDoubleNumber(); }) == 31 && ok;
    return ok;
}

// With the geometry kernel client: the volumes of the solids the session made, and the
// STEP file and the view (binary glTF) it writes into the current directory, the client's
// directory. A client without solids (the reference client) answers no mass properties;
// that is said, and is no failure of the session.
void ReportGeometry(int32_t user, int32_t channel) {
    const int64_t elements = Timed("KQWeb_DoSimulation(no values: mass properties)",
                                   [&] { return KQWeb_DoSimulation(user, channel, 0, nullptr); });
    if (elements <= 0 || elements % 12 != 0 || elements > 12 * 4096) {
        std::printf("    no solids: this kernel client keeps no geometry\n");
        return;
    }
    std::vector<double> data(static_cast<size_t>(elements));
    if (!KQWeb_GetSimulationData(user, channel, static_cast<int32_t>(elements), data.data())) {
        return;
    }
    for (size_t i = 0; i + 12 <= data.size(); i += 12) {
        std::printf("    body %.0f: volume %.6g mm^3, surface %.6g mm^2\n", data[i], data[i + 1],
                    data[i + 2]);
    }
    std::error_code error;
    const fs::path here = fs::current_path(error);
    const char* step = "kqweb-session.step";
    if (Timed("KQWeb_SaveFile(kqweb-session.step)",
              [&] { return KQWeb_SaveFile(user, channel, step); })) {
        std::printf("    STEP file: %s\n", (here / step).string().c_str());
    }
    if (Timed("KQWeb_Update3DViewData(whole model)",
              [&] { return KQWeb_Update3DViewData(user, channel, ""); })) {
        std::printf("    view: %s\n", (here / "view" / "model.glb").string().c_str());
    }
}

// One call ready to be made: its operation and words, checked.
struct PreparedCall {
    const kqwebtool::Operation* operation = nullptr;
    std::vector<std::string> words;
};

// Finds the operation of `words` (its name first) and checks its argument words without
// calling anything. Answers an empty text, or what was wrong.
std::string Prepare(const std::vector<std::string>& words, PreparedCall& call) {
    call.operation = kqwebtool::FindOperation(words.front());
    if (call.operation == nullptr) {
        return "no operation named '" + words.front() + "'";
    }
    call.words.assign(words.begin() + 1, words.end());
    kqwebtool::Arguments check(call.words, true);
    call.operation->call(check, 0, 0);
    kqwebtool::Outputs().clear();
    if (!check.Valid()) {
        return std::string(call.operation->name) + ": " + check.Error() + " (arguments: " +
               (!call.operation->arguments.empty() ? call.operation->arguments : "none") + ")";
    }
    return std::string();
}

// A text as a JSON string.
std::string JsonText(const std::string& text) {
    std::string out = "\"";
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string JsonNumber(double value) {
    if (!std::isfinite(value)) {
        return "null";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// The outputs of the call just made, as lines or as the members of a JSON object.
void PrintOutputs(bool json) {
    bool first = true;
    for (const kqwebtool::Output& output : kqwebtool::Outputs()) {
        if (json) {
            std::printf("%s%s: ", first ? "" : ", ", JsonText(output.name).c_str());
        } else {
            std::printf("  %s:", output.name.c_str());
        }
        first = false;
        if (output.text.has_value()) {
            std::printf(json ? "%s" : " %s",
                        json ? JsonText(*output.text).c_str() : output.text->c_str());
        } else if (json) {
            std::string values;
            for (const int64_t value : output.integers) {
                values += (values.empty() ? "" : ", ") + std::to_string(value);
            }
            for (const double value : output.numbers) {
                values += (values.empty() ? "" : ", ") + JsonNumber(value);
            }
            std::printf("[%s]", values.c_str());
        } else {
            for (const int64_t value : output.integers) {
                std::printf(" %" PRId64, value);
            }
            for (const double value : output.numbers) {
                std::printf(" %.17g", value);
            }
        }
        if (!json) {
            std::printf("\n");
        }
    }
    kqwebtool::Outputs().clear();
}

// Makes a prepared call and prints it: the heading, the outputs and the return value, or
// one JSON object. Answers whether the export reported success (a return value other than
// false or 0).
bool MakeCall(const Options& options, const PreparedCall& call) {
    kqwebtool::Arguments arguments(call.words);
    if (!options.json) {
        std::printf("KQWeb_%s(user %d, channel %d)\n", call.operation->name, options.userId,
                    options.channel);
        std::fflush(stdout);
    }
    kqwebtool::Outputs().clear();
    const kqwebtool::Result result =
        call.operation->call(arguments, options.userId, options.channel);
    const int64_t value = result.value_or(0);
    if (options.json) {
        std::printf("{\"operation\": \"KQWeb_%s\", \"user\": %d, \"channel\": %d, "
                    "\"result\": %" PRId64 ", \"outputs\": {",
                    call.operation->name, options.userId, options.channel, value);
        PrintOutputs(true);
        std::printf("}}\n");
    } else {
        PrintOutputs(false);
        std::printf("  result: %" PRId64 "\n", value);
    }
    std::fflush(stdout);
    if (value == 0) {
        std::fprintf(stderr, "kqweb: KQWeb_%s reported failure (the library's log tells why)\n",
                     call.operation->name);
    }
    return value != 0;
}

// The words of one script line, separated by blanks.
std::vector<std::string> WordsOf(const std::string& line) {
    std::vector<std::string> words;
    for (size_t at = 0; at < line.size();) {
        while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at]))) {
            ++at;
        }
        const size_t start = at;
        while (at < line.size() && !std::isspace(static_cast<unsigned char>(line[at]))) {
            ++at;
        }
        if (at > start) {
            words.push_back(line.substr(start, at - start));
        }
    }
    return words;
}

// kqweb script: one call per line of the standard input, all against the same kernel
// client, so that later calls can use what earlier ones made. Empty lines and lines
// starting with # are skipped. Every line is checked before the first call is made.
int RunScript(int argc, char** argv) {
    Options options;
    const std::string problem = ParseOptions(argc, argv, options, 2, nullptr, false);
    if (!problem.empty()) {
        return UsageError(problem);
    }
    struct Line {
        int number;
        PreparedCall call;
    };
    std::vector<Line> lines;
    bool usable = true;
    std::string text;
    for (int number = 1; std::getline(std::cin, text); ++number) {
        const std::vector<std::string> words = WordsOf(text);
        if (words.empty() || words.front()[0] == '#') {
            continue;
        }
        Line& line = lines.emplace_back();
        line.number = number;
        const std::string wrong = Prepare(words, line.call);
        if (!wrong.empty()) {
            std::fprintf(stderr, "kqweb: line %d: %s (kqweb list shows the operations)\n", number,
                         wrong.c_str());
            usable = false;
        }
    }
    if (!usable) {
        return kUsageError;
    }
    // Long scripts show where they are, on a terminal only: the line is drawn on the
    // standard error and taken away again before anything else is printed.
    constexpr size_t kProgressFromLines = 10;
    const bool progress = lines.size() >= kProgressFromLines && kqwebtool::StdoutIsTerminal() &&
                          kqwebtool::StderrIsTerminal();
    size_t failed = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!MakeCall(options, lines[i].call)) {
            ++failed;
        }
        if (progress) {
            std::fprintf(stderr,
                         "\r\033[Kkqweb script: %zu of %zu calls made, %zu failed (line %d)", i + 1,
                         lines.size(), failed, lines[i].number);
            std::fflush(stderr);
            if (i + 1 < lines.size()) {
                std::fprintf(stderr, "\r\033[K");
            }
        }
    }
    if (progress) {
        std::fprintf(stderr, "\n");
    }
    return failed == 0 ? kSucceeded : kCallFailed;
}

// kqweb call: one operation from its name and argument words.
int RunCall(int argc, char** argv) {
    Options options;
    int at = 0;
    const std::string problem = ParseOptions(argc, argv, options, 2, &at, true);
    if (!problem.empty()) {
        return UsageError(problem);
    }
    if (at >= argc) {
        return UsageError("call needs an operation");
    }
    PreparedCall call;
    const std::string wrong = Prepare(std::vector<std::string>(argv + at, argv + argc), call);
    if (!wrong.empty()) {
        return UsageError(wrong, "kqweb list shows the operations");
    }
    return MakeCall(options, call) ? kSucceeded : kCallFailed;
}

int RunList() {
    for (const kqwebtool::Operation& operation : kqwebtool::Operations()) {
        std::printf("%-32s %s\n", operation.name, operation.arguments.c_str());
    }
    return 0;
}

int RunSession(const Options& options, const fs::path& libraryDirectory) {
    const int32_t user = options.userId;
    const int32_t channel = options.channel;
    std::printf("kqweb session: user %d on channel %d%s\n", user, channel,
                channel <= 0 ? " (the user's own channel)" : "");

    char what[128];
    bool ok = true;

    std::snprintf(what, sizeof what, "KQWeb_StartModeler(%d, %d, 0)", user, channel);
    ok = Timed(what, [&] { return KQWeb_StartModeler(user, channel, 0); }) && ok;

    KQWebWideChar documentName[KQWEB_DOCUMENT_NAME_UNITS] = {};
    ok = Timed("KQWeb_MakeNewDocument(part, \"kqweb session\")",
               [&] {
                   return KQWeb_MakeNewDocument(user, channel, 0, documentName, "kqweb session");
               }) != 0 &&
         ok;
    std::printf("    document name: %s\n", kqwebtool::Utf8(documentName).c_str());
    ok = Timed("KQWeb_SetDocumentLengthUnit(mm)",
               [&] { return KQWeb_SetDocumentLengthUnit(user, channel, "mm"); }) &&
         ok;

    const double origin[3] = {0.0, 0.0, 0.0};
    const double xEdge[3] = {10.0, 0.0, 0.0};
    const double yEdge[3] = {0.0, 20.0, 0.0};
    const double zEdge[3] = {0.0, 0.0, 30.0};
    std::snprintf(what, sizeof what, "KQWeb_CreateSolidBox(%d, %d, box 10 x 20 x 30)", user,
                  channel);
    int64_t body = Timed(
        what, [&] { return KQWeb_CreateSolidBox(user, channel, origin, xEdge, yEdge, zEdge); });
    ok = body != 0 && ok;

    ok = RunModelingSteps(user, channel, body) && ok;
    ReportGeometry(user, channel);

    std::snprintf(what, sizeof what, "KQWeb_StopModeler(%d, %d, 0)", user, channel);
    ok = Timed(what, [&] { return KQWeb_StopModeler(user, channel, 0); }) && ok;

    const fs::path logFolder = libraryDirectory / "logs";
    std::printf("logs (folder %s):\n", logFolder.string().c_str());
    PrintLogs(logFolder, "L-KQWebKernelServer", "library");
    PrintLogs(logFolder, "L-KQWebKernelClient", "client");
    std::printf("session %s\n", ok ? "succeeded" : "FAILED");
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return UsageError("no command given");
    }
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        PrintUsage();
        return kSucceeded;
    }
    if (command == "--version") {
        std::printf("kqweb %s\n", KQWEB_VERSION);
        return kSucceeded;
    }
    if (command == "call") {
        return RunCall(argc, argv);
    }
    if (command == "script") {
        return RunScript(argc, argv);
    }
    if (command == "list") {
        return argc == 2 ? RunList() : UsageError("list takes no words");
    }
    if (command == "session") {
        Options options;
        const std::string problem = ParseOptions(argc, argv, options, 2, nullptr, false);
        if (!problem.empty()) {
            return UsageError(problem);
        }
        return RunSession(options, LibraryDirectory(argv[0]));
    }
    return UsageError(command.rfind("-", 0) == 0 ? "unknown option '" + command + "'"
                                                 : "unknown command '" + command + "'");
}
