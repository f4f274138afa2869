include(GoogleTest)

# korvel_add_test(<target> SOURCES ... LIBS ... [QT])
# One GoogleTest binary per library; every test is registered with ctest.
# Tests find the tree through the macros and environment variables
# KORVEL_TEST_BINARY_DIR and KORVEL_SOURCE_DIR; QT tests run offscreen.
function(korvel_add_test target)
  cmake_parse_arguments(ARG "QT" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${target} PRIVATE
    KORVEL_TEST_BINARY_DIR="${CMAKE_BINARY_DIR}"
    KORVEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  set(env "KORVEL_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}" "KORVEL_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  if(ARG_QT)
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
  endif()
  # gtest_discover_tests splits a list-valued ENVIRONMENT property into
  # separate arguments, so the environment is set by running each test
  # (and the discovery) through env(1) instead.
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "/usr/bin/env;${env}")
  gtest_discover_tests(${target}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
endfunction()
