// Terminal checks on Windows (twin: KQWebTerminalPosix.cpp).
#include "KQWebTerminal.h"

#include <io.h>
#include <stdio.h>

namespace kqwebtool {

bool StdoutIsTerminal() {
    return ::_isatty(::_fileno(stdout)) != 0;
}

bool StderrIsTerminal() {
    return ::_isatty(::_fileno(stderr)) != 0;
}

} // namespace kqwebtool
