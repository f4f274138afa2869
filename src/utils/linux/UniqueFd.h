/*
 * A move-only holder of a file descriptor: a move leaves -1 in the source, so that the two holders
 * do not both close it.
 */
#pragma once

#include <unistd.h>

namespace Korvel {
namespace Util {

// Owns a file descriptor and closes it; -1 owns nothing.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : m_fd(fd) {}
    ~UniqueFd()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        // Without this test, moving an object onto itself would close the descriptor that it goes
        // on holding.
        if (this != &other) {
            if (m_fd >= 0) {
                ::close(m_fd);
            }
            m_fd = other.m_fd;
            other.m_fd = -1;
        }
        return *this;
    }

    int Get() const { return m_fd; }

private:
    int m_fd;
};

} // namespace Util
} // namespace Korvel
