#include "platform/posix/window/KQWindowLimits.h"

#include "platform/KQNeverDestroyed.h"

namespace kqplatform {

KQWindowLimits& WindowLimits() {
    // Never destroyed: the layer's threads may still read it while the process's static
    // objects go.
    static KQNeverDestroyed<KQWindowLimits> limits;
    return limits.Get();
}

} // namespace kqplatform
