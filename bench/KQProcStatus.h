// Memory figures of a process as the Linux kernel reports them under /proc.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace kqbench {

// A field of /proc/<process>/<file> in KiB ("VmRSS:" of "status", "Pss:" of
// "smaps_rollup"); `process` is a process id or "self". 0 when the field cannot be read.
inline double FieldKiB(const std::string& process, const char* file, const std::string& field) {
    std::ifstream in("/proc/" + process + "/" + file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) {
            std::istringstream fields(line.substr(field.size()));
            double kib = 0;
            fields >> kib;
            return kib;
        }
    }
    return 0;
}

// The resident set of a process in KiB (VmRSS).
inline double ResidentKiB(const std::string& process) {
    return FieldKiB(process, "status", "VmRSS:");
}

} // namespace kqbench
