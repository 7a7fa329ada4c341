/* A host program that loads the shared library at run time by the name it is given, as a
 * back end does with dlopen, and makes a box: kq_dlopen_host <library> [<folder>]. With a
 * folder it changes into it after the load and before the first call. Prints the body
 * number; exits 0 when the box was made, 1 when a call failed, 2 when the library could
 * not be loaded.
 *
 * Built with KQ_LINKED_HOST it is linked against the library instead, which the dynamic
 * loader then finds at start through the program's run path, and the library argument is
 * not used. (A sanitizer's runtime makes the dlopen calls on the host's behalf, so a
 * dlopen by bare name does not see the host's own run path there.) */
#include <dlfcn.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

#ifdef KQ_LINKED_HOST
#include "KQWebKernelServer/KQWebKernelServer.h"
#endif

typedef bool (*StartStopFn)(int32_t, int32_t, int32_t);
typedef int64_t (*BoxFn)(int32_t, int32_t, const double*, const double*, const double*,
                         const double*);

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: kq_dlopen_host <library> [<folder>]\n");
        return 2;
    }
#ifdef KQ_LINKED_HOST
    StartStopFn start = KQWeb_StartModeler;
    StartStopFn stop = KQWeb_StopModeler;
    BoxFn box = KQWeb_CreateSolidBox;
#else
    void* library = dlopen(argv[1], RTLD_NOW);
    if (library == NULL) {
        fprintf(stderr, "kq_dlopen_host: %s\n", dlerror());
        return 2;
    }
    StartStopFn start = (StartStopFn)dlsym(library, "KQWeb_StartModeler");
    StartStopFn stop = (StartStopFn)dlsym(library, "KQWeb_StopModeler");
    BoxFn box = (BoxFn)dlsym(library, "KQWeb_CreateSolidBox");
#endif
    if (argc > 2 && chdir(argv[2]) != 0) {
        perror("kq_dlopen_host: chdir");
        return 2;
    }
    if (start == NULL || stop == NULL || box == NULL) {
        fprintf(stderr, "kq_dlopen_host: a KQWeb_ function is missing\n");
        return 2;
    }
    const double origin[3] = {0, 0, 0}, x[3] = {10, 0, 0}, y[3] = {0, 20, 0}, z[3] = {0, 0, 30};
    const bool started = start(7, 0, 0);
    const int64_t body = started ? box(7, 0, origin, x, y, z) : 0;
    const bool stopped = started && stop(7, 0, 0);
    printf("body %lld\n", (long long)body);
#ifndef KQ_LINKED_HOST
    dlclose(library);
#endif
    return body != 0 && stopped ? 0 : 1;
}
