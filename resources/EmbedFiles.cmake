# Turns files into C++ byte arrays, run at build time as
#   cmake -DOUTPUT=<file.cpp> -DHEADER=<include> -DNAMESPACE=<ns> -DNAMES=<a|b> -DFILES=<fa|fb> -P EmbedFiles.cmake
# Each NAMES[i] becomes `const char NAMES[i][]` holding FILES[i]'s bytes plus a terminating NUL,
# and `const int NAMES[i]Size` its byte count without that NUL.
cmake_minimum_required(VERSION 3.22)

foreach(_var OUTPUT HEADER NAMESPACE NAMES FILES)
    if(NOT DEFINED ${_var})
        message(FATAL_ERROR "EmbedFiles: ${_var} is not set")
    endif()
endforeach()

string(REPLACE "|" ";" NAMES "${NAMES}")
string(REPLACE "|" ";" FILES "${FILES}")
list(LENGTH NAMES _count)
list(LENGTH FILES _fileCount)
if(NOT _count EQUAL _fileCount)
    message(FATAL_ERROR "EmbedFiles: ${_count} names for ${_fileCount} files")
endif()

set(_text "// Generated at build time from the files of resources/; edit those, not this.\n")
string(APPEND _text "#include \"${HEADER}\"\n\nnamespace ${NAMESPACE}\n{\n")

math(EXPR _last "${_count} - 1")
foreach(_i RANGE ${_last})
    list(GET NAMES ${_i} _name)
    list(GET FILES ${_i} _file)
    file(READ "${_file}" _hex HEX)
    string(LENGTH "${_hex}" _hexLength)
    math(EXPR _size "${_hexLength} / 2")
    # Sixteen bytes a line, each byte a character literal.
    string(REGEX REPLACE "(................................)" "\\1\n    " _bytes "${_hex}")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," _bytes "${_bytes}")
    string(APPEND _text "\nconst char ${_name}[] = {\n    ${_bytes}'\\0'};\n")
    string(APPEND _text "const int ${_name}Size = ${_size};\n")
endforeach()

string(APPEND _text "\n} // namespace ${NAMESPACE}\n")

file(WRITE "${OUTPUT}" "${_text}")
