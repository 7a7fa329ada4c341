/*
 * Starts a modeler, makes one box and stops it again; the stop comes first in the final test, so a
 * failed box cannot skip it.
 */
#include <stdio.h>
#include "KQWebKernelServer/KQWebKernelServer.h"

int main(void) {
    const double origin[3] = {0, 0, 0}, x[3] = {10, 0, 0}, y[3] = {0, 20, 0}, z[3] = {0, 0, 30};
    if (!KQWeb_StartModeler(5, 0, 0)) /* user 5 on the user's own channel */
        return 1;
    int64_t body = KQWeb_CreateSolidBox(5, 0, origin, x, y, z);
    printf("body %lld\n", (long long)body);
    return KQWeb_StopModeler(5, 0, 0) && body != 0 ? 0 : 1;
}
