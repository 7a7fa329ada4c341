// The unload state on POSIX systems (twin: platform/win32/KQModuleLifetimeWin32.cpp). The
// threads of a process that calls exit() go on running until it has ended, so the
// library's unload code may always wait for its own threads.
#include "platform/KQModuleLifetime.h"

namespace kqplatform {

bool IsProcessEnding() {
    return false;
}

} // namespace kqplatform
