/* The one export macro of KQWebKernelServer.
 *
 * Every symbol of the library is hidden unless it is marked with KQ_EXPORT: the flat
 * KQWeb_ functions, and the message, structure and entity classes that the kernel
 * client program shares with the library. This header is plain C so that the flat
 * function header can use it.
 *
 * KQ_BUILDING_LIBRARY is set while the library's own sources are compiled; KQ_STATIC_LINK
 * is set for programs that link the library's static layers directly (the tests and the
 * reference kernel client). A host that loads the shared library defines neither.
 */
#ifndef KQWEBKERNELSERVER_KQEXPORT_H
#define KQWEBKERNELSERVER_KQEXPORT_H

#if defined(_WIN32)
#if defined(KQ_BUILDING_LIBRARY)
#define KQ_EXPORT __declspec(dllexport)
#elif defined(KQ_STATIC_LINK)
#define KQ_EXPORT
#else
#define KQ_EXPORT __declspec(dllimport)
#endif
#define KQ_CALL __stdcall
#else
#define KQ_EXPORT __attribute__((visibility("default")))
#define KQ_CALL
#endif

#endif /* KQWEBKERNELSERVER_KQEXPORT_H */
