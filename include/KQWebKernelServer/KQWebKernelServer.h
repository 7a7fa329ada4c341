/* The flat C interface of KQWebKernelServer: the KQWeb_ functions a website back end calls.
 *
 * This header is plain C (C99 and later, and C++), uses only fixed-width types and needs
 * nothing but the standard headers below, so that any host can use it: C and C++ include
 * it, Python declares the functions with ctypes, C# with P/Invoke.
 *
 * Every function but the two local test functions takes the website user's number
 * (userId, greater than 0 for a real user) and the collaboration channel first. A channel
 * of 0 or less with a real user means the user's own channel, whose number is the user's
 * number. Each call blocks its thread until the channel's kernel client has answered, the
 * client is found gone, or about twenty minutes have passed. Calls for different channels
 * run side by side; calls for one channel are served one after another.
 *
 * Every failure (no kernel client, no answer, a malformed answer, a null pointer where a
 * value is required, a negative count, an internal error) returns false or 0; no exception
 * and no error code leaves a function. The reason is written to the library's log.
 * Outputs are written only when the kernel client's answer has arrived intact; on every
 * failure they keep what they held.
 *
 * Arguments, unless a function says otherwise:
 *   - A text (const char*) is a zero-terminated narrow text sent as its bytes; null is
 *     sent as an empty text. Narrow texts are UTF-8 on Linux and in the system's ANSI code
 *     page on Windows (as the narrow calls of each system read them); the kernel client
 *     reads them so wherever it makes a wide text of one (the document name of
 *     KQWeb_MakeNewDocument).
 *   - A text list is a count (0 or more) and an array of that many texts; entries may be
 *     null. The array is read only when the count is at least 1, so it may be null for a
 *     count of 0. A negative count is refused.
 *   - A point (const double*) is an array of three doubles; a matrix one of sixteen; a
 *     "sixValues" array one of six. They are never null.
 *   - An output pointer marked "optional" may be null; the value is then not handed back.
 *   - A caller buffer with a count of 8-byte elements (GetComponentsData,
 *     GetSimulationData, GetSketchKeyPoints) has its first count * 8 bytes set to zero,
 *     then receives the answer's elements, never more than the answer holds and never
 *     beyond count * 8 bytes.
 *
 * Types for other languages:
 *   int32_t -> ctypes.c_int32, C# int
 *   int64_t -> ctypes.c_int64, C# long
 *   bool    -> ctypes.c_bool (one byte). C# must declare a bool return value and every
 *              bool argument as one byte, because the default of P/Invoke is the
 *              four-byte Win32 BOOL:
 *                [DllImport("KQWebKernelServer")]
 *                [return: MarshalAs(UnmanagedType.I1)]
 *                static extern bool KQWeb_SaveFile(int userId, int channel,
 *                    [MarshalAs(UnmanagedType.LPStr)] string text);
 *              and an argument as [MarshalAs(UnmanagedType.I1)] bool flag.
 *   const char* -> ctypes.c_char_p, C# string marshalled as
 *              [MarshalAs(UnmanagedType.LPStr)] (UTF-8 under Mono and .NET on Linux, the
 *              ANSI code page on Windows)
 *   const char** (text list) -> ctypes.POINTER(ctypes.c_char_p), C# string[] marshalled as
 *              [MarshalAs(UnmanagedType.LPArray, ArraySubType = UnmanagedType.LPStr)]
 *   const double* -> ctypes.POINTER(ctypes.c_double), C# double[]
 *   KQWebWideChar* (the 256-byte document name buffer of KQWeb_MakeNewDocument): 128
 *              UTF-16 code units. The units are 16 bits on every platform (wchar_t on
 *              Windows, never the 32-bit wchar_t of Linux): ctypes (ctypes.c_uint16 * 128)() or
 *              ctypes.create_string_buffer(256) decoded as UTF-16-LE. C# declares it so that
 *              the marshaller hands over 256 bytes: a ushort[128] (blittable, passed pinned
 *              as it is, so all 256 bytes reach the library), as
 *                [Out, MarshalAs(UnmanagedType.LPArray, SizeConst = 128)] ushort[] name
 *              and decoded with Encoding.Unicode. A char[128] with the default character
 *              set is marshalled as 128 one-byte characters: a 128-byte buffer, of which
 *              the library clears 256 bytes, and the host process aborts.
 *              examples/csharp/KQWebSample.cs declares a short session this way.
 *
 * On 64-bit Windows KQ_CALL (__stdcall) is the one standard calling convention; on Linux
 * the functions use the C calling convention. Names are plain and undecorated on both.
 */
