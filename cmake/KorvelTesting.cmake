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
#
# ctest runs each test of a GoogleTest program in a process of its own; ./dev
# also runs each program once as a whole, its tests shuffled, from the list
# in <build>/gtest-programs/: one file per program, its first line the
# program, its second the folder ctest runs it in, then the environment ctest
# gives it, one NAME=value a line.
set(KORVEL_TEST_TIMEOUT 300)
set(KORVEL_GTEST_PROGRAMS_DIR ${CMAKE_BINARY_DIR}/gtest-programs)
file(REMOVE_RECURSE ${KORVEL_GTEST_PROGRAMS_DIR})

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
  set(environment "")
  if(ARG_QT)
    set(environment QT_QPA_PLATFORM=offscreen)
    list(APPEND properties ENVIRONMENT ${environment})
  endif()
  gtest_discover_tests(${target}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties})
  list(JOIN environment "\n" environment_lines)
  file(GENERATE OUTPUT ${KORVEL_GTEST_PROGRAMS_DIR}/${target}.txt
       CONTENT "$<TARGET_FILE:${target}>\n${CMAKE_CURRENT_BINARY_DIR}\n${environment_lines}\n")
endfunction()
