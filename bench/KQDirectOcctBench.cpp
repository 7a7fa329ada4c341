// The direct Open CASCADE program of the geometry benchmark's memory row, as a process of
// its own, so that its memory is its own:
//
//   KQDirectOcctBench <unions|holes> <features> <result file>
//
// runs that session of KQDirectOcct.h (a check after each step) and writes one line,
// "<resident KiB before> <resident KiB after> <seconds>", into the result file (through a
// temporary file renamed over it, so a reader never sees half of it). Exit code 0, 1 when
// a step fails, 2 for a wrong command line.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "KQDirectOcct.h"
#include "KQProcStatus.h"

int main(int argc, char** argv) {
    const std::string kind = argc == 4 ? argv[1] : "";
    const int features = argc == 4 ? std::atoi(argv[2]) : 0;
    if ((kind != "unions" && kind != "holes") || features < 1 || features > 10000) {
        std::fprintf(stderr, "usage: KQDirectOcctBench <unions|holes> <features> <result file>\n");
        return 2;
    }
    const double before = kqbench::ResidentKiB("self");
    const auto start = std::chrono::steady_clock::now();
    kqbench::direct::Session session(kind == "holes");
    for (int i = 0; i < features; ++i) {
        if (session.Step() < 0) {
            return 1;
        }
    }
    const double seconds = kqbench::direct::Seconds(start);
    const double after = kqbench::ResidentKiB("self");
    const std::string result = argv[3];
    {
        std::ofstream out(result + ".part");
        out << before << ' ' << after << ' ' << seconds << '\n';
        if (!out) {
            return 1;
        }
    }
    std::error_code error;
    std::filesystem::rename(result + ".part", result, error);
    return error ? 1 : 0;
}
