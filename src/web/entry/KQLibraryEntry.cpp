// Load and unload of the shared library: the process-wide objects come up here in their
// order when the library is loaded and go in reverse order when it is unloaded.
#include "KQWebKernelServer/KQExport.h"
