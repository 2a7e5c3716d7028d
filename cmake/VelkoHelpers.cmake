# Shared compile settings and small helpers for Velko's targets.

# IEEE arithmetic everywhere: no fused multiply-add, no fast-math.
add_compile_options(-ffp-contract=off -fno-fast-math)

if(VELKO_SANITIZE AND VELKO_SANITIZE_THREAD)
    message(FATAL_ERROR "VELKO_SANITIZE and VELKO_SANITIZE_THREAD need separate build trees")
endif()
if(VELKO_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()
# ThreadSanitizer, for the tests that play while other threads write parameters and state.
if(VELKO_SANITIZE_THREAD)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()

# One of the libraries that hold JUCE's modules: compiled here from the named modules' own sources
# (not those of the modules they depend on), or, when VELKO_JUCE_ARCHIVES names another build tree,
# the archive that tree compiled (at the same place in it). Its settings are given with
# velko_juce_scope.
function(velko_juce_library target)
    cmake_parse_arguments(PARSE_ARGV 1 _arg "" "" "MODULES")
    if(VELKO_JUCE_ARCHIVES)
        file(RELATIVE_PATH _folder "${CMAKE_BINARY_DIR}" "${CMAKE_CURRENT_BINARY_DIR}")
        set(_archive "${VELKO_JUCE_ARCHIVES}")
        if(_folder)
            string(APPEND _archive "/${_folder}")
        endif()
        string(APPEND _archive "/${CMAKE_STATIC_LIBRARY_PREFIX}${target}${CMAKE_STATIC_LIBRARY_SUFFIX}")
        if(NOT EXISTS "${_archive}")
            message(FATAL_ERROR "VELKO_JUCE_ARCHIVES: ${_archive} does not exist (build that tree first)")
        endif()
        # An imported archive, not a bare file name, so that it links before the archives and
        # libraries its code calls, as a library compiled here would.
        add_library(${target} STATIC IMPORTED GLOBAL)
        set_target_properties(${target} PROPERTIES IMPORTED_LOCATION "${_archive}")
    else()
        add_library(${target} STATIC)
        set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden)
        foreach(_module IN LISTS _arg_MODULES)
            # Read here, not through a generator expression, which would also bring the sources
            # of the modules it depends on.
            get_target_property(_sources juce::${_module} INTERFACE_SOURCES)
            target_sources(${target} PRIVATE ${_sources})
        endforeach()
    endif()
endfunction()

# Warnings for our own code only (JUCE's sources compile with their own set). -Wno-psabi: the
# lane kernels hand AVX registers between functions that are all inlined into one kernel; GCC's
# note that passing them changed in GCC 4.6 concerns calls between separately built code.
function(velko_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror=return-type -Wno-psabi)
endfunction()

# Code on the audio path: -O3 outside Debug builds, for the vectoriser (GCC's -O2 leaves most
# block loops scalar). The arithmetic stays IEEE: no contraction, no fast-math.
function(velko_audio_path_optimisation target)
    target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-O3>)
endfunction()

# A library made of every .cpp file in a folder. KIND is STATIC or OBJECT.
function(velko_folder_library target kind)
    file(GLOB _sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
    if(NOT _sources)
        # A folder whose code is still to come builds as an empty library.
        set(_empty "${CMAKE_CURRENT_BINARY_DIR}/${target}_empty.cpp")
        file(WRITE "${_empty}" "// empty\n")
        set(_sources "${_empty}")
    endif()
    add_library(${target} ${kind} ${_sources})
    target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}")
    velko_warnings(${target})
endfunction()

# The files of a GUI or processor target compiled in batches: each of them spends most of its time
# on the same JUCE templates and inline functions, which a batch compiles once.
function(velko_batch_sources target)
    if(VELKO_UNITY_TESTS)
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    endif()
endfunction()

# A GoogleTest program made of every .cpp file in tests/<folder>, registered with CTest.
function(velko_test_suite name folder)
    file(GLOB _sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp")
    if(NOT _sources)
        return()
    endif()
    add_executable(${name} ${_sources})
    velko_warnings(${name})
    target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
    target_link_libraries(${name} PRIVATE ${ARGN} velko_test_support GTest::gtest GTest::gmock
                                          GTest::gtest_main)
    if(VELKO_UNITY_TESTS)
        set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    endif()
    # A test program's own code is compiled for a quick build, not a quick run: the code under
    # test, in the libraries, keeps its optimisation, and the suite's time goes there. At -O0 a
    # batch of test files compiles in about half the time of -O2. (Under ThreadSanitizer the
    # tests' accesses are checked too, and run faster optimised.)
    if(NOT VELKO_SANITIZE_THREAD)
        target_compile_options(${name} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-O0>)
    endif()
    if(VELKO_TESTS_PER_PROGRAM)
        # Two halves of each program (GoogleTest's shards), so that a long program's tests share
        # the cores.
        foreach(_shard RANGE 1)
            add_test(NAME ${name}-${_shard} COMMAND ${name})
            set_tests_properties(${name}-${_shard} PROPERTIES ENVIRONMENT
                "VELKO_SOURCE_DIR=${PROJECT_SOURCE_DIR};GTEST_TOTAL_SHARDS=2;GTEST_SHARD_INDEX=${_shard}")
        endforeach()
    else()
        # A cross build lists a program's tests when CTest starts, not after linking: the listing
        # runs the program under Wine, which would otherwise start (and make its prefix in the
        # user's home) during the build.
        set(_discovery POST_BUILD)
        if(CMAKE_CROSSCOMPILING)
            set(_discovery PRE_TEST)
        endif()
        gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 DISCOVERY_MODE ${_discovery}
                             PROPERTIES ENVIRONMENT "VELKO_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
    endif()
endfunction()

# Precompiles the JUCE module headers (given as <module/module.h>) that the target's files include,
# so that each target parses them once: they are most of the compile time of a GUI or processor
# source file. Skipped under a compiler cache, which cannot cache files built on a precompiled
# header (the cache already saves more there).
function(velko_precompile_juce target)
    if(NOT VELKO_PRECOMPILED_HEADERS OR CMAKE_CXX_COMPILER_LAUNCHER)
        return()
    endif()
    target_precompile_headers(${target} PRIVATE ${ARGN})
endfunction()

# Compiles the target's files on another target's precompiled JUCE headers instead of precompiling
# its own. Only for a target whose files are compiled with the same flags and definitions: GCC
# passes over a header precompiled otherwise (with a -Winvalid-pch warning) and parses the header
# itself.
function(velko_reuse_precompiled_juce target from)
    if(NOT VELKO_PRECOMPILED_HEADERS OR CMAKE_CXX_COMPILER_LAUNCHER)
        return()
    endif()
    target_precompile_headers(${target} REUSE_FROM ${from})
endfunction()