#ifndef KQWEBKERNELSERVER_KQWEBKERNELSERVER_H
#define KQWEBKERNELSERVER_KQWEBKERNELSERVER_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "KQWebKernelServer/KQExport.h"

/* One 16-bit code unit of a wide text. On Windows it is wchar_t (16 bits there), so that
 * hosts pass their wide buffers as they are. Elsewhere wchar_t has 32 bits: C++ sees
 * char16_t, so that u"" texts and char16_t buffers can be passed, and C the same 16 bits
 * as uint16_t. */
#if defined(_WIN32)
typedef wchar_t KQWebWideChar;
#elif defined(__cplusplus)
typedef char16_t KQWebWideChar;
#else
typedef uint16_t KQWebWideChar;
#endif

/* The room of the document name buffer, in code units (256 bytes). */
#define KQWEB_DOCUMENT_NAME_UNITS 128

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Modeler start and stop ---------------------------------------------------------- */

/* Tells the channel's kernel client that the user starts modeling; launches the client
 * process when the channel has none that answers. `third` is forwarded unchanged.
 * Returns the client's success flag. */
KQ_EXPORT bool KQ_CALL KQWeb_StartModeler(int32_t userId, int32_t channel, int32_t third);

/* Tells the channel's kernel client that the user stops modeling, then asks the kernel
 * client of the user's own channel (the channel numbered userId), if there is one, to
 * close. A collaborator leaving another user's channel thus leaves the shared client
 * running. `third` is forwarded unchanged. Returns the client's success flag. */
KQ_EXPORT bool KQ_CALL KQWeb_StopModeler(int32_t userId, int32_t channel, int32_t third);

/* ---- Documents and components -------------------------------------------------------- */

/* Undo or redo. twoValues (optional) receives two int32 values of the answer. Returns the
 * success flag. */
KQ_EXPORT bool KQ_CALL KQWeb_UndoRedo(int32_t userId, int32_t channel, int32_t firstInt,
                                      int32_t* twoValues, const char* firstText);

/* Opens a file. Returns the int32 the kernel client answers, 0 on failure. */
KQ_EXPORT int32_t KQ_CALL KQWeb_OpenFile(int32_t userId, int32_t channel, const char* firstText,
                                         const char* secondText, const char* thirdText);

KQ_EXPORT bool KQ_CALL KQWeb_SaveFile(int32_t userId, int32_t channel, const char* firstText);

KQ_EXPORT bool KQ_CALL KQWeb_SaveFileWithModel(int32_t userId, int32_t channel,
                                               const char* firstText, int32_t firstInt);

/* Makes a new document. documentName (required) is a caller buffer of 256 bytes
 * (KQWEB_DOCUMENT_NAME_UNITS code units); it is cleared and receives at most 127 units of
 * the new document's name and a terminating zero. Returns the new document's number, 0 on
 * failure. */
KQ_EXPORT int64_t KQ_CALL KQWeb_MakeNewDocument(int32_t userId, int32_t channel, int32_t firstInt,
                                                KQWebWideChar* documentName, const char* firstText);

/* Inserts a component placed by a matrix of sixteen doubles. Returns the new component's
 * number, 0 on failure. */
KQ_EXPORT int64_t KQ_CALL KQWeb_InsertComponent(int32_t userId, int32_t channel,
                                                const char* firstText, const char* secondText,
                                                const double* matrix, const char* lastText);

KQ_EXPORT int64_t KQ_CALL KQWeb_InsertComponent2(int32_t userId, int32_t channel,
                                                 const char* firstText, const char* secondText,
                                                 const char* thirdText, const char* lastText);

KQ_EXPORT bool KQ_CALL KQWeb_TransformComponent(int32_t userId, int32_t channel, int32_t count,
                                                const char** texts, const double* matrix,
                                                bool flag);

KQ_EXPORT bool KQ_CALL KQWeb_TransformComponent2(int32_t userId, int32_t channel, int32_t count,
                                                 const char** texts, const char* firstText,
                                                 bool flag);

