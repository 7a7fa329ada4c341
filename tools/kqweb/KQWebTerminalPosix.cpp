// Terminal checks on POSIX systems (twin: KQWebTerminalWin32.cpp).
#include "KQWebTerminal.h"

#include <unistd.h>

namespace kqwebtool {

bool StdoutIsTerminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}

bool StderrIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

} // namespace kqwebtool
