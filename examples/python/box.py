import ctypes
lib = ctypes.CDLL("build/release/bin/libKQWebKernelServer.so")
lib.KQWeb_StartModeler.argtypes = lib.KQWeb_StopModeler.argtypes = [ctypes.c_int32] * 3
lib.KQWeb_StartModeler.restype = lib.KQWeb_StopModeler.restype = ctypes.c_bool
lib.KQWeb_CreateSolidBox.argtypes = [ctypes.c_int32, ctypes.c_int32] + [ctypes.POINTER(ctypes.c_double)] * 4
lib.KQWeb_CreateSolidBox.restype = ctypes.c_int64
point = lambda *v: (ctypes.c_double * 3)(*v)
assert lib.KQWeb_StartModeler(5, 0, 0)
body = lib.KQWeb_CreateSolidBox(5, 0, point(0, 0, 0), point(10, 0, 0), point(0, 20, 0), point(0, 0, 30))
print("body", body)
assert body != 0 and lib.KQWeb_StopModeler(5, 0, 0)
