// Prints the program file name of every process it can see, one per line: under Wine the
// processes of the prefix, so that the test command can tell that no test left a Windows
// process behind.
#include <cstdio>
#include <string>

#include "support/KQTestSystem.h"

int main() {
    for (const std::string& name : kqtest::ProcessNames()) {
        std::printf("%s\n", name.c_str());
    }
    return 0;
}
