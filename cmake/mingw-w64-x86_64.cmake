# Cross build for 64-bit Windows with the mingw-w64 toolchain (POSIX thread model, so that
# std::thread and std::mutex are available).
#
#   cmake -S . -B build/mingw -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# Every program and the library are linked statically against the compiler's runtime
# (libgcc, libstdc++, winpthread), so that the built files need no DLL beyond the ones
# Windows itself ships.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KQ_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KQ_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KQ_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KQ_MINGW_PREFIX}-windres)

# Headers and libraries come from the cross tree only; programs (code generators and the
# like) still come from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${KQ_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(KQ_MINGW_STATIC_RUNTIME "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${KQ_MINGW_STATIC_RUNTIME}")
# Only what KQ_EXPORT marks (__declspec(dllexport)) leaves the library: the linker must not
# export every global symbol when it finds none marked.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${KQ_MINGW_STATIC_RUNTIME} -Wl,--exclude-all-symbols")
