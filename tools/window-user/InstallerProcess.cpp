/*
 * Follows a run by reading its log file afresh at each question, so no read position is kept and
 * an answer reflects what the file holds at that moment.
 */
#include "InstallerProcess.h"

#include "Polling.h"

#include <fstream>
#include <iterator>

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
    // A file that cannot be opened yields no characters, so the result is "" as for an unknown
    // path.
    std::ifstream in(file.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::size_t InstallerProcess::LogCount(const std::string& text) const
{
    const std::string log = Log();
    std::size_t count = 0;
    // Resumes behind each match, so overlapping occurrences count once: "aa" is found twice in
    // "aaaa".
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) {
        ++count;
    }
    return count;
}

bool InstallerProcess::WaitForLog(const std::string& text, std::chrono::seconds limit, std::size_t count) const
{
    return PollUntil([&] { return LogCount(text) >= count; }, limit, kPollPause);
}

} // namespace Driver
} // namespace Korvel
