# Script (cmake -P) run after a bundle binary is linked: moves its debug
# information into DEBUG_DIR/<name>.debug and strips it. Each step starts from
# the freshly linked file, so running it once per link is enough.
#   -DOBJCOPY=... -DREADELF=... -DBINARY=<file> -DDEBUG_DIR=<folder>
foreach(variable OBJCOPY READELF BINARY DEBUG_DIR)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "KorvelSplitDebugInfo: ${variable} is not set")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "KorvelSplitDebugInfo: ${ARGN} failed:\n${output}")
  endif()
endfunction()

get_filename_component(name ${BINARY} NAME)
set(debug_file ${DEBUG_DIR}/${name}.debug)
file(MAKE_DIRECTORY ${DEBUG_DIR})

run(${OBJCOPY} --only-keep-debug --compress-debug-sections=zlib ${BINARY} ${debug_file})
# The debuglink carries the file's name and checksum; gdb looks for it beside
# the binary, in its .debug folder or under its debug-file-directory.
run(${OBJCOPY} --strip-unneeded --remove-section=.comment --add-gnu-debuglink=${debug_file} ${BINARY})

# The same file under its build id, the layout gdb searches in every
# debug-file-directory wherever the bundle has been moved to.
execute_process(COMMAND ${READELF} --notes ${BINARY} OUTPUT_VARIABLE notes RESULT_VARIABLE result)
if(result EQUAL 0 AND notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
  set(link ${DEBUG_DIR}/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug)
  get_filename_component(link_dir ${link} DIRECTORY)
  # Links of earlier links of this binary would point at the new file.
  file(GLOB_RECURSE old_links ${DEBUG_DIR}/.build-id/*.debug)
  foreach(old ${old_links})
    file(READ_SYMLINK ${old} target)
    if(target STREQUAL "../../${name}.debug")
      file(REMOVE ${old})
    endif()
  endforeach()
  file(MAKE_DIRECTORY ${link_dir})
  file(CREATE_LINK ../../${name}.debug ${link} SYMBOLIC)
else()
  message(WARNING "KorvelSplitDebugInfo: ${BINARY} has no build id; only its debuglink finds ${debug_file}")
endif()
