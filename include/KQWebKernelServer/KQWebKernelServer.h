/* The flat C interface of KQWebKernelServer: the KQWeb_ functions a website back end calls.
 *
 * This header is plain C (C99 and later, and C++), uses only fixed-width types and needs
 * nothing but the standard headers below, so that any host can use it: C and C++ include
 * it, Python declares the functions with ctypes, C# with P/Invoke.
 *
 * Every function takes the website user's number (userId, greater than 0 for a real user)
 * and the collaboration channel first. A channel of 0 or less with a real user means the
 * user's own channel, whose number is the user's number. Each call blocks its thread until
 * the channel's kernel client has answered, the client is found gone, or about twenty
 * minutes have passed. Calls for different channels run side by side; calls for one
 * channel are served one after another.
 *
 * Every failure (no kernel client, no answer, a malformed answer, a null pointer where a
 * value is required, a negative count, an internal error) returns false or 0; no exception
 * and no error code leaves a function. The reason is written to the library's log.
 *
 * Types for other languages:
 *   int32_t  -> ctypes.c_int32, C# int
 *   int64_t  -> ctypes.c_int64, C# long
 *   bool     -> ctypes.c_bool (one byte). C# must declare the return value as one byte,
 *               because P/Invoke's default bool is the four-byte Win32 BOOL:
 *                   [DllImport("KQWebKernelServer.dll", CallingConvention =
 * CallingConvention.StdCall)] [return: MarshalAs(UnmanagedType.I1)] static extern bool
 * KQWeb_StartModeler(int userId, int channel, int third); A bool argument is declared
 * [MarshalAs(UnmanagedType.I1)] bool likewise. const double* point ->
 * ctypes.POINTER(ctypes.c_double) (an array of three), C# double[] Wide-text (document name)
 * buffer: 256 bytes holding 128 UTF-16 code units, filled with at most 127 units and a terminating
 * zero unit. The units are 16 bits on every platform (never the 32-bit wchar_t of Linux): ctypes
 *               (ctypes.c_uint16 * 128)() or ctypes.create_string_buffer(256) decoded as
 *               UTF-16-LE; C# [MarshalAs(UnmanagedType.LPArray, SizeConst = 128)] char[]
 *               or a StringBuilder of capacity 128 with CharSet.Unicode.
 *
 * On 64-bit Windows KQ_CALL (__stdcall) is the one standard calling convention; on Linux
 * the functions use the C calling convention. Names are plain and undecorated on both.
 */
#ifndef KQWEBKERNELSERVER_KQWEBKERNELSERVER_H
#define KQWEBKERNELSERVER_KQWEBKERNELSERVER_H

#include <stdbool.h>
#include <stdint.h>

#include "KQWebKernelServer/KQExport.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Modeler start and stop. */

/* Tells the channel's kernel client that the user starts modeling; launches the client
 * process when the channel has none that answers. `third` is forwarded unchanged.
 * Returns the client's success flag. */
KQ_EXPORT bool KQ_CALL KQWeb_StartModeler(int32_t userId, int32_t channel, int32_t third);

/* Tells the channel's kernel client that the user stops modeling, then asks the kernel
 * client of the user's own channel (the channel numbered userId), if there is one, to
 * close. A collaborator leaving another user's channel thus leaves the shared client
 * running. `third` is forwarded unchanged. Returns the client's success flag. */
KQ_EXPORT bool KQ_CALL KQWeb_StopModeler(int32_t userId, int32_t channel, int32_t third);

/* Solid primitives. */

/* Makes a box from four points of three doubles each (none may be null). Returns the new
 * body's number, 0 on failure. */
KQ_EXPORT int64_t KQ_CALL KQWeb_CreateSolidBox(int32_t userId, int32_t channel, const double* point,
                                               const double* secondPoint, const double* thirdPoint,
                                               const double* fourthPoint);

#ifdef __cplusplus
}
#endif

#endif /* KQWEBKERNELSERVER_KQWEBKERNELSERVER_H */
