#pragma once

// Environment variables for the life of a test.
//
//   Korvel::Test::ScopedEnvironment home("HOME", folder.string()); // set now, the old value back at the end
//   Korvel::Test::ScopedEnvironment noProxy("http_proxy", std::nullopt); // unset for the scope
//   Korvel::Test::NoProxyEnvironment direct;   // no proxy variable at all: clients go straight to loopback
//
// The environment is process-wide: not for use while other threads read it.

#include <list>
#include <optional>
#include <string>

namespace Korvel {
namespace Test {

// Sets (or, with nullopt, unsets) one environment variable for the lifetime of
// the object and restores the previous state afterwards.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::optional<std::string>& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    // Changes the value (nullopt unsets); the state before the object still
    // comes back at its end.
    void Set(const std::optional<std::string>& value) const;

private:
    std::string m_name;
    std::optional<std::string> m_previous;
};

// Unsets every proxy variable (http, https, ftp, all and no proxy, in both
// spellings) for its lifetime, so that libcurl and libproxy reach loopback
// servers directly whatever the machine's settings.
class NoProxyEnvironment {
public:
    NoProxyEnvironment();

private:
    std::list<ScopedEnvironment> m_variables;
};

} // namespace Test
} // namespace Korvel
