# Test suites: one GoogleTest program per suite. On Linux each test case is
# its own ctest entry (gtest_discover_tests), so that a failure names its case
# and ctest -j spreads the cases; the cases of one suite never run at the same
# time (they may share a server key or a fixture folder). Under Wine, where
# each process start costs a second, a suite stays one entry.
#
#   kov_add_gtest(NAME name SOURCES ... [LIBS ...] LABELS unit|integration [SERVERS])
#
# SERVERS makes the suite depend on the local test servers (nginx and the
# fault server on 127.0.0.1), which the "servers" fixture starts; the suite
# finds them through the file named by KOV_TEST_SERVERS.
#
# In the Windows builds the suites are .exe programs: mingw64 runs them under
# wine64 (scripts/wine-run: the project's own Wine prefix under build/, and a
# virtual X display when none is there) and labels them "wine" too; mingw32
# builds and links them only, since wine32 cannot run on this machine.
if(WIN32)
  # GoogleTest built for mingw by scripts/mingw-deps.
  find_package(GTest REQUIRED)
  if(CMAKE_CROSSCOMPILING AND CMAKE_SIZEOF_VOID_P EQUAL 8 AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/scripts/wine-run)
  endif()
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    # The "wine" fixture: prefix, X display and one wineserver for the run.
    add_test(NAME wine_start COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-run --start)
    add_test(NAME wine_stop COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-run --stop)
    set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine LABELS "unit;integration;wine")
    set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine LABELS "unit;integration;wine")
  endif()
else()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

set(KOV_TEST_STATE_DIR ${CMAKE_SOURCE_DIR}/build/test-servers CACHE PATH "Where the test servers keep their state")

function(kov_add_gtest)
  cmake_parse_arguments(T "SERVERS" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE kov_options kov_testsupport ${T_LIBS} GTest::gtest GTest::gtest_main)
  set(env "KOV_TEST_SERVERS=${KOV_TEST_STATE_DIR}/servers.env")
  set(fixtures "")
  if(T_SERVERS)
    list(APPEND fixtures servers)
  endif()
  if(WIN32)
    list(APPEND T_LABELS wine)
    if(CMAKE_CROSSCOMPILING_EMULATOR)
      list(APPEND fixtures wine)
    endif()
  endif()
  if(NOT WIN32)
    # Each property value must be a single item here (no lists).
    set(properties LABELS ${T_LABELS} ENVIRONMENT ${env} RESOURCE_LOCK ${T_NAME})
    if(fixtures)
      list(APPEND properties FIXTURES_REQUIRED ${fixtures})
    endif()
    gtest_discover_tests(${T_NAME}
      TEST_PREFIX "${T_NAME}."
      EXTRA_ARGS --gtest_color=no
      DISCOVERY_MODE PRE_TEST
      PROPERTIES ${properties})
    return()
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_NAME} --gtest_color=no)
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" ENVIRONMENT "${env}")
  if(fixtures)
    set_tests_properties(${T_NAME} PROPERTIES FIXTURES_REQUIRED "${fixtures}")
  endif()
endfunction()
