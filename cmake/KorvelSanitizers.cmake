# Sanitizer and fuzzing builds. Each lives in a build folder of its own
# (see ./dev test-asan, test-tsan, fuzz):
#   -DKORVEL_SANITIZER=address,undefined   ASan + UBSan for the whole tree
#   -DKORVEL_SANITIZER=thread              TSan for the whole tree
#   -DKORVEL_FUZZ=ON                       libFuzzer targets in fuzz/ (clang only)
# Every finding fails: UBSan does not recover, and the run-time options that
# ./dev exports make ASan and TSan end the process with an error.
set(KORVEL_SANITIZER "" CACHE STRING
    "Sanitizers for the whole build: empty, address,undefined, or thread")
option(KORVEL_FUZZ "Build the libFuzzer targets of fuzz/ (needs clang)" OFF)

set(_korvel_san_flags)
if(KORVEL_SANITIZER)
  string(REPLACE "," ";" _korvel_san_list "${KORVEL_SANITIZER}")
  if("thread" IN_LIST _korvel_san_list AND "address" IN_LIST _korvel_san_list)
    message(FATAL_ERROR "KORVEL_SANITIZER: thread cannot be combined with address")
  endif()
  foreach(_san IN LISTS _korvel_san_list)
    if(NOT _san MATCHES "^(address|undefined|thread|leak)$")
      message(FATAL_ERROR "KORVEL_SANITIZER: unknown sanitizer '${_san}'")
    endif()
  endforeach()
  list(APPEND _korvel_san_flags -fsanitize=${KORVEL_SANITIZER})
endif()

if(KORVEL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KORVEL_FUZZ needs clang (configure with CC=clang-14 CXX=clang++-14)")
  endif()
  # The libraries get coverage instrumentation only; the fuzz programs link
  # libFuzzer's main (fuzz/CMakeLists.txt). ASan + UBSan catch what a
  # crash alone would not show.
  list(APPEND _korvel_san_flags -fsanitize=fuzzer-no-link,address,undefined)
  # clang puts the sanitizer run-times into the executable only; a shared
  # library finds them there when it is loaded. A library linked with
  # --no-undefined / -z defs would fail to link, so every shared library of
  # the fuzz build gets -z undefs last (run at the end of the top directory).
  function(_korvel_allow_undefined_in_shared_libraries dir)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
        target_link_options(${target} PRIVATE -Wl,-z,undefs)
      endif()
    endforeach()
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(subdir IN LISTS subdirs)
      _korvel_allow_undefined_in_shared_libraries(${subdir})
    endforeach()
  endfunction()
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR}
                 CALL _korvel_allow_undefined_in_shared_libraries ${PROJECT_SOURCE_DIR})
endif()

if(_korvel_san_flags)
  # Frames stay readable in reports; a UBSan finding ends the test that
  # caused it instead of scrolling past.
  list(APPEND _korvel_san_flags -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_compile_options(${_korvel_san_flags})
  # GCC's flow analysis sees the sanitizers' checks and then warns about
  # libstdc++'s own <regex> (maybe-uninitialized). The normal build keeps
  # the warning for our code.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
    # Boost.Asio's handler fences (std::atomic_thread_fence) are not modelled
    # by TSan; GCC says so for every use (-Wtsan). A race that comes from it
    # would show inside Asio's frames, never silently in ours.
    if("thread" IN_LIST _korvel_san_list)
      add_compile_options(-Wno-tsan)
    endif()
  endif()
  add_link_options(${_korvel_san_flags})
endif()

# The fuzz targets: libFuzzer programs in the fuzz build, corpus replays
# (ctest FuzzCorpus.*) in test builds. Added here, before the libraries they
# link: CMake resolves target names when it generates.
if(KORVEL_FUZZ OR KORVEL_BUILD_TESTS)
  add_subdirectory(${PROJECT_SOURCE_DIR}/fuzz ${PROJECT_BINARY_DIR}/fuzz)
endif()
