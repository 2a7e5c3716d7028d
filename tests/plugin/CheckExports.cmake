# Checks that a shared module's dynamic symbol table defines VSTPluginMain and nothing else.
#   cmake -DMODULE=<path> -P CheckExports.cmake
find_program(NM nm REQUIRED)
execute_process(COMMAND "${NM}" -D --defined-only "${MODULE}"
                OUTPUT_VARIABLE _symbols RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
    message(FATAL_ERROR "nm failed on ${MODULE}")
endif()
string(REGEX MATCHALL "[^\n]+" _lines "${_symbols}")
set(_names)
foreach(_line IN LISTS _lines)
    string(REGEX REPLACE "^.* " "" _name "${_line}")
    list(APPEND _names "${_name}")
endforeach()
if(NOT _names STREQUAL "VSTPluginMain")
    message(FATAL_ERROR "${MODULE} exports [${_names}], expected only VSTPluginMain")
endif()
message(STATUS "${MODULE} exports only VSTPluginMain")
