# Install and package rules.
#
# The library starts its kernel client program from its own folder and writes its logs
# into logs/ there, so the install keeps the two side by side:
#
#   Linux                                        Windows
#   lib/kqweb/libKQWebKernelServer.so.1.0.0      bin/KQWebKernelServer.dll
#   lib/kqweb/libKQWebKernelServer.so.1 -> ...   bin/KQWebKernelClient.exe
#   lib/kqweb/libKQWebKernelServer.so -> ...     bin/libKQWebKernelServer.dll.a
#   lib/kqweb/KQWebKernelClient.exe              bin/kqweb.exe
#   lib/libKQWebKernelServer.so.1 -> kqweb/...
#   lib/libKQWebKernelServer.so -> kqweb/...
#   bin/kqweb
#   lib/python3/dist-packages/kqweb/ (the Python package)
#   include/KQWebKernelServer/*.h (the C API), include/KQWebKernelServer/classes/ (the C++ classes)
#   lib/cmake/KQWebKernelServer/*.cmake, lib/pkgconfig/KQWebKernelServer.pc
#   share/doc/KQWebKernelServer/ (README, docs, LICENSE, CHANGELOG)
#   (with the prefix /usr, as in the Debian package: lib/kqweb/logs -> /var/log/kqweb)
#
# On Linux the library and the client live in a folder of their own, lib/kqweb/, so the
# client (a program, not a library) stays out of the shared library folder. The links in
# lib/ let the dynamic loader and the linker find the library on their usual search path;
# the library resolves its own folder through such links to lib/kqweb/, where the client
# is. On Windows a DLL is found beside the program that loads it, so everything of the
# library shares bin/.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KQ_PACKAGE KQWebKernelServer)
set(KQ_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/${KQ_PACKAGE})
set(KQ_CLIENT_FILE ${CMAKE_BINARY_DIR}/bin/KQWebKernelClient.exe)
if(WIN32)
    set(KQ_LIBRARY_DIR ${CMAKE_INSTALL_BINDIR})
else()
    set(KQ_LIBRARY_DIR ${CMAKE_INSTALL_LIBDIR}/kqweb)
endif()

target_include_directories(KQWebKernelServer INTERFACE
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

install(TARGETS KQWebKernelServer EXPORT KQWebKernelServerTargets
    RUNTIME DESTINATION ${KQ_LIBRARY_DIR} COMPONENT runtime
    LIBRARY DESTINATION ${KQ_LIBRARY_DIR} COMPONENT runtime NAMELINK_COMPONENT development
    ARCHIVE DESTINATION ${KQ_LIBRARY_DIR} COMPONENT development)
# The program that carries the client's name in the build's output folder is the one the
# library starts, so that is the one installed beside it.
install(PROGRAMS ${KQ_CLIENT_FILE} DESTINATION ${KQ_LIBRARY_DIR} COMPONENT runtime)
if(TARGET kqweb)
    if(NOT WIN32)
        file(RELATIVE_PATH KQ_TOOL_TO_LIBRARY ${CMAKE_INSTALL_FULL_BINDIR}
             ${CMAKE_INSTALL_PREFIX}/${KQ_LIBRARY_DIR})
        set_target_properties(kqweb PROPERTIES INSTALL_RPATH "$ORIGIN/${KQ_TOOL_TO_LIBRARY}")
    endif()
    install(TARGETS kqweb RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
endif()
if(NOT WIN32)
    set(KQ_SONAME libKQWebKernelServer.so.${PROJECT_VERSION_MAJOR})
    install(CODE "
        set(lib \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}\")
        file(MAKE_DIRECTORY \"\${lib}\")
        foreach(name ${KQ_SONAME} libKQWebKernelServer.so)
            message(STATUS \"Installing: \${lib}/\${name} -> kqweb/\${name}\")
            file(CREATE_LINK kqweb/\${name} \"\${lib}/\${name}\" SYMBOLIC)
        endforeach()
        # A system install keeps its logs under /var/log: the logs folder beside the
        # library leads there.
        if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
            file(MAKE_DIRECTORY \"\$ENV{DESTDIR}/var/log/kqweb\")
            message(STATUS \"Installing: \${lib}/kqweb/logs -> /var/log/kqweb\")
            file(CREATE_LINK /var/log/kqweb \"\${lib}/kqweb/logs\" SYMBOLIC)
        endif()" COMPONENT runtime)
endif()

# The Python package kqweb (pure Python over ctypes): where Debian's python3 looks with the
# prefix /usr; elsewhere PYTHONPATH names the folder. It finds the library through the
# loader's search, which the links in lib/ serve.
if(NOT WIN32 AND EXISTS ${PROJECT_SOURCE_DIR}/python/kqweb)
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/kqweb
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/python3/dist-packages COMPONENT runtime
        FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)
endif()

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/KQWebKernelServer
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

install(EXPORT KQWebKernelServerTargets NAMESPACE KQWebKernelServer::
    DESTINATION ${KQ_CMAKE_DIR} COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/KQWebKernelServerConfig.cmake.in
    ${CMAKE_BINARY_DIR}/KQWebKernelServerConfig.cmake INSTALL_DESTINATION ${KQ_CMAKE_DIR}
    PATH_VARS KQ_LIBRARY_DIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/KQWebKernelServerConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/KQWebKernelServerConfig.cmake
    ${CMAKE_BINARY_DIR}/KQWebKernelServerConfigVersion.cmake
    DESTINATION ${KQ_CMAKE_DIR} COMPONENT development)

# The pkg-config file finds its prefix from where it lies, so the install can be moved.
file(RELATIVE_PATH KQ_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" KQ_PC_TO_PREFIX "${KQ_PC_TO_PREFIX}")
# Outside the loader's usual path a consumer finds the library through its run path; a
# Windows program finds the DLL beside itself.
if(WIN32)
    set(KQ_PC_RUN_PATH "")
else()
    set(KQ_PC_RUN_PATH "-Wl,-rpath,\${libdir} ")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/KQWebKernelServer.pc.in
    ${CMAKE_BINARY_DIR}/KQWebKernelServer.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/KQWebKernelServer.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
    ${PROJECT_SOURCE_DIR}/CHANGELOG.md
    DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
    COMPONENT runtime)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
    COMPONENT development)

# One Debian package with everything: cpack -G DEB in the build folder.
set(CPACK_PACKAGE_NAME kqwebkernelserver)
set(CPACK_PACKAGE_VENDOR "KQWebKernelServer developers")
set(CPACK_PACKAGE_CONTACT "KQWebKernelServer developers <kqweb@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Library that runs CAD modeling calls of a website back end in kernel client processes")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# The Python package in it needs a python3; the library does not.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS python3)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The run-time dependencies (C and C++ runtime) are read from the built files.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps must know that the package's own program links the package's library.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
include(CPack)
