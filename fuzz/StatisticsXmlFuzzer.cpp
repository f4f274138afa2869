// The statistics tracker's XML on any event name, parameters and setting
// values: no crash, no read out of bounds, and the package is always
// well-formed XML that gives back every text as sent (after the replacement
// of what XML cannot carry by U+FFFD).
//
// Input, split at NUL bytes: event name, bundle name (a value that comes from
// the configuration), then parameter names and values in turn. The tracker is
// never initialised, so it sends nothing and logs the unsent package at its
// end; the package is taken from that log line.
#include "logic/tracker/StatisticsNames.h"
#include "logic/tracker/StatisticsTracker.h"
#include "utils/Settings.h"

#include "Vek/String/StringConversion.h"

#include "StatisticsPackage.h"

#include <glog/logging.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace Korvel;

// The parameters that every event carries before the caller's own.
constexpr std::size_t kFixedParameters = StatisticsParameter::kFixed.size();
const char kUnsentPrefix[] = "Some events were not sent:\n";
// glog cuts a line at 30000 bytes (LogMessage::kMaxLogMessageLen): a package
// near that size may have lost its end in the log, and is not judged.
constexpr std::size_t kLongestWholeLogLine = 29000;

void Check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

// Keeps the packages that the tracker logs as unsent.
class PackageSink : public google::LogSink {
public:
    std::vector<std::string> packages;

    using google::LogSink::send;
    void send(google::LogSeverity, const char*, const char*, int, const google::LogMessageTime&, const char* message,
              size_t length) override
    {
        const std::string text(message, length);
        if (text.rfind(kUnsentPrefix, 0) == 0) {
            packages.push_back(text.substr(sizeof kUnsentPrefix - 1));
        }
    }
};

bool IsXmlCharacter(wchar_t c)
{
    return c == L'\t' || c == L'\n' || c == L'\r' || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// What a conforming XML reader gives back for a text written as an attribute:
// the text itself, with characters XML cannot carry as U+FFFD (white space
// is written as character references, so no normalisation alters it).
std::string AsRead(const std::string& text)
{
    std::wstring wide = Core::WstringFromUtf8(text);
    for (wchar_t& c : wide) {
        if (!IsXmlCharacter(c)) {
            c = 0xFFFD;
        }
    }
    return Core::Utf8FromWstring(wide);
}

std::vector<std::string> Fields(const uint8_t* data, size_t size)
{
    std::vector<std::string> fields(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            fields.emplace_back();
        } else {
            fields.back() += static_cast<char>(data[i]);
        }
    }
    return fields;
}

PackageSink* g_sink = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv)
{
    // glog keeps its lines to itself: no files, nothing on standard error.
    google::InitGoogleLogging((*argv)[0]);
    FLAGS_logtostderr = false;
    FLAGS_stderrthreshold = google::GLOG_FATAL;
    for (int severity = google::GLOG_INFO; severity < google::NUM_SEVERITIES; ++severity) {
        google::SetLogDestination(severity, "");
    }
    g_sink = new PackageSink;
    google::AddLogSink(g_sink);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> fields = Fields(data, size);
    fields.resize(std::max<std::size_t>(fields.size() + fields.size() % 2, 2));
    const std::string& name = fields[0];
    const std::string& bundleName = fields[1];
    IStatisticsTracker::Parameters parameters;
    for (std::size_t i = 2; i + 1 < fields.size(); i += 2) {
        parameters.emplace_back(fields[i], fields[i + 1]);
    }

    Settings::Set(Settings::BundleName, bundleName);
    g_sink->packages.clear();
    {
        StatisticsTracker tracker;
        tracker.TrackEvent(name, parameters);
    }
    Check(g_sink->packages.size() == 1);
    if (g_sink->packages.front().size() >= kLongestWholeLogLine) {
        return 0;
    }

    const Demo::StatisticsPackage package = Demo::ReadStatisticsPackage(g_sink->packages.front());
    Check(package.error.empty());
    Check(package.events.size() == 1);
    const Demo::StatisticsEvent& event = package.events.front();
    Check(event.name == AsRead(name));
    Check(event.params.size() == kFixedParameters + parameters.size());
    // The first BUNDLE_NAME is the fixed one.
    Check(event.Param(StatisticsParameter::kBundleName) == AsRead(bundleName));
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        Check(event.params[kFixedParameters + i].name == AsRead(parameters[i].first));
        Check(event.params[kFixedParameters + i].value == AsRead(parameters[i].second));
    }
    return 0;
}
