/* The host of the added operation: linked against the library, so that a missing export
 * fails the link. Starts modeling, calls KQWeb_Nudge with arguments the kernel client
 * accepts and with arguments it refuses, and stops. Exits 0 when both answers are right. */
#include <stdio.h>

#include "KQWebKernelServer/KQWebKernelServer.h"

int main(void) {
    const bool started = KQWeb_StartModeler(7, 0, 0);
    const bool moved = started && KQWeb_Nudge(7, 0, "body", 2.5);
    const bool refused = started && !KQWeb_Nudge(7, 0, "body", -1.0);
    const bool stopped = started && KQWeb_StopModeler(7, 0, 0);
    printf("started %d, moved %d, refused %d, stopped %d\n", started, moved, refused, stopped);
    return started && moved && refused && stopped ? 0 : 1;
}
