#include "clients/KQTimings.h"

#include "platform/KQNeverDestroyed.h"

KQTimings& KQClientTimings() {
    // Never destroyed: the registry reads it while it is destroyed at unload, whatever the
    // order in which the library's static objects go.
    static KQNeverDestroyed<KQTimings> timings;
    return timings.Get();
}
