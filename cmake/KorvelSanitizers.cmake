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
  # Everything gets libFuzzer's coverage instrumentation; only the fuzz
  # programs link libFuzzer's main (fuzz/CMakeLists.txt). ASan + UBSan catch
  # what a crash alone would not show.
  list(APPEND _korvel_san_flags -fsanitize=fuzzer-no-link,address,undefined)
endif()

# Link options for a shared library that may leave no symbol unresolved.
# Empty in the fuzz build: clang puts the sanitizer run-times into the
# executable only, and a shared library finds them there when it is loaded.
if(KORVEL_FUZZ)
  set(KORVEL_NO_UNDEFINED_LINK_OPTIONS)
else()
  set(KORVEL_NO_UNDEFINED_LINK_OPTIONS -Wl,--no-undefined)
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
