// Operation codes of the requests and results that travel between the library and a kernel
// client, and their log names.
#pragma once

#include <cstdint>

#include "KQWebKernelServer/KQExport.h"

// The codes are part of the wire format shared with the kernel client, so every member
// has its code written out in the operation table.
enum ApiCode : int32_t {
    API_Unkown = 0,
#define KQ_OPERATION(Code, Name, Group, Request, Result, Arguments, Signature) API_##Name = (Code),
#include "KQWebKernelServer/classes/KQOperations.def"
};

// The name of an operation code ("API_CreateSolidBox"), or "API_Unkown" for 0 and every
// value outside the table, negative ones included. The text is static and never null.
KQ_EXPORT const char* GetApiName(int32_t code);
