// Basic types shared by every exported class of KQWebKernelServer.
#pragma once

#include <cstdint>

#include "KQWebKernelServer/KQExport.h"

// The platform's opaque window handle. On Windows it is the HWND of a real window; on
// Linux it names a window endpoint of the project's own window layer. The transport and
// the registry only store and compare handles, they never look inside.
using KQHWND = void*;

// The handle of a loaded module (the library itself), used to find the dialog template.
using KQHMODULE = void*;

class KQData;

// The callback type of the transport: takes over the message it is given and deletes it
// when it does not pass it on. No caller in the transport looks at the answer.
using KQDataHandler = bool (*)(const KQData*);

// Wide texts are 16-bit code units on every platform, so a 256-byte name buffer holds
// 128 units everywhere.
using KQWChar = char16_t;
