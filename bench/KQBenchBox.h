// The box the benchmarks of the loaded library make: 1 x 2 x 3 at the origin, so that it
// has the volume the kernel client's model requires.
#pragma once

#include <cstdint>

#include "../tests/support/KQLibraryHost.h"

namespace kqbench {

// Makes the box on `channel` as its own user; answers the body, 0 when the call failed.
inline int64_t CreateBox(kqtest::KQLibraryHost& host, int32_t channel) {
    // Its corner, then the ends of its three edges.
    static const double corner[3] = {0, 0, 0};
    static const double edgeX[3] = {1, 0, 0};
    static const double edgeY[3] = {0, 2, 0};
    static const double edgeZ[3] = {0, 0, 3};
    return host.CreateSolidBox(channel, channel, corner, edgeX, edgeY, edgeZ);
}

} // namespace kqbench