KQ_EXPORT bool KQ_CALL KQWeb_DeleteComponent(int32_t userId, int32_t channel, int32_t count,
                                             const char** texts, const char* firstText);

/* The unit travels as a text; which texts the kernel client accepts is its own. */
KQ_EXPORT bool KQ_CALL KQWeb_SetDocumentLengthUnit(int32_t userId, int32_t channel,
                                                   const char* firstText);

KQ_EXPORT bool KQ_CALL KQWeb_DeleteEntites(int32_t userId, int32_t channel, int32_t count,
                                           const char** texts, const char* firstText);

KQ_EXPORT bool KQ_CALL KQWeb_Update3DViewData(int32_t userId, int32_t channel,
                                              const char* firstText);

/* size (optional) receives the size of the components' data. Returns the success flag. */
KQ_EXPORT bool KQ_CALL KQWeb_GetComponentsDataSize(int32_t userId, int32_t channel, int32_t* size);

/* count: room in buffer in 8-byte elements, also sent as the number wanted. buffer
 * (optional) receives the elements by the caller-buffer rule above. */
KQ_EXPORT bool KQ_CALL KQWeb_GetComponentsData(int32_t userId, int32_t channel, int32_t count,
                                               void* buffer);

/* ---- Solid primitives, extrusions and patterns --------------------------------------- */

/* The three primitives return the new body's number, 0 on failure. */
KQ_EXPORT int64_t KQ_CALL KQWeb_CreateSolidSphere(int32_t userId, int32_t channel,
                                                  const double* point, double value);

KQ_EXPORT int64_t KQ_CALL KQWeb_CreateSolidBox(int32_t userId, int32_t channel, const double* point,
                                               const double* secondPoint, const double* thirdPoint,
                                               const double* fourthPoint);

KQ_EXPORT int64_t KQ_CALL KQWeb_CreateSolidCylinder(int32_t userId, int32_t channel,
                                                    const double* point, const double* secondPoint,
                                                    double value, double secondValue);

KQ_EXPORT bool KQ_CALL KQWeb_BlendEdges(int32_t userId, int32_t channel, const char* firstText,
                                        int32_t count, const char** texts, double value,
                                        const char* lastText);

KQ_EXPORT bool KQ_CALL KQWeb_ChamferEdges(int32_t userId, int32_t channel, const char* firstText,
                                          int32_t count, const char** texts, double value,
                                          double secondValue, const char* lastText);

KQ_EXPORT bool KQ_CALL KQWeb_BooleanBodies(int32_t userId, int32_t channel, const char* firstText,
                                           int32_t count, const char** texts, int32_t firstInt,
                                           const char* lastText);

KQ_EXPORT bool KQ_CALL KQWeb_Extrude(int32_t userId, int32_t channel, const char* firstText,
                                     int32_t count, const char** texts, const double* point,
                                     const char* lastText);

KQ_EXPORT bool KQ_CALL KQWeb_Extrude2(int32_t userId, int32_t channel, const char* firstText,
                                      int32_t count, const char** texts, const char* secondText,
                                      double value, const char* lastText);

KQ_EXPORT bool KQ_CALL KQWeb_Spin(int32_t userId, int32_t channel, const char* firstText,
                                  int32_t count, const char** texts, const double* point,
                                  const double* secondPoint, double value, const char* lastText);

KQ_EXPORT bool KQ_CALL KQWeb_Spin2(int32_t userId, int32_t channel, const char* firstText,
                                   int32_t count, const char** texts, const char* secondText,
                                   double value, const char* lastText);

KQ_EXPORT bool KQ_CALL KQWeb_LinearPattern(int32_t userId, int32_t channel, const char* firstText,
                                           int32_t count, const char** texts, const double* point,
                                           double value, int32_t firstInt, int32_t secondInt,
                                           const char* lastText);

KQ_EXPORT bool KQ_CALL KQWeb_LinearPattern2(int32_t userId, int32_t channel, const char* firstText,
                                            int32_t count, const char** texts,
                                            const char* secondText, double value, int32_t firstInt,
                                            int32_t secondInt, const char* lastText);

KQ_EXPORT bool KQ_CALL KQWeb_CircularPattern(int32_t userId, int32_t channel, const char* firstText,
                                             int32_t count, const char** texts, const double* point,
                                             const double* secondPoint, double value,
                                             int32_t firstInt, int32_t secondInt,
                                             const char* lastText);

