# Cross-building the 64-bit Windows plug-in with Debian's MinGW-w64 (the POSIX-threads flavour,
# which std::thread and std::mutex need). The test programs run under Wine.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DVELKO_WINDOWS_DEPS=<prefix> ...
# VELKO_WINDOWS_DEPS is the folder the dependencies were cross-built into (scripts/windows-deps).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)

# Passed on to the try_compile projects CMake configures with this file.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELKO_WINDOWS_DEPS)

# Libraries and headers for Windows come from the MinGW folder and our dependency prefix only;
# programs (juceaide, the code generators) and CMake packages of host tools from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${_triple})
if(VELKO_WINDOWS_DEPS)
    list(APPEND CMAKE_FIND_ROOT_PATH "${VELKO_WINDOWS_DEPS}")
    list(APPEND CMAKE_PREFIX_PATH "${VELKO_WINDOWS_DEPS}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# Static libraries first (zlib also comes as an import library of its DLL).
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(ZLIB_USE_STATIC_LIBS ON)

# Everything linked in: the module and the test programs need no MinGW run-time DLL beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# CTest (and GoogleTest's discovery) start the Windows programs through Wine, by way of
# scripts/wine-run, which keeps Wine from dropping a process's start now and then.
find_program(VELKO_WINE NAMES wine wine64)
if(VELKO_WINE)
    get_filename_component(_wine_run "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run" ABSOLUTE)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${_wine_run};${VELKO_WINE}")
endif()
