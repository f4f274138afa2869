#pragma once

// A certificate authority made at run time for HTTPS tests.
//
//   Korvel::Test::TestCa ca;                   // CA + server certificate for 127.0.0.1 and localhost
//   Korvel::Test::ScopedCaBundle trust(ca);    // CURL_CA_BUNDLE names ca.CaFile() until the scope ends
//   Korvel::Test::TestServer server(ca);       // HTTPS server using ca's server certificate
//
// A second TestCa gives certificates that the first one's bundle does not
// trust (the "untrusted certificate" case). Keys are EC P-256, so making one
// takes a few milliseconds.

#include "support/ScopedEnvironment.h"

#include <boost/filesystem/path.hpp>

#include <string>

namespace Korvel {
namespace Test {

class TestCa {
public:
    // Makes the CA and one server certificate (subjectAltName IP:127.0.0.1,
    // DNS:localhost) as PEM files in a new temporary folder.
    TestCa();
    // Removes the folder.
    ~TestCa();
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;

    // The CA certificate: what a client's trust bundle must hold.
    std::string CaFile() const;
    std::string ServerCertFile() const;
    std::string ServerKeyFile() const;
    const boost::filesystem::path& Folder() const { return m_folder; }

private:
    boost::filesystem::path m_folder;
};

// Sets the environment variable CURL_CA_BUNDLE to the CA's file for the
// lifetime of the object and restores the previous value (or its absence)
// afterwards. Not for use while other threads read the environment.
class ScopedCaBundle {
public:
    explicit ScopedCaBundle(const TestCa& ca);
    explicit ScopedCaBundle(const std::string& file);
    ~ScopedCaBundle();
    ScopedCaBundle(const ScopedCaBundle&) = delete;
    ScopedCaBundle& operator=(const ScopedCaBundle&) = delete;

private:
    ScopedEnvironment m_variable;
};

} // namespace Test
} // namespace Korvel
