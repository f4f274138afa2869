/*
 * Reads a variable's state before changing it and writes that state back on destruction;
 * NoProxyEnvironment does so for a list of names.
 */
#include "support/ScopedEnvironment.h"

#include <cstdlib>

namespace Korvel {
namespace Test {
namespace {

std::optional<std::string> ReadEnvironment(const std::string& name)
{
    const char* value = std::getenv(name.c_str());
    // Keeps an unset variable distinct from an empty one, so that each is restored as it was.
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

void WriteEnvironment(const std::string& name, const std::optional<std::string>& value)
{
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

} // namespace

// Reads through m_name, as name has been moved from; m_name must therefore stay declared before
// m_previous.
ScopedEnvironment::ScopedEnvironment(std::string name, const std::optional<std::string>& value)
    : m_name(std::move(name)), m_previous(ReadEnvironment(m_name))
{
    WriteEnvironment(m_name, value);
}

ScopedEnvironment::~ScopedEnvironment()
{
    WriteEnvironment(m_name, m_previous);
}

void ScopedEnvironment::Set(const std::optional<std::string>& value) const
{
    WriteEnvironment(m_name, value);
}

NoProxyEnvironment::NoProxyEnvironment()
{
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ftp_proxy", "FTP_PROXY",
                             "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
        // Built in place, as a ScopedEnvironment can be neither copied nor moved.
        m_variables.emplace_back(name, std::nullopt);
    }
}

} // namespace Test
} // namespace Korvel
