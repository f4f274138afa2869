#pragma once

// A Wayland display whose compositor takes connections and never answers
// (a hung compositor), for as long as the object lives:
//
//   Korvel::Test::SilentWaylandDisplay silent(runtimeFolder); // WAYLAND_DISPLAY=silent.Name()
//
// A listening socket in the folder that the program finds through
// XDG_RUNTIME_DIR, never accepting: the kernel completes the connections.

#include <boost/filesystem/path.hpp>

#include <string>

namespace Korvel {
namespace Test {

class SilentWaylandDisplay {
public:
    // Listens at <folder>/<name>; throws std::runtime_error when it cannot.
    explicit SilentWaylandDisplay(const boost::filesystem::path& folder,
                                  const std::string& name = "korvel-silent-wayland");
    // Closes the socket and removes its file.
    ~SilentWaylandDisplay();
    SilentWaylandDisplay(const SilentWaylandDisplay&) = delete;
    SilentWaylandDisplay& operator=(const SilentWaylandDisplay&) = delete;

    // The display's name, as WAYLAND_DISPLAY gives it.
    const std::string& Name() const { return m_name; }
    const boost::filesystem::path& Path() const { return m_path; }

private:
    std::string m_name;
    boost::filesystem::path m_path;
    int m_socket = -1;
};

} // namespace Test
} // namespace Korvel
