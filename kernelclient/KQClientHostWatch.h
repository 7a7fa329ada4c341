// How a kernel client ends when nobody needs it any more. The library asks its clients to
// close when it stops, but a host that is killed, or a web server that recycles a worker,
// never does; such a client would otherwise run for good. So the client ends by itself
//
//  - when the host process that started it, or the last one that sent it a request, has
//    ended and no request has come since for the adoption wait (a restarted host that
//    asks for the channel within that time finds the client and goes on with it), or
//  - when no request has come from any host for the idle limit, the same one hour the
//    library waits before it shuts down an idle client itself.
//
// No parent-death signal is used: the host that started a client is not always the one
// that uses it (a later host adopts the clients of a former one), and a signal at the
// first host's end would kill a client that another host is using, or that a restarted
// host is about to adopt.
#pragma once

#include <chrono>
#include <cstdint>

#include "KQWebKernelServer/classes/KQTypes.h"

namespace kqclient {

struct HostWatchLimits {
    // How long a client whose host has ended waits to be adopted by another.
    std::chrono::seconds adoptionWait{120};
    // How long a client waits for any request at all.
    std::chrono::seconds idleLimit{3630};
    // How often the watch looks.
    std::chrono::milliseconds step{1000};
};

// Starts the watch on a thread of its own. `dialog` is the dispatch window and `owner`
// its main window: both are asked to close when the client is to end, which ends the
// message loop as a close from the library does. The first host is `parent`, the process
// that started the client, read as early as the program starts.
void StartHostWatch(KQHWND dialog, KQHWND owner, const HostWatchLimits& limits, uint32_t parent);
// Tells the watch that a request has arrived from the window `source` (of some host).
void NoteRequest(KQHWND source);
// Stops the watch thread (before the program ends).
void StopHostWatch();

} // namespace kqclient
