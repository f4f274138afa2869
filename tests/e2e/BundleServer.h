#pragma once

// The maker's side of one whole-program test, on one loopback HTTPS server
// with a CA made for the test: the configuration, the product images, the
// page images, the statistics endpoint and the Selvid service.

#include "SelvidService.h"
#include "StatisticsPackage.h"
#include "support/TestCa.h"
#include "support/TestServer.h"

#include <boost/filesystem/path.hpp>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Korvel {
namespace E2e {

// One product of a configuration.
struct ProductEntry {
    ProductEntry(std::string id, int installOrder, bool runInstalled = true, std::string runArgs = {})
        : id(std::move(id)), installOrder(installOrder), runInstalled(runInstalled), runArgs(std::move(runArgs))
    {}

    std::string id;
    int installOrder = 0;
    // Started after its installation, with these arguments.
    bool runInstalled = true;
    std::string runArgs;
};

class BundleServer {
public:
    BundleServer();
    ~BundleServer();

    Test::TestServer& Server() { return m_server; }
    std::string Url(const std::string& path) const { return m_server.Url(path); }
    std::string ConfigUrl() const { return Url("/config.ini"); }
    // The trust bundle that the installer needs (CURL_CA_BUNDLE).
    std::string CaFile() const { return m_ca.CaFile(); }
    const Test::TestCa& Ca() const { return m_ca; }
    std::string SelvidBaseUrl() const { return Url("/api/v1/uid"); }
    // The id that the Selvid service hands out.
    std::string IssuedSelvid() const;

    // A configuration with every section the installer reads, listing the
    // products in the given order, each downloaded from /products/<id>.img.
    std::string Configuration(const std::vector<ProductEntry>& products) const;
    void ServeConfiguration(const std::string& text);
    void ServeProduct(const std::string& id, const boost::filesystem::path& image);
    // The Selvid service confirms this id from now on.
    void KnowSelvid(const std::string& id);

    // While down, the statistics endpoint answers 503 and keeps nothing.
    void SetStatisticsDown(bool down) { m_statisticsDown = down; }
    // The body of the statistics endpoint's answers to accepted packages (none by default).
    void SetStatisticsReply(std::string body);
    // Every accepted package as it came, in arrival order.
    std::vector<std::string> Packages() const;
    // The events of every accepted package, in arrival order.
    std::vector<Demo::StatisticsEvent> Events() const;
    std::vector<Demo::StatisticsEvent> Events(const std::string& name) const;
    // Waits until `count` events of that name have arrived.
    bool WaitForEvent(const std::string& name, std::chrono::seconds limit, std::size_t count = 1) const;

private:
    Test::TestCa m_ca;
    Demo::SelvidService m_selvid;
    std::atomic<bool> m_statisticsDown{false};
    mutable std::mutex m_lock;
    std::vector<std::string> m_packages;
    std::string m_statisticsReply;
    std::string m_issuedSelvid;
    // Last, so that it is destroyed first: its handler threads use the
    // members above and may still answer a late request until it stops.
    Test::TestServer m_server;
};

} // namespace E2e
} // namespace Korvel