KQ_EXPORT bool KQ_CALL KQWeb_CircularPattern2(int32_t userId, int32_t channel,
                                              const char* firstText, int32_t count,
                                              const char** texts, const char* secondText,
                                              double value, int32_t firstInt, int32_t secondInt,
                                              const char* lastText);

/* twoInts, twoValues, twoFlags: two values each (never null). twoTexts: exactly two texts
 * (the array is never null; each entry may be). */
KQ_EXPORT bool KQ_CALL KQWeb_Extrude3(int32_t userId, int32_t channel, const char* firstText,
                                      int32_t count, const char** texts, const char* secondText,
                                      const int32_t* twoInts, const double* twoValues,
                                      const bool* twoFlags, const char** twoTexts,
                                      const char* lastText);

/* ---- 2D sketches: begin, inspect, end ------------------------------------------------ */

/* The three begin functions return the success flag; sketch (optional) receives the new
 * sketch's number, which the geometry functions and KQWeb_EndSketch take. */
KQ_EXPORT bool KQ_CALL KQWeb_BeginSketch2dOnRefPlane(int32_t userId, int32_t channel,
                                                     const char* plane, int64_t* sketch);

KQ_EXPORT bool KQ_CALL KQWeb_BeginSketch2dOnPlanarFace(int32_t userId, int32_t channel,
                                                       const char* firstText,
                                                       const char* secondText, int64_t* sketch);

/* keyPointCount (optional) receives the number of the sketch's key points; origin and
 * normal (required) three doubles each. */
KQ_EXPORT bool KQ_CALL KQWeb_BeginEditSketch(int32_t userId, int32_t channel,
                                             const char* sketchText, int32_t* keyPointCount,
                                             double* origin, double* normal);

/* count: room in values, in doubles, also sent as the number wanted. values (optional)
 * receives the key point values by the caller-buffer rule above. */
KQ_EXPORT bool KQ_CALL KQWeb_GetSketchKeyPoints(int32_t userId, int32_t channel,
                                                const char* sketchText, int32_t count,
                                                double* values);

KQ_EXPORT bool KQ_CALL KQWeb_EndSketch(int32_t userId, int32_t channel, int64_t sketch,
                                       const char* text);

KQ_EXPORT bool KQ_CALL KQWeb_AbortSketch(int32_t userId, int32_t channel, int64_t sketch);

KQ_EXPORT bool KQ_CALL KQWeb_SketchReverseConstructions(int32_t userId, int32_t channel,
                                                        int32_t count, const char** entities,
                                                        const char* text);

KQ_EXPORT bool KQ_CALL KQWeb_SketchReverseFixed(int32_t userId, int32_t channel, int32_t count,
                                                const char** entities, const char* text);

/* ---- 2D sketch geometry -------------------------------------------------------------- */

/* The create functions draw into the open sketch numbered `sketch` and return the new
 * entity's number, 0 on failure. */
KQ_EXPORT int64_t KQ_CALL KQWeb_CreatePoint2d(int32_t userId, int32_t channel, int64_t sketch,
                                              const double* point);

KQ_EXPORT int64_t KQ_CALL KQWeb_CreateLine2d(int32_t userId, int32_t channel, int64_t sketch,
                                             const double* firstPoint, const double* secondPoint);

KQ_EXPORT int64_t KQ_CALL KQWeb_CreateCircle2dByCenterPoint(int32_t userId, int32_t channel,
                                                            int64_t sketch, const double* center,
                                                            double value);

KQ_EXPORT int64_t KQ_CALL KQWeb_CreateArc2dByCenterPoint(int32_t userId, int32_t channel,
                                                         int64_t sketch, const double* center,
                                                         double a, double b, double c, bool flag);

KQ_EXPORT int64_t KQ_CALL KQWeb_CreateArc2dByCenterPointEx(int32_t userId, int32_t channel,
                                                           int64_t sketch, const double* center,
                                                           const double* point, double value,
                                                           bool flag);

KQ_EXPORT int64_t KQ_CALL KQWeb_CreateArc2dBy3Points(int32_t userId, int32_t channel,
                                                     int64_t sketch, const double* firstPoint,
                                                     const double* secondPoint,
                                                     const double* thirdPoint);

