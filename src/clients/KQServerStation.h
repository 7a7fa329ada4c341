// The process-wide server station: the library's one dispatch window, through which every
// request goes out and every answer comes in, with its in-queue. Made empty (not started)
// while the library loads, started by the first web call, destroyed while it unloads. The
// client record sends through it, and the registry starts it with its own handlers.
#pragma once

#include "KQWebKernelServer/KQTypes.h"

class KQDataStation;

namespace kqserver {

// The station, or null before CreateServerStation and after DestroyServerStation.
KQDataStation* ServerStation();
void CreateServerStation();
// Closes the station's window (so that its thread ends), stops its queues and destroys it.
void DestroyServerStation();
// The handle of the station's window; null while the station has none.
KQHWND ServerWindow();
// Starts the station once for the process: its in-queue handing each message to
// `process`, and its window "KQWebKernelServer" (dialog 101) handing each arriving message
// to `receive`. A window that has gone since is made again under a new handle.
void StartServerWindow(KQDataHandler process, KQDataHandler receive);

} // namespace kqserver
