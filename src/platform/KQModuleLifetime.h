// What the library's unload code must know about how it is being unloaded.
//
// Implemented in platform/posix/KQModuleLifetimePosix.cpp and
// platform/win32/KQModuleLifetimeWin32.cpp.
#pragma once

namespace kqplatform {

// True once the process has begun to end while the library is still loaded, and the
// system has already ended every other thread of the process without letting it finish
// (Windows does so before it tells the libraries that the process ends). The library's
// unload code must then not wait for any of its threads, nor for anything such a thread
// may have held, since none of them can ever answer; it only ends the kernel client
// processes and returns.
//
// On Linux the other threads go on running while the process ends, so the answer is
// always false and the unload works as at any other time.
//
// On Windows the library also stays loaded once it is loaded: its unload code runs while
// the loader's lock is held, and a thread of the library that ends needs that lock, so
// waiting for its threads there would never end. The unload code therefore runs only at
// the end of the process, where this answers true.
bool IsProcessEnding();

} // namespace kqplatform