KQ_EXPORT int64_t KQ_CALL KQWeb_CreateEllipse2dByCenterPoint(int32_t userId, int32_t channel,
                                                             int64_t sketch, const double* center,
                                                             double a, double b, double c);

KQ_EXPORT int64_t KQ_CALL KQWeb_CreateEllipse2dByCenterPointEx(int32_t userId, int32_t channel,
                                                               int64_t sketch, const double* center,
                                                               const double* point, double value);

KQ_EXPORT int64_t KQ_CALL KQWeb_CreateRectangle2dBy2Points(int32_t userId, int32_t channel,
                                                           int64_t sketch, const double* firstPoint,
                                                           const double* secondPoint);

KQ_EXPORT int64_t KQ_CALL KQWeb_CreateRectangle2dBy3Points(int32_t userId, int32_t channel,
                                                           int64_t sketch, const double* firstPoint,
                                                           const double* secondPoint,
                                                           const double* thirdPoint);

/* points: count points of three doubles each (may be null only for a count of 0). */
KQ_EXPORT int64_t KQ_CALL KQWeb_CreateBSpline2d(int32_t userId, int32_t channel, int64_t sketch,
                                                int32_t count, const double* points, int32_t option,
                                                bool flag);

/* position2d (optional) receives two doubles, position3d (optional) three. */
KQ_EXPORT bool KQ_CALL KQWeb_EvaluateCurve2d(int32_t userId, int32_t channel, int64_t sketch,
                                             int64_t curve, double t, double* position2d,
                                             double* position3d);

KQ_EXPORT bool KQ_CALL KQWeb_TrimCurve2d(int32_t userId, int32_t channel, int64_t sketch,
                                         int64_t curve, const double* point);

/* ---- Sketch constraints -------------------------------------------------------------- */

/* The create functions return the new constraint's number, 0 on failure. */
KQ_EXPORT int64_t KQ_CALL KQWeb_CreateConstraint2d(int32_t userId, int32_t channel,
                                                   const char* firstText, const char* secondText,
                                                   int32_t option, const char* thirdText,
                                                   const char* fourthText);

KQ_EXPORT int64_t KQ_CALL KQWeb_CreateConstraint2d_2(int32_t userId, int32_t channel, int32_t count,
                                                     const char** texts, int32_t option,
                                                     const char* firstText, const char* secondText);

KQ_EXPORT bool KQ_CALL KQWeb_EditConstraint2d(int32_t userId, int32_t channel,
                                              const char* firstText, double value,
                                              const char* secondText);

KQ_EXPORT bool KQ_CALL KQWeb_ResolveSketchConstraint2ds(int32_t userId, int32_t channel,
                                                        const char* text);

/* firstTexts and secondTexts: two text lists of `count` entries each. */
KQ_EXPORT int64_t KQ_CALL KQWeb_CreateConstraint3d(int32_t userId, int32_t channel, int32_t count,
                                                   const char** firstTexts,
                                                   const char** secondTexts, int32_t option,
                                                   const char* firstText, const char* secondText);

KQ_EXPORT bool KQ_CALL KQWeb_EditConstraint3d(int32_t userId, int32_t channel,
                                              const char* firstText, const char* secondText,
                                              const char* thirdText);

/* ---- 3D sketches --------------------------------------------------------------------- */

/* sketch (optional) receives the new sketch's number. Returns the success flag. */
KQ_EXPORT bool KQ_CALL KQWeb_BeginSketch3d(int32_t userId, int32_t channel, int64_t* sketch);

/* The create functions draw into the 3D sketch numbered `sketch` and return the new
 * entity's number, 0 on failure. */
KQ_EXPORT int64_t KQ_CALL KQWeb_CreatePoint3d(int32_t userId, int32_t channel, int64_t sketch,
                                              const double* point);

KQ_EXPORT int64_t KQ_CALL KQWeb_CreateLine3d(int32_t userId, int32_t channel, int64_t sketch,
                                             const double* firstPoint, const double* secondPoint);

KQ_EXPORT int64_t KQ_CALL KQWeb_CreateCircle3dByCenterPoint(int32_t userId, int32_t channel,
                                                            int64_t sketch, const double* sixValues,
                                                            const double* center, double value);

