# Test suites: one GoogleTest program per suite, one ctest entry per program.
#
#   kov_add_gtest(NAME name SOURCES ... [LIBS ...] LABELS unit|integration [SERVERS])
#
# SERVERS makes the suite depend on the local test servers (nginx and the
# fault server on 127.0.0.1), which the "servers" fixture starts; the suite
# finds them through the file named by KOV_TEST_SERVERS.
if(WIN32)
  # GoogleTest built for mingw by the dependency script.
  find_package(GTest REQUIRED)
else()
  find_package(GTest REQUIRED)
endif()

set(KOV_TEST_STATE_DIR ${CMAKE_SOURCE_DIR}/build/test-servers CACHE PATH "Where the test servers keep their state")

function(kov_add_gtest)
  cmake_parse_arguments(T "SERVERS" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE kov_options kov_testsupport ${T_LIBS} GTest::gtest GTest::gtest_main)
  set(env "KOV_TEST_SERVERS=${KOV_TEST_STATE_DIR}/servers.env"
          "KOV_TEST_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  add_test(NAME ${T_NAME} COMMAND ${T_NAME} --gtest_color=no)
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" ENVIRONMENT "${env}")
  if(T_SERVERS)
    set_tests_properties(${T_NAME} PROPERTIES FIXTURES_REQUIRED servers)
  endif()
endfunction()
