include(GoogleTest)

# korvel_add_test(<target> SOURCES ... LIBS ... [QT])
# One GoogleTest binary per library; every test is registered with ctest.
function(korvel_add_test target)
  cmake_parse_arguments(ARG "QT" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  set(env "KORVEL_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}" "KORVEL_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  if(ARG_QT)
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "${env}" TIMEOUT 300)
endfunction()