KQ_EXPORT int64_t KQ_CALL KQWeb_CreateArc3dByCenterPoint(int32_t userId, int32_t channel,
                                                         int64_t sketch, const double* sixValues,
                                                         const double* center, double a, double b,
                                                         double c, bool flag);

KQ_EXPORT int64_t KQ_CALL KQWeb_CreateArc3dByCenterPointEx(int32_t userId, int32_t channel,
                                                           int64_t sketch, const double* sixValues,
                                                           const double* center,
                                                           const double* point, double value,
                                                           bool flag);

KQ_EXPORT int64_t KQ_CALL KQWeb_CreateArc3dBy3Points(int32_t userId, int32_t channel,
                                                     int64_t sketch, const double* sixValues,
                                                     const double* firstPoint,
                                                     const double* secondPoint,
                                                     const double* thirdPoint);

KQ_EXPORT int64_t KQ_CALL KQWeb_CreateEllipse3dByCenterPointEx(int32_t userId, int32_t channel,
                                                               int64_t sketch,
                                                               const double* sixValues,
                                                               const double* center,
                                                               const double* point, double value);

KQ_EXPORT int64_t KQ_CALL KQWeb_CreateRectangle3dBy3Points(int32_t userId, int32_t channel,
                                                           int64_t sketch, const double* firstPoint,
                                                           const double* secondPoint,
                                                           const double* thirdPoint);

/* points: count points of three doubles each (may be null only for a count of 0). */
KQ_EXPORT int64_t KQ_CALL KQWeb_CreateBSpline3d(int32_t userId, int32_t channel, int64_t sketch,
                                                int32_t count, const double* points, int32_t option,
                                                bool flag);

/* position (optional) receives three doubles. */
KQ_EXPORT bool KQ_CALL KQWeb_EvaluateCurve3d(int32_t userId, int32_t channel, int64_t curve,
                                             double t, double* position);

KQ_EXPORT bool KQ_CALL KQWeb_TrimCurve3d(int32_t userId, int32_t channel, int64_t sketch,
                                         int64_t curve, const double* point);

/* ---- Assembly, reference entities, simulation and local tests ------------------------ */

/* Computed in the library; sends nothing and always returns 31. */
KQ_EXPORT int32_t KQ_CALL KQWeb_TestGetDoubleNumber(void);

/* Computed in the library; sends nothing. Sets values[i] = i + 1 for i below count and
 * returns true; a count below 1 writes nothing. Returns false, writing nothing, when
 * values is null and count is at least 1. */
KQ_EXPORT bool KQ_CALL KQWeb_TestGetDoubleValues(int32_t count, double* values);

/* Extensions, answered in the library: they send nothing and start no kernel client. The
 * channel is taken as every function takes it (0 or less: the user's own). */

/* How many times this library, since it was loaded, has started a kernel client for the
 * channel or found one running and taken it over; 0 when none ever ran. It changes
 * whenever the channel's client is a new one (after a client ended inside a call, after
 * the idle cleanup, after KQWeb_StopModeler and a later call), so a host that reads it
 * before and after a call knows whether the call reached a new client, which holds none
 * of the model the former one held. */
KQ_EXPORT int64_t KQ_CALL KQWeb_GetClientLaunchCount(int32_t userId, int32_t channel);

/* From now on the channel's kernel clients start in `folder` (their working directory and
 * the dir= of their command line, under which their file names resolve), also when the
 * library starts one again on its own. The folder must be an absolute path of an existing
 * folder; anything else is refused (false, with a log line) and changes nothing. Null or
 * an empty text goes back to the host's current directory at each start. A client that
 * runs already keeps its folder. */
KQ_EXPORT bool KQ_CALL KQWeb_SetClientFolder(int32_t userId, int32_t channel, const char* folder);

/* Puts this library instance's server window and all its kernel clients into the window
 * namespace `name`, apart from the windows of every other namespace: the library never
 * finds, takes over or sends to a kernel client of another namespace, and its clients
 * never reach the server window of another. Two hosts of one system user that number
 * their users alike thus never share a kernel client. `name` is 1 to 32 characters of
 * A-Z, a-z, 0-9, '_' and '-'; null or an empty text is the default namespace, that of
 * every host that sets none. Call it before the first call that starts a kernel client: a
 * bad name, or a call once a kernel client has been looked for or the server window made,
 * is refused (false, with a log line) and changes nothing. Takes no user or channel. */
