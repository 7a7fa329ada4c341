# The layers of the library as build targets.
#
# Every layer of src/ is a static library kq_<layer> that links the layer below it, and its
# sources see one include folder of the build tree, <build>/layers/<layer>/, made here at
# configure time. That folder has the same spelling as the source tree ("platform/KQLog.h",
# "KQWebKernelServer/classes/KQData.h") and holds:
#   - a forwarding header for each header of the layer itself and of the layers below it,
#     which includes the real header in src/ or include/ (so messages, the debugger and
#     clang-tidy see the real file);
#   - for each header of a layer above, a header that stops the build with a message that
#     names both layers.
# So an include that runs up the layers fails to build, and an include of a header that
# does not exist fails as before. Every header is also compiled once with the include folder
# of its own layer (kq_<layer>_headers, one source a layer that includes all of them), so an
# include that runs up fails in a header that only higher layers use as well. Folders are read again whenever a header is added or
# removed; a file is rewritten only when its text changes.
#
# The public headers of include/KQWebKernelServer/ belong to the layer that has the source
# of the same name (KQData.h to transport/KQData.cpp), or else to the layer that
# KQ_PUBLIC_HEADER_LAYER names for them below.

set(KQ_LAYERS platform model wire transport protocol clients web)
list(TRANSFORM KQ_LAYERS PREPEND kq_ OUTPUT_VARIABLE KQ_LAYER_TARGETS)
set(KQ_LAYER_ROOT ${CMAKE_BINARY_DIR}/layers)

# Public headers without a source of their name.
set(KQ_PUBLIC_HEADER_LAYER_KQExport.h platform)
set(KQ_PUBLIC_HEADER_LAYER_KQTypes.h platform)
set(KQ_PUBLIC_HEADER_LAYER_KQAttributeType.h model)
set(KQ_PUBLIC_HEADER_LAYER_KQOperations.def wire)
set(KQ_PUBLIC_HEADER_LAYER_KQWebKernelServer.h web)

# "a, b and c"
function(kq_layer_list_text out)
    set(items ${ARGN})
    list(LENGTH items count)
    if(count LESS 2)
        set(${out} "${items}" PARENT_SCOPE)
        return()
    endif()
    list(POP_BACK items last)
    list(JOIN items ", " text)
    set(${out} "${text} and ${last}" PARENT_SCOPE)
endfunction()

# Writes <build>/layers/<layer>/ for every layer and removes what no longer belongs there.
function(kq_make_layer_folders)
    # Every header, as <layer>|<path as included>|<real file>.
    set(headers)
    foreach(layer ${KQ_LAYERS})
        file(GLOB_RECURSE found CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/src/${layer}/*.h ${PROJECT_SOURCE_DIR}/src/${layer}/*.def)
        foreach(file ${found})
            file(RELATIVE_PATH path ${PROJECT_SOURCE_DIR}/src ${file})
            list(APPEND headers "${layer}|${path}|${file}")
        endforeach()
    endforeach()
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
         ${PROJECT_SOURCE_DIR}/include/KQWebKernelServer/*.h
         ${PROJECT_SOURCE_DIR}/include/KQWebKernelServer/*.def)
    foreach(file ${found})
        file(RELATIVE_PATH path ${PROJECT_SOURCE_DIR}/include ${file})
        get_filename_component(name ${file} NAME)
        get_filename_component(stem ${file} NAME_WE)
        set(owner ${KQ_PUBLIC_HEADER_LAYER_${name}})
        if(NOT owner)
            foreach(layer ${KQ_LAYERS})
                if(EXISTS ${PROJECT_SOURCE_DIR}/src/${layer}/${stem}.cpp)
                    set(owner ${layer})
                    break()
                endif()
            endforeach()
        endif()
        if(NOT owner)
            message(FATAL_ERROR "The public header ${path} belongs to no layer: give it a source "
                                "of its name in src/<layer>/, or name its layer in "
                                "cmake/KQLayers.cmake (KQ_PUBLIC_HEADER_LAYER_${name}).")
        endif()
        list(APPEND headers "${owner}|${path}|${file}")
    endforeach()

    # The headers of the other system's platform code are compiled on that system only.
    if(WIN32)
        set(other_system platform/posix/)
    else()
        set(other_system platform/win32/)
    endif()
    set(below)
    foreach(layer ${KQ_LAYERS})
        set(own)
        list(APPEND below ${layer})
        kq_layer_list_text(allowed ${below})
        set(folder ${KQ_LAYER_ROOT}/${layer})
        set(written)
        foreach(entry ${headers})
            string(REPLACE "|" ";" entry "${entry}")
            list(GET entry 0 owner)
            list(GET entry 1 path)
            list(GET entry 2 file)
            if(owner IN_LIST below)
                set(text "// Made by the build: ${path} of the layer ${owner}, which ${layer} may include.\n#include \"${file}\"\n")
            else()
                set(text "// Made by the build: ${path} lies in a layer above ${layer}.\n#error \"${path} is of the layer ${owner}, above ${layer}: a file of ${layer} includes headers of ${allowed} only\"\n")
            endif()
            if(owner STREQUAL layer AND NOT path MATCHES "\\.def$" AND NOT path MATCHES "^${other_system}")
                string(APPEND own "#include \"${path}\"\n")
            endif()
            file(CONFIGURE OUTPUT ${folder}/${path} CONTENT "${text}")
            list(APPEND written ${folder}/${path})
        endforeach()
        file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/layer-headers/${layer}.cpp
             CONTENT "// Made by the build: every header of the layer ${layer}.\n${own}")
        file(GLOB_RECURSE present ${folder}/*)
        foreach(file ${present})
            if(NOT file IN_LIST written)
                file(REMOVE ${file})
            endif()
        endforeach()
    endforeach()
endfunction()

# kq_layer(<layer> <sources>...): the static library kq_<layer> on the layer below it.
function(kq_layer layer)
    list(FIND KQ_LAYERS ${layer} index)
    if(index LESS 0)
        message(FATAL_ERROR "kq_layer: ${layer} is not one of the layers (${KQ_LAYERS})")
    endif()
    add_library(kq_${layer} STATIC ${ARGN})
    target_include_directories(kq_${layer} PUBLIC ${KQ_LAYER_ROOT}/${layer})
    target_compile_definitions(kq_${layer} PRIVATE KQ_BUILDING_LIBRARY INTERFACE KQ_STATIC_LINK)
    if(index GREATER 0)
        math(EXPR index "${index} - 1")
        list(GET KQ_LAYERS ${index} lower)
        target_link_libraries(kq_${layer} PUBLIC kq_${lower})
    endif()
    add_library(kq_${layer}_headers OBJECT ${CMAKE_BINARY_DIR}/layer-headers/${layer}.cpp)
    target_compile_definitions(kq_${layer}_headers PRIVATE KQ_BUILDING_LIBRARY)
    target_link_libraries(kq_${layer}_headers PRIVATE kq_${layer})
endfunction()
