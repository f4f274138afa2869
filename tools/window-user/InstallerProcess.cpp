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

bool InstallerProcess::WaitForLog(const std::string& text, std::chrono::seconds limit) const
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (Log().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(kPollPause);
    }
    return true;
}

} // namespace Driver
} // namespace Korvel
