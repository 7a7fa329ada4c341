// Whether the tool's standard streams are terminals (one implementation per system:
// KQWebTerminalPosix.cpp, KQWebTerminalWin32.cpp).
#pragma once

namespace kqwebtool {

bool StdoutIsTerminal();
bool StderrIsTerminal();

} // namespace kqwebtool