KQ_EXPORT bool KQ_CALL KQWeb_SetWindowNamespace(const char* name);

/* firstTexts and secondTexts: two text lists of `count` entries each. Returns the new
 * connector's number, 0 on failure. */
KQ_EXPORT int64_t KQ_CALL KQWeb_CreateMateConnector(int32_t userId, int32_t channel, int32_t count,
                                                    const char** firstTexts,
                                                    const char** secondTexts, const double* point,
                                                    const char* text);

/* elements: count elements of 8 bytes each, sent as they are (may be null only for a
 * count of 0). Returns the answer's 64-bit value, 0 on failure. */
KQ_EXPORT int64_t KQ_CALL KQWeb_DoSimulation(int32_t userId, int32_t channel, int32_t count,
                                             const void* elements);

/* count: room in buffer in 8-byte elements, also sent as the number wanted. buffer
 * (optional) receives the elements by the caller-buffer rule above. */
KQ_EXPORT bool KQ_CALL KQWeb_GetSimulationData(int32_t userId, int32_t channel, int32_t count,
                                               void* buffer);

KQ_EXPORT int64_t KQ_CALL KQWeb_CreateSketchFromEntities(int32_t userId, int32_t channel,
                                                         int32_t count, const char** texts,
                                                         bool flag, const char* text);

/* values: six doubles. Returns the new reference entity's number, 0 on failure. */
KQ_EXPORT int64_t KQ_CALL KQWeb_CreateRefEntity(int32_t userId, int32_t channel, int32_t option,
                                                int32_t count, const char** texts,
                                                const double* values, const char* text);

/* ---- Sweep, loft and other features -------------------------------------------------- */

KQ_EXPORT bool KQ_CALL KQWeb_Sweep(int32_t userId, int32_t channel, const char* firstText,
                                   int32_t count, const char** texts, int32_t secondCount,
                                   const char** secondTexts, const char* lastText);

KQ_EXPORT bool KQ_CALL KQWeb_Hollow(int32_t userId, int32_t channel, const char* firstText,
                                    int32_t count, const char** texts, double value,
                                    const char* lastText);

KQ_EXPORT bool KQ_CALL KQWeb_MirrorEntities(int32_t userId, int32_t channel, int32_t count,
                                            const char** texts, const char* firstText,
                                            const char* lastText);

/* values: valueCount elements of 8 bytes each (may be null only for a count of 0). Returns
 * the number of what was made, 0 on failure. */
KQ_EXPORT int64_t KQ_CALL KQWeb_CreateHelix(int32_t userId, int32_t channel, const char* firstText,
                                            int32_t count, const char** texts,
                                            const char* secondText, bool flag, int32_t valueCount,
                                            const void* values, const char* lastText);

/* entries: count elements of 24 bytes each, one per entry of the first list. Returns the
 * number of what was made, 0 on failure. */
KQ_EXPORT int64_t KQ_CALL KQWeb_Loft(int32_t userId, int32_t channel, int32_t count,
                                     const char** texts, const void* entries, int32_t secondCount,
                                     const char** secondTexts, const char* lastText);

/* values: count elements of 8 bytes each, one per entry of the first list. */
KQ_EXPORT bool KQ_CALL KQWeb_Route(int32_t userId, int32_t channel, const double* point,
                                   int32_t count, const char** texts, const void* values,
                                   int32_t secondCount, const char** secondTexts,
                                   const char* lastText);

/* featureNumber (optional) receives the answer's feature number. Returns the answer's
 * int32 value, 0 on failure. */
KQ_EXPORT int32_t KQ_CALL KQWeb_ApplyFeature(int32_t userId, int32_t channel, int32_t firstInt,
                                             int32_t* featureNumber, const char* firstText);

KQ_EXPORT bool KQ_CALL KQWeb_Taper(int32_t userId, int32_t channel, const char* firstText,
                                   const char* secondText, const char* thirdText, int32_t count,
                                   const char** texts, double value, int32_t secondCount,
                                   const char** secondTexts, double secondValue,
                                   const char* lastText);

#ifdef __cplusplus
}
#endif

#endif /* KQWEBKERNELSERVER_KQWEBKERNELSERVER_H */
