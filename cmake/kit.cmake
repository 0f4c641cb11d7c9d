# Shared settings and helpers for both build trees.
include(CTest)
include(GoogleTest)

option(KIT_SANITIZE "Build the native tree with AddressSanitizer and UBSan" OFF)
set(KIT_GOOGLETEST_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
set(KIT_BENCHMARK_DIR "" CACHE PATH "Google Benchmark sources, for the Windows build")

if(WIN32)
  # Only Windows system DLLs may be imported: libgcc, libstdc++ and
  # winpthread go into every binary.
  add_link_options(-static -static-libgcc -static-libstdc++)
  set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} -c 65001")
  enable_language(RC)
  # Programs, the library and the test programs side by side, as users get them.
  set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_SOURCE_DIR}/cmake/wine-run" "${CMAKE_BINARY_DIR}")
  # The same commit gives the same bytes on any machine, at any path, at any
  # time, so that a download can be checked against a build of one's own:
  # no link time in the PE header and the export table, source and build
  # paths written relative (the build tree's map comes last, so it wins for
  # a tree inside the source tree), archive members without dates or owners
  # (the D flag, whatever ar's own default).
  add_link_options(-Wl,--no-insert-timestamp)
  add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.>"
                      "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_BINARY_DIR}=build>")
  foreach(lang C CXX)
    set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcD <TARGET> <LINK_FLAGS> <OBJECTS>")
    set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qD <TARGET> <LINK_FLAGS> <OBJECTS>")
    set(CMAKE_${lang}_ARCHIVE_FINISH "<CMAKE_RANLIB> -D <TARGET>")
  endforeach()
