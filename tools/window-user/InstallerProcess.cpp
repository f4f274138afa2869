#include "InstallerProcess.h"

#include <fstream>
#include <iterator>
#include <thread>

namespace Korvel {
namespace Driver {
namespace {

constexpr std::chrono::milliseconds kPollPause{50};

} // namespace

std::string InstallerProcess::Log() const
{
    const boost::filesystem::path file = LogFile();
    if (file.empty()) {
        return {};
    }
    std::ifstream in(file.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::size_t InstallerProcess::LogCount(const std::string& text) const
{
    const std::string log = Log();
    std::size_t count = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) {
        ++count;
    }
    return count;
}

bool InstallerProcess::WaitForLog(const std::string& text, std::chrono::seconds limit, std::size_t count) const
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (LogCount(text) < count) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(kPollPause);
    }
    return true;
}

} // namespace Driver
} // namespace Korvel
