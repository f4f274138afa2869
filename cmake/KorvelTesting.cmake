include(GoogleTest)

# korvel_add_test(<target> SOURCES ... LIBS ... [QT])
# One GoogleTest binary per library; every test is registered with ctest.
# Tests find the source and build folders through tests/support/BuildTree.h;
# QT tests run offscreen.
function(korvel_add_test target)
  cmake_parse_arguments(ARG "QT" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  if(ARG_QT)
    # gtest_discover_tests splits a list-valued ENVIRONMENT property into
    # separate arguments, so the environment is set by running each test
    # (and the discovery) through env(1) instead.
    set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "/usr/bin/env;QT_QPA_PLATFORM=offscreen")
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
endfunction()
