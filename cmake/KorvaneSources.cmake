# Sources are collected per folder so that a new unit needs no edit here.
# Widget code lives only in */ui/, views/, mainwindow/ and app/.
function(korvane_collect out)
    set(result)
    foreach(dir ${ARGN})
        file(GLOB found CONFIGURE_DEPENDS
            ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.h ${CMAKE_SOURCE_DIR}/${dir}/*.c)
        list(APPEND result ${found})
    endforeach()
    set(${out} ${result} PARENT_SCOPE)
endfunction()

# Precompiles the given system and Qt headers (<QString>, ...) for the C++ sources of a target.
# ccache is told that the precompiled header's macros and time stamps do not matter, else it would
# not cache these objects at all.
function(korvane_precompile target)
    if(NOT KORVANE_PCH)
        return()
    endif()
    set(headers)
    foreach(header ${ARGN})
        list(APPEND headers "$<$<COMPILE_LANGUAGE:CXX>:${header}>")
    endforeach()
    target_precompile_headers(${target} PRIVATE ${headers})
    korvane_pch_launcher(${target})
endfunction()

function(korvane_pch_launcher target)
    if(KORVANE_PCH AND CCACHE_PROGRAM)
        set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER
            "${CMAKE_COMMAND};-E;env;CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime;${CCACHE_PROGRAM}")
    endif()
endfunction()
