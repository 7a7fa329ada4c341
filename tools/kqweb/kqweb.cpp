// kqweb: a command-line host of KQWebKernelServer. It uses the library the way a website
// back end does: it links the shared library, includes only the flat C header and calls
// the KQWeb_ functions from its own thread. `kqweb session` runs one user's modeling
// session that touches every group of operations once (modeler, document, solid, 2D
// sketch with geometry and a constraint, 3D sketch, reference entity, feature) and prints
// every call with its result and the time it took, then where the library and the kernel
// client log. `kqweb call` makes any single call from its name and argument words and
// prints the return value and the outputs; `kqweb script` makes one such call per line of
// its input against one kernel client; `kqweb list` lists the operations.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "KQWebCommandLine.h"
#include "KQWebKernelServer/KQWebKernelServer.h"

namespace {

namespace fs = std::filesystem;

struct Options {
    int32_t userId = 1;
    int32_t channel = 0;
};

void PrintUsage() {
    std::printf("usage: kqweb session [--user N] [--channel N]\n"
                "  Runs one user's modeling session through KQWebKernelServer: starts the\n"
                "  modeler, makes a document, a box, a 2D sketch with a rectangle, a line\n"
                "  and a constraint, an extrusion of it, a 3D sketch with a line that it\n"
                "  evaluates, a reference plane and a hollow, then stops the modeler.\n"
                "  A channel of 0 (the default) means the user's own channel.\n"
                "usage: kqweb call [--user N] [--channel N] <Operation> [argument words...]\n"
                "  Makes one KQWeb_ call and prints its return value and outputs.\n"
                "  Words: text (@null for null, '' for empty); list (texts separated by\n"
                "  commas, '' for none); int, int64, number; bool (true/false); point\n"
                "  (x,y,z); six, matrix (6 or 16 numbers); pair (two values); numbers\n"
                "  (separated by commas); room (elements the output buffer holds).\n"
                "  Each call runs in a process of its own, against a kernel client of its\n"
                "  own: the library closes its clients when the program ends.\n"
                "usage: kqweb script [--user N] [--channel N] < lines\n"
                "  One call per line (<Operation> [argument words...]), all against the\n"
                "  same kernel client; lines starting with # are skipped.\n"
                "usage: kqweb list\n"
                "  Lists every operation with its argument words.\n");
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

// Reads the options from argv[first] on; `consumed` (when given) stops at the first word
// that is no option and answers where it is.
bool ParseOptions(int argc, char** argv, Options& options, int first = 2, int* consumed = nullptr) {
    for (int i = first; i < argc; ++i) {
        if (consumed != nullptr && std::strncmp(argv[i], "--", 2) != 0) {
            *consumed = i;
            return true;
        }
        int32_t* target = nullptr;
        if (std::strcmp(argv[i], "--user") == 0) {
            target = &options.userId;
        } else if (std::strcmp(argv[i], "--channel") == 0) {
            target = &options.channel;
        }
        if (target == nullptr || i + 1 >= argc || !ParseNumber(argv[i + 1], *target)) {
            return false;
        }
        ++i;
    }
    if (consumed != nullptr) {
        *consumed = argc;
    }
    return true;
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

// The folder of this program: the library and its logs folder lie beside it.
fs::path ProgramDirectory(const char* argv0) {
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

// Makes the call of one line (the operation's name and its words) and prints it; answers
// whether the words were usable.
bool CallLine(const Options& options, const std::vector<std::string>& words) {
    const kqwebtool::Operation* operation = kqwebtool::FindOperation(words.front());
    if (operation == nullptr) {
        std::printf("kqweb: no operation named %s (kqweb list shows them)\n",
                    words.front().c_str());
        return false;
    }
    kqwebtool::Arguments arguments(std::vector<std::string>(words.begin() + 1, words.end()));
    std::printf("KQWeb_%s(user %d, channel %d)\n", operation->name, options.userId,
                options.channel);
    const kqwebtool::Result result = operation->call(arguments, options.userId, options.channel);
    if (!result.has_value()) {
        std::printf("kqweb: %s\n  arguments of %s: %s\n", arguments.Error().c_str(),
                    operation->name, operation->arguments);
        return false;
    }
    std::printf("  result: %" PRId64 "\n", *result);
    std::fflush(stdout);
    return true;
}

// kqweb script: one call per line of the standard input, all against the same kernel
// client, so that later calls can use what earlier ones made. Words are separated by
// blanks; empty lines and lines starting with # are skipped.
int RunScript(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        PrintUsage();
        return 2;
    }
    bool ok = true;
    char line[4096];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
        std::vector<std::string> words;
        for (const char* at = line; *at != '\0';) {
            while (*at == ' ' || *at == '\t' || *at == '\n' || *at == '\r') {
                ++at;
            }
            const char* start = at;
            while (*at != '\0' && *at != ' ' && *at != '\t' && *at != '\n' && *at != '\r') {
                ++at;
            }
            if (at > start) {
                words.emplace_back(start, at);
            }
        }
        if (!words.empty() && words.front()[0] != '#') {
            ok = CallLine(options, words) && ok;
        }
    }
    return ok ? 0 : 2;
}

// kqweb call: one operation from its name and argument words.
int RunCall(int argc, char** argv) {
    Options options;
    int at = 0;
    if (!ParseOptions(argc, argv, options, 2, &at) || at >= argc) {
        PrintUsage();
        return 2;
    }
    return CallLine(options, std::vector<std::string>(argv + at, argv + argc)) ? 0 : 2;
}

int RunList() {
    for (const kqwebtool::Operation& operation : kqwebtool::Operations()) {
        std::printf("%-32s %s\n", operation.name, operation.arguments);
    }
    return 0;
}

int RunSession(const Options& options, const fs::path& programDirectory) {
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

    const fs::path logFolder = programDirectory / "logs";
    std::printf("logs (folder %s):\n", logFolder.string().c_str());
    PrintLogs(logFolder, "L-KQWebKernelServer", "library");
    PrintLogs(logFolder, "L-KQWebKernelClient", "client");
    std::printf("session %s\n", ok ? "succeeded" : "FAILED");
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "call") == 0) {
        return RunCall(argc, argv);
    }
    if (argc >= 2 && std::strcmp(argv[1], "script") == 0) {
        return RunScript(argc, argv);
    }
    if (argc == 2 && std::strcmp(argv[1], "list") == 0) {
        return RunList();
    }
    Options options;
    if (argc < 2 || std::strcmp(argv[1], "session") != 0 || !ParseOptions(argc, argv, options)) {
        PrintUsage();
        return 2;
    }
    return RunSession(options, ProgramDirectory(argv[0]));
}
