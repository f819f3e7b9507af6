if(WIN32)
  # GoogleTest is built from Debian's source package for the cross build.
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # GoogleTest's own build names these aliases from 1.11 on.
  foreach(library gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${library})
      add_library(GTest::${library} ALIAS ${library})
    endif()
  endforeach()
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

# Tests that touch what a machine shares run apart from every other run:
#   chatgpt-process  they start or end processes named ChatGPT (closing ChatGPT ends every one)
#   engine-port      they use the engine's fixed port 8787 (and ChatGPT's 9222)
#   display          they find windows by title, or move the keyboard focus or the pointer
# Where namespaces can be had (root, unshare, ip, Xvfb), each such test runs in
# PID, mount and network namespaces of its own with a display of its own
# (tools/isolate.sh) and needs no lock. Elsewhere each name becomes a CTest
# RESOURCE_LOCK, so such tests at least never overlap within one run.
set(QS_TEST_ISOLATION AUTO CACHE STRING "Run tests that touch shared things in namespaces: AUTO, ON or OFF")
set_property(CACHE QS_TEST_ISOLATION PROPERTY STRINGS AUTO ON OFF)
set(QS_ISOLATE ${CMAKE_SOURCE_DIR}/tools/isolate.sh)
set(QS_TESTS_ISOLATED OFF)
if(NOT WIN32 AND NOT QS_TEST_ISOLATION STREQUAL "OFF")
  execute_process(COMMAND ${QS_ISOLATE} --check RESULT_VARIABLE isolation_check OUTPUT_QUIET ERROR_QUIET)
  if(isolation_check EQUAL 0)
    set(QS_TESTS_ISOLATED ON)
  elseif(QS_TEST_ISOLATION STREQUAL "ON")
    message(FATAL_ERROR "QS_TEST_ISOLATION is ON but tools/isolate.sh --check fails (needs root, unshare, ip and Xvfb)")
  endif()
endif()
if(QS_TESTS_ISOLATED)
  message(STATUS "Tests that touch shared things run in namespaces of their own (tools/isolate.sh)")
elseif(WIN32)
  # Wine's programs meet in one Wine server, which a namespace cannot split.
  message(STATUS "Tests that touch shared things take CTest locks (they share one Wine server)")
else()
  message(STATUS "Tests that touch shared things take CTest locks (no namespaces here)")
endif()

# qs_add_test(NAME SOURCES... LIBS ... [SHARES name...] [PROPERTIES ...]): one
# GoogleTest executable registered with CTest; SHARES names what the test
# touches of the machine (see above); PROPERTIES are further test properties.
function(qs_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;SHARES;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE QS_TESTS_DIR="${CMAKE_SOURCE_DIR}/tests")
  set(properties TIMEOUT 300 ${ARG_PROPERTIES})
  if(ARG_SHARES AND QS_TESTS_ISOLATED)
    # Discovery and every test run go through the wrapper.
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${QS_ISOLATE})
  endif()
  if(WIN32)
    # Each executable runs whole under Wine in the prefix tools/test.sh prepared.
    add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/tools/wine-run.sh $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES ${properties})
    if(ARG_SHARES)
      set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${ARG_SHARES}")
    endif()
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
    if(ARG_SHARES AND NOT QS_TESTS_ISOLATED)
      # The discovered tests are known only when CTest reads them; a list
      # value does not survive gtest_discover_tests' PROPERTIES, so the locks
      # are set by a file CTest reads after the discovered tests.
      set(lock_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_locks.cmake)
      file(WRITE ${lock_file}
           "foreach(test IN LISTS ${name}_TESTS)\n"
           "  set_tests_properties(\"\${test}\" PROPERTIES RESOURCE_LOCK \"${ARG_SHARES}\")\n"
           "endforeach()\n")
      set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${lock_file})
    endif()
  endif()
endfunction()
