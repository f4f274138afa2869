# Release bundles ship stripped binaries; their debug information stays in the
# build folder, in separate files that gdb finds:
#   <build>/debug/<file>.debug                    named by each binary's debuglink
#   <build>/debug/.build-id/<xx>/<rest>.debug     the same file by build id
#
#   gdb -iex "set debug-file-directory <build>/debug" <build>/bundle/.../installer
#
# (or copy a .debug file next to its binary: gdb follows the debuglink there).
# The test, sanitizer and fuzzing builds leave this OFF and keep their
# symbols in place.
option(KORVEL_SPLIT_DEBUG_INFO "Compile with debug information, strip the bundle's binaries and keep it in <build>/debug" OFF)

set(KORVEL_DEBUG_INFO_DIR ${CMAKE_BINARY_DIR}/debug)

if(KORVEL_SPLIT_DEBUG_INFO)
  if(NOT CMAKE_OBJCOPY OR NOT CMAKE_READELF)
    message(FATAL_ERROR "KORVEL_SPLIT_DEBUG_INFO needs objcopy and readelf (binutils)")
  endif()
  add_compile_options(-g)
  file(MAKE_DIRECTORY ${KORVEL_DEBUG_INFO_DIR})
endif()

# After each link of the target: its debug information into
# <build>/debug/<file>.debug, the binary stripped with a debuglink to it.
function(korvel_split_debug_info target)
  if(NOT KORVEL_SPLIT_DEBUG_INFO)
    return()
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND}
      -DOBJCOPY=${CMAKE_OBJCOPY}
      -DREADELF=${CMAKE_READELF}
      -DBINARY=$<TARGET_FILE:${target}>
      -DDEBUG_DIR=${KORVEL_DEBUG_INFO_DIR}
      -P ${PROJECT_SOURCE_DIR}/cmake/KorvelSplitDebugInfo.cmake
    VERBATIM)
endfunction()
