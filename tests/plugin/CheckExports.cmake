# Checks that the plug-in module exports VSTPluginMain and nothing else: a Linux module's dynamic
# symbol table (nm), a Windows DLL's export table (the MinGW objdump, given as OBJDUMP).
#   cmake -DMODULE=<path> [-DOBJDUMP=<objdump>] -P CheckExports.cmake
set(_names)
if(MODULE MATCHES "\\.dll$")
    if(NOT OBJDUMP)
        find_program(OBJDUMP x86_64-w64-mingw32-objdump REQUIRED)
    endif()
    execute_process(COMMAND "${OBJDUMP}" -p "${MODULE}"
                    OUTPUT_VARIABLE _table RESULT_VARIABLE _result)
    if(NOT _result EQUAL 0)
        message(FATAL_ERROR "objdump failed on ${MODULE}")
    endif()
    # The name pointer table lists each exported name as "[ordinal] name".
    string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(([ \t]+\\[[ 0-9]+\\][^\n]*\n)*)"
           _match "${_table}")
    string(REGEX MATCHALL "\\][ \t]*[^\n]+" _entries "${CMAKE_MATCH_1}")
    foreach(_entry IN LISTS _entries)
        string(REGEX REPLACE "^\\][ \t]*" "" _name "${_entry}")
        list(APPEND _names "${_name}")
    endforeach()
else()
    find_program(NM nm REQUIRED)
    execute_process(COMMAND "${NM}" -D --defined-only "${MODULE}"
                    OUTPUT_VARIABLE _symbols RESULT_VARIABLE _result)
    if(NOT _result EQUAL 0)
        message(FATAL_ERROR "nm failed on ${MODULE}")
    endif()
    string(REGEX MATCHALL "[^\n]+" _lines "${_symbols}")
    foreach(_line IN LISTS _lines)
        string(REGEX REPLACE "^.* " "" _name "${_line}")
        list(APPEND _names "${_name}")
    endforeach()
endif()
if(NOT _names STREQUAL "VSTPluginMain")
    message(FATAL_ERROR "${MODULE} exports [${_names}], expected only VSTPluginMain")
endif()
message(STATUS "${MODULE} exports only VSTPluginMain")
