// Process-wide state of the dispatch windows that the library's entry point makes and
// destroys: the window map, which maps each dispatch window's handle to its dialog.
//
// The map is made first when the library loads and destroyed last when it unloads, after
// the station has been stopped, so that every window procedure that runs in between finds
// it. Destroying it does not delete the dialogs listed in it. A window procedure that runs
// after the map is gone finds no entry and drops the message.
//
// A program that links the transport directly (the kernel client) need not call these:
// the map is then made when its first dispatch window opens.
#pragma once

namespace kqdispatch {

void CreateWindowMap();
void DestroyWindowMap();

} // namespace kqdispatch
