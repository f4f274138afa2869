# The program is built as a bundle-shaped folder so its path rules hold:
#   installer.app/Contents/MacOS/installer        the program (and the defaults tool)
#   installer.app/Contents/Resources/...          scripts, licence texts, icon
#   installer.app/Contents/Frameworks/...         libSelvid.so, libVekCrashHandler.so
set(KORVEL_BUNDLE_DIR ${CMAKE_BINARY_DIR}/bundle/installer.app)
set(KORVEL_BUNDLE_MACOS_DIR ${KORVEL_BUNDLE_DIR}/Contents/MacOS)
set(KORVEL_BUNDLE_RESOURCES_DIR ${KORVEL_BUNDLE_DIR}/Contents/Resources)
set(KORVEL_BUNDLE_FRAMEWORKS_DIR ${KORVEL_BUNDLE_DIR}/Contents/Frameworks)
file(MAKE_DIRECTORY ${KORVEL_BUNDLE_MACOS_DIR} ${KORVEL_BUNDLE_RESOURCES_DIR} ${KORVEL_BUNDLE_FRAMEWORKS_DIR})

# Puts an executable into the bundle's program folder, finding libSelvid
# through a run path relative to itself. Only that one: CMake would add the
# absolute build folder of every linked library to a build's run path, and a
# bundle built under a shared folder would then load what others plant there.
function(korvel_bundle_executable target)
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${KORVEL_BUNDLE_MACOS_DIR}
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "$ORIGIN/../Frameworks")
endfunction()
