/*
 * Adds a numbered marker to the process-wide crash reports, so that a watch returns just the
 * reports that came after its own construction.
 */
#include "SelvidServiceFixture.h"

#include "Vek/CrashHandler/CrashHandler.h"
#include "Vek/CrashHandler/CrashReporter.h"

#include <algorithm>
#include <atomic>

namespace Korvel {
namespace App {

ReportWatch::ReportWatch()
{
    static std::atomic<int> counter{0};
    m_marker = "selvid test " + std::to_string(++counter);
    Core::TrackException("marker", m_marker);
}

std::vector<std::string> ReportWatch::Reports() const
{
    const std::vector<std::string> all = CrashHandler::CrashReporter::Instance().Exceptions();
    const auto marker = std::find(all.begin(), all.end(), "marker: " + m_marker);
    if (marker == all.end()) {
        // One line instead of none, so that a test expecting no reports fails when the marker is
        // gone.
        return {"the report watch lost its marker"};
    }
    return {marker + 1, all.end()};
}

} // namespace App
} // namespace Korvel
