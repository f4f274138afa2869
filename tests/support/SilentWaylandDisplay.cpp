/*
 * Binds a Unix stream socket and listens on it without calling accept, so a client connects and
 * then waits for a reply that does not come.
 */
#include "support/SilentWaylandDisplay.h"

#include <boost/filesystem/operations.hpp>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace Korvel {
namespace Test {

SilentWaylandDisplay::SilentWaylandDisplay(const boost::filesystem::path& folder, const std::string& name)
    : m_name(name), m_path(folder / name)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = m_path.string();
    // The path must leave one byte of sun_path for the terminating null, which the zeroed address
    // supplies.
    if (path.size() >= sizeof(address.sun_path)) {
        throw std::runtime_error("socket path too long: " + path);
    }
    path.copy(address.sun_path, path.size());
    m_socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Room for every connection a test makes: none is ever accepted.
    if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(m_socket, 16) != 0) {
        // The error text is taken before close, which may change errno. The socket is closed here
        // because the destructor does not run when a constructor throws.
        const std::string error = std::strerror(errno);
        if (m_socket >= 0) {
            ::close(m_socket);
        }
        throw std::runtime_error("cannot listen at " + path + ": " + error);
    }
}

SilentWaylandDisplay::~SilentWaylandDisplay()
{
    ::close(m_socket);
    boost::system::error_code ignored;
    // Closing a Unix socket leaves its file behind, and a later bind to the same path would fail.
    boost::filesystem::remove(m_path, ignored);
}

} // namespace Test
} // namespace Korvel
