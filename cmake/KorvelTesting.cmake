include(GoogleTest)

# Every ctest test is registered here, in one of two forms:
#   korvel_add_test(<target> SOURCES ... LIBS ... [QT])
#     a GoogleTest program; each of its tests is registered with ctest.
#     Tests find the source and build folders through
#     tests/support/BuildTree.h; QT tests run offscreen.
#   korvel_add_test(<name> COMMAND <program or target> [arguments...])
#     one ctest test that runs a command (a corpus replay, a check script).
# Every test has the same time limit. A test need not say whether it uses
# threads: every one runs in the ThreadSanitizer build too (./dev test-tsan).
set(KORVEL_TEST_TIMEOUT 300)

function(korvel_add_test target)
  cmake_parse_arguments(ARG "QT" "" "SOURCES;LIBS;COMMAND" ${ARGN})
  if(ARG_COMMAND)
    add_test(NAME ${target} COMMAND ${ARG_COMMAND})
    set_tests_properties(${target} PROPERTIES TIMEOUT ${KORVEL_TEST_TIMEOUT})
    return()
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  set(properties TIMEOUT ${KORVEL_TEST_TIMEOUT})
  if(ARG_QT)
    list(APPEND properties ENVIRONMENT QT_QPA_PLATFORM=offscreen)
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties})
endfunction()
