# Every third-party dependency of the project, found once.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(CURL 7.88 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS filesystem system)
find_package(glog 0.6 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Test)

pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
pkg_check_modules(LIBPROXY REQUIRED IMPORTED_TARGET libproxy-1.0)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
# The installer asks the X server or the Wayland compositor whether it
# answers before the window is made.
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
pkg_check_modules(WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)
# Debian ships cpp-httplib compiled; its pkg-config flags must be used so
# the header matches the library (OpenSSL, zlib and brotli support).
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

# Boost headers used header-only: Process v1, Asio, Algorithm, Uuid, PropertyTree.
add_library(korvel_boost INTERFACE)
target_link_libraries(korvel_boost INTERFACE Boost::headers Boost::filesystem Boost::system)
target_compile_definitions(korvel_boost INTERFACE BOOST_ALLOW_DEPRECATED_HEADERS BOOST_BIND_GLOBAL_PLACEHOLDERS)

if(KORVEL_BUILD_TESTS)
  find_package(GTest REQUIRED)
  # A Wayland compositor of the tests' own that answers the display check.
  pkg_check_modules(WAYLAND_SERVER REQUIRED IMPORTED_TARGET wayland-server)
  enable_testing()
endif()

# The short source revision that the program logs at start.
execute_process(COMMAND git rev-parse --short=7 HEAD
                WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                OUTPUT_VARIABLE KORVEL_BUILD_COMMIT
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT KORVEL_BUILD_COMMIT)
  set(KORVEL_BUILD_COMMIT "0000000")
endif()
