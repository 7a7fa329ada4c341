// Process-wide state of the dispatch windows that the library's entry point makes and
// destroys: the window map, which maps each dispatch window's handle to its dialog, the
// threads of the dispatch windows and the dialogs of the stations.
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

// Ends every thread that CreateDlg started for a window without a parent: a window that
// is still open is asked to close (command IDOK, posted), then the thread is joined. The
// library's unload runs it after the server station has been stopped and before the
// window system stops, so that no dispatch window's thread runs in the library's code
// once it is unmapped, and each thread has freed its state in the window system.
void JoinDialogThreads();

// Deletes the dispatch dialogs that stations made, which stay alive while the library is
// loaded. The library's unload runs it once JoinDialogThreads has ended their threads.
void DeleteStationDialogs();

} // namespace kqdispatch
