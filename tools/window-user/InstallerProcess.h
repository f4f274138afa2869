#pragma once

// The installer as a helper outside it sees it: its process and its log.
// The tests' run of the program and the demo's window-user command each say
// where these are; the window user follows the run through them.

#include <boost/filesystem/path.hpp>

#include <chrono>
#include <cstddef>
#include <string>

namespace Korvel {
namespace Driver {

class InstallerProcess {
public:
    virtual ~InstallerProcess() = default;

    virtual int Pid() const = 0;
    // Where the run writes its INFO log; empty while that is not known.
    virtual boost::filesystem::path LogFile() const = 0;

    // The log so far, "" until it exists.
    std::string Log() const;
    // How often `text` occurs in the log.
    std::size_t LogCount(const std::string& text) const;
    // Waits until the log holds `text` at least `count` times.
    bool WaitForLog(const std::string& text, std::chrono::seconds limit, std::size_t count = 1) const;
};

} // namespace Driver
} // namespace Korvel