elseif(KIT_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(${KIT_GOOGLETEST_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

if(WIN32)
  if(KIT_BENCHMARK_DIR)
    set(BENCHMARK_ENABLE_TESTING OFF CACHE BOOL "" FORCE)
    set(BENCHMARK_ENABLE_GTEST_TESTS OFF CACHE BOOL "" FORCE)
    set(BENCHMARK_ENABLE_INSTALL OFF CACHE BOOL "" FORCE)
    set(BENCHMARK_ENABLE_WERROR OFF CACHE BOOL "" FORCE)
    # What its feature checks cannot run when cross-compiling; MinGW has both.
    set(HAVE_STD_REGEX 1)
    set(HAVE_STEADY_CLOCK 1)
    add_subdirectory(${KIT_BENCHMARK_DIR} ${CMAKE_BINARY_DIR}/benchmark EXCLUDE_FROM_ALL)
    set(KIT_HAVE_BENCHMARK ON)
  endif()
else()
  find_package(benchmark QUIET)
  if(benchmark_FOUND)
    set(KIT_HAVE_BENCHMARK ON)
  endif()
endif()

# The kit's own narrow literals are GBK bytes (code page 936); sources stay UTF-8.
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fexec-charset=GBK> -Wall -Wextra)
if(WIN32)
  # Declare no API newer than Windows XP, the oldest Windows the kit runs on,
  # so that using one by mistake fails to build.
  add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0501 WINVER=0x0501)
endif()

# A test on a desktop of its own costs far more than a unit test: under Wine
# it is its program, on_desktop, the desktop's explorer and their share of
# the wineserver and the X server, all starting at once. CTest counts it as
# two of the tests that run at once (./kit test gives each tree its share of
# the machine in the same unit).
set(KIT_DESKTOP_TEST_COST 2)

# kit_test(NAME name [DESKTOP] SOURCES ... [LIBS ...] [LABELS ...] [RESOURCE_LOCK lock]
#          [FIXTURE fixture])
# A GoogleTest program; each of its tests becomes one CTest test, listed as
# kit_discover_tests says.
# DESKTOP: its tests show windows and rely on focus and activation: under
# Wine each of them runs on a virtual desktop of its own (kit_own_desktop), so
# that they can run side by side. RESOURCE_LOCK: what its tests share with
# others and must not use at the same time (c:\ludrow.log: ludrow_log).
# FIXTURE: its tests need that CTest fixture set up first.
function(kit_test)
  cmake_parse_arguments(T "DESKTOP" "NAME;RESOURCE_LOCK;FIXTURE" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest_main)
  kit_test_headers(${T_NAME})
  set(props "")
  if(T_DESKTOP)
    list(APPEND T_LABELS desktop)
    kit_own_desktop(${T_NAME})
    if(CMAKE_CROSSCOMPILING_EMULATOR)
      list(APPEND props PROCESSORS ${KIT_DESKTOP_TEST_COST})
    endif()
  endif()
  if(T_LABELS)
    list(APPEND props LABELS ${T_LABELS})
  endif()
  if(T_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  if(T_FIXTURE)
    list(APPEND props FIXTURES_REQUIRED ${T_FIXTURE})
  endif()
  # Tests are named program.Suite.Case, so that `ctest -R program` picks a program.
  kit_discover_tests(${T_NAME}
    TEST_PREFIX "${T_NAME}."
    PROPERTIES ${props} TIMEOUT 120)
endfunction()

# kit_discover_tests(target ARGS...): gtest_discover_tests with ARGS, listed
# by running the program. The native and x64 trees list right after the link
# (under Wine too: ./kit test boots the prefixes while it builds, and the
# listings run in parallel with the build instead of one after the other when
# CTest starts). The x86 tree lists when CTest starts, so that it builds on a
# machine that runs no 32-bit programs; there ./kit test sets
# KIT_PROGRAMS_CANNOT_RUN, and CTest lists and runs only the checks that run
# no program.
function(kit_discover_tests target)
  if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
    gtest_discover_tests(${target} ${ARGN} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120)
    get_property(includes DIRECTORY PROPERTY TEST_INCLUDE_FILES)
    list(POP_BACK includes listing)
    get_filename_component(name ${listing} NAME_WE)
    get_filename_component(folder ${listing} DIRECTORY)
    set(guarded ${folder}/${name}_where_it_runs.cmake)
    file(WRITE ${guarded}
      "if(\"\$ENV{KIT_PROGRAMS_CANNOT_RUN}\" STREQUAL \"\")\n"
      "  include(\"${listing}\")\n"
      "endif()\n")
    list(APPEND includes ${guarded})
    set_property(DIRECTORY PROPERTY TEST_INCLUDE_FILES ${includes})
  else()
    gtest_discover_tests(${target} ${ARGN} DISCOVERY_MODE POST_BUILD DISCOVERY_TIMEOUT 120)
  endif()
endfunction()

# kit_own_desktop(target): under Wine, the program (and every program and
# thread it starts) runs on a desktop of its own: tests/support/on_desktop.cpp
# and desktop_threads.cpp. Call it before gtest_discover_tests, which takes
# the runner from the target.
function(kit_own_desktop target)
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR
                 ${CMAKE_CROSSCOMPILING_EMULATOR} --own-desktop)
    target_link_libraries(${target} PRIVATE kit_desktop_threads)
    add_dependencies(${target} on_desktop)
  endif()
endfunction()

# kit_test_headers(target): the test program compiles GoogleTest's header,
# the Windows headers and the common standard ones once per tree, precompiled
# (most of a test source's compile time is spent in them).
function(kit_test_headers target)
  if(NOT TARGET kit_test_headers)
    set(source ${CMAKE_BINARY_DIR}/kit_test_headers.cpp)
    if(NOT EXISTS ${source})
      file(WRITE ${source} "// The headers of every test program, precompiled once.\n")
    endif()
    add_library(kit_test_headers STATIC ${source})
    target_link_libraries(kit_test_headers PRIVATE GTest::gtest)
    set(headers <gtest/gtest.h> <algorithm> <functional> <memory> <string> <thread> <vector>)
    if(WIN32)
      list(PREPEND headers <winsock2.h> <windows.h>)
    endif()
    list(TRANSFORM headers REPLACE "(.+)" "$<$<COMPILE_LANGUAGE:CXX>:\\1>")
    target_precompile_headers(kit_test_headers PRIVATE ${headers})
    # GoogleTest itself is not under test: built without the sanitizers and
    # with light optimisation it compiles in a fifth of the time (with them,
    # gtest-all.cc alone takes over a minute, which every test program waits for).
    foreach(gtest gtest gtest_main)
      get_target_property(options ${gtest} COMPILE_OPTIONS)
      if(options)
        list(FILTER options EXCLUDE REGEX "sanitize")
        set_property(TARGET ${gtest} PROPERTY COMPILE_OPTIONS "${options}")
      endif()
      target_compile_options(${gtest} PRIVATE -O1)
    endforeach()
  endif()
  target_precompile_headers(${target} REUSE_FROM kit_test_headers)
endfunction()

# kit_benchmark(NAME name SOURCES ... [LIBS ...]): built, never run by CTest.
function(kit_benchmark)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT KIT_HAVE_BENCHMARK)
    return()
  endif()
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark)
endfunction()
