/*
 * Turns tracked events into XML text on the calling thread and hands them to one sender thread
 * through a list bounded in bytes. Initialize builds the tracking URL and starts that thread;
 * events tracked earlier wait in the list until then. The sender moves events into a package of
 * its own, posts it through a StatisticsPoster and keeps it through failures. The destructor
 * clears m_isAlive, wakes the sender and joins it before it reads the leftovers. m_mutex guards
 * the shared state, and one condition variable signals both new events and the end.
 */
#include "logic/tracker/StatisticsTracker.h"

#include "logic/tracker/StatisticsNames.h"
#include "logic/tracker/StatisticsPoster.h"
#include "utils/Settings.h"
#include "utils/SettingsReaders.h"
#include "utils/Translater.h"
#include "utils/Utils.h"

#include "Vek/CrashHandler/CrashHandler.h"
#include "Vek/String/StringConversion.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <glog/logging.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>
#include <sstream>
#include <string_view>
#include <utility>

namespace Korvel {
namespace {

constexpr const char* kTrackerVersion = "1.0.0.0";
constexpr const char* kDefaultProductVersion = "1.0.0.0";
constexpr std::chrono::milliseconds kFirstRetryDelay{100};
constexpr std::chrono::milliseconds kSecondRetryDelay{300};
constexpr std::chrono::milliseconds kLaterRetryDelay{1000};

// A random version-4 UUID as 36 lowercase characters. The generator reads the
// system's random device; it is not thread-safe, and events are tracked on
// several threads at once, so draws are serialised.
std::string GenerateUUIDv4String()
{
    // The first call can come during static initialisation, through Event::m_sid; function-local
    // statics are built on demand then.
    static std::mutex mutex;
    static boost::uuids::random_generator generator;
    boost::uuids::uuid id;
    {
        std::lock_guard<std::mutex> lock(mutex);
        id = generator();
    }
    // Fixes the version and variant bits: byte 6 gets the high digit 4 (0xe7 becomes 0x47), byte 8
    // the top bits 10 (0xff becomes 0xbf).
    id.data[6] = static_cast<std::uint8_t>((id.data[6] & 0x0f) | 0x40);
    id.data[8] = static_cast<std::uint8_t>((id.data[8] & 0x3f) | 0x80);
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < id.size(); ++i) {
        text += digits[id.data[i] >> 4];
        text += digits[id.data[i] & 0x0f];
        // Hyphens after bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits: 32 digits and 4
        // hyphens fill the 36 reserved.
        if (i == 3 || i == 5 || i == 7 || i == 9) {
            text += '-';
        }
    }
    return text;
}

// The local time as "%Y-%m-%dT%H:%M:%S"; localtime_r because events are tracked on several threads.
std::string LocalTime()
{
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    // Ten characters of date, the T and eight of time make 19; the twentieth is the terminator.
    char buffer[20] = {};
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &parts);
    return buffer;
}

// A current locale that the translater does not list is reported as the default locale.
std::string Language()
{
    const std::string current = Settings::CurrentLocale();
    const std::vector<std::string> locales = Translater::GetLocales();
    if (std::find(locales.begin(), locales.end(), current) != locales.end()) {
        return current;
    }
    return Translater::GetDefaultLocale();
}

// True for a character that XML 1.0 allows in a document.
bool IsXmlCharacter(wchar_t c)
{
    // The gaps leave out the surrogates 0xD800 to 0xDFFF, and 0xFFFE and 0xFFFF. The last range
    // needs a 32-bit wchar_t, as on macOS and Linux.
    return c == L'\t' || c == L'\n' || c == L'\r' || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// Text that XML can carry: invalid UTF-8 and characters XML forbids (control
// characters) become U+FFFD, so one odd value never makes a whole package
// malformed and unsendable.
std::string XmlSafeText(std::string_view text)
{
    // Text of ASCII from 0x20 up skips the two conversions. A tab or line break takes the slow
    // path but survives it, since IsXmlCharacter accepts both.
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x80;
    });
    if (plain) {
        return std::string(text);
    }
    std::wstring wide = Core::WstringFromUtf8(std::string(text));
    for (wchar_t& c : wide) {
        if (!IsXmlCharacter(c)) {
            c = 0xFFFD;
        }
    }
    return Core::Utf8FromWstring(wide);
}

// Writes an attribute value with &, < and " as XML's predefined entities,
// and tab, line feed and carriage return as character references: written
// as they are, a reader's attribute-value normalisation would turn them into
// spaces (a multi-line error text would arrive on one line).
void WriteEscaped(std::ostream& out, std::string_view text)
{
    // Going byte by byte is enough: the bytes of a multi-byte UTF-8 character are all 0x80 or
    // above, so they match no case and pass unchanged. For example, a"b<c becomes a&quot;b&lt;c.
    for (const char c : XmlSafeText(text)) {
        switch (c) {
        case '&':
            out << "&amp;";
            break;
        case '<':
            out << "&lt;";
            break;
        case '"':
            out << "&quot;";
            break;
        case '\t':
            out << "&#9;";
            break;
        case '\n':
            out << "&#10;";
            break;
        case '\r':
            out << "&#13;";
            break;
        default:
            out << c;
        }
    }
}

// The text of one event.
class Event {
public:
    // Holds views only, so the strings must live until AddParam returns; by then their text is in
    // the stream.
    struct Param {
        std::string_view name;
        std::string_view value;
        std::string_view type;
    };

    explicit Event(std::string_view name)
    {
        m_text << "\t<event name=\"";
        WriteEscaped(m_text, name);
        m_text << "\">\n";
    }

    void AddParam(Param&& param)
    {
        m_text << "\t\t<param name=\"";
        WriteEscaped(m_text, param.name);
        m_text << "\" type=\"";
        WriteEscaped(m_text, param.type);
        m_text << "\" value=\"";
        WriteEscaped(m_text, param.value);
        m_text << "\"/>\n";
    }

    // Call once, after the last AddParam: a second call would append another closing tag and break
    // the XML.
    std::string Finish()
    {
        m_text << "\t</event>\n";
        return m_text.str();
    }

    // The per-process id: one for every event of this process.
    static const std::string m_sid;

private:
    std::ostringstream m_text;
};

const std::string Event::m_sid = GenerateUUIDv4String();

// The event texts are escaped, complete elements, so they are joined as they stand. The wrapper
// around them does not count towards kPackageLimitBytes.
std::string Package(const std::list<std::string>& events)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<package tracker=\"";
    text += kTrackerVersion;
    text += "\">\n";
    for (const std::string& event : events) {
        text += event;
    }
    text += "</package>\n";
    return text;
}

// The tracking URL with every byte that libcurl refuses in a URL (control
// characters, space, DEL) percent-encoded; every other byte stays as it is.
std::string UrlSafe(const std::string& url)
{
    // A percent sign (0x25) is not matched, so escapes already in the URL are not escaped again.
    return Util::EscapeBytes(
        url, [](unsigned char byte) { return byte <= 0x20 || byte == 0x7f; }, "%");
}

// Logs the events dropped for room; the first overflow of a tracker is also
// reported to the crash reporter.
void LogDropped(std::size_t dropped, bool report)
{
    // Both callers run this without holding m_mutex, so slow logging or crash reporting does not
    // hold up TrackEvent.
    if (dropped == 0) {
        return;
    }
    LOG(INFO) << "Statistics queue full (" << StatisticsTracker::kQueueLimitBytes << " bytes): dropped the " << dropped
              << " oldest events";
    if (report) {
        Core::TrackException("StatisticsQueueOverflow", "statistics queue full (" +
                                                            std::to_string(StatisticsTracker::kQueueLimitBytes) +
                                                            " bytes): the oldest events are dropped");
    }
}

} // namespace

std::shared_ptr<IStatisticsTracker> IStatisticsTracker::Create(std::shared_ptr<const Curl::CurlShare> share)
{
    return std::make_shared<StatisticsTracker>(std::move(share));
}

StatisticsTracker::StatisticsTracker(std::shared_ptr<const Curl::CurlShare> share) : m_share(std::move(share))
{
    LOG(INFO) << "Statistics tracker created, started tracking events";
}

StatisticsTracker::~StatisticsTracker()
{
    LOG(INFO) << "Statistics tracker destruction started";
    {
        // Changed under the mutex, so that the sender cannot miss it between testing its wait
        // condition and falling asleep.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_isAlive = false;
    }
    m_condition.notify_one();
    // Without a successful Initialize there is no thread to join, and the queued events are logged
    // and counted below. A sender that ran has already counted and cleared what it left.
    if (m_senderThread.joinable()) {
        m_senderThread.join();
    }
    // No other thread touches the members any more.
    if (!m_events.empty()) {
        LOG(INFO) << "Some events were not sent:\n" << Package(m_events);
        m_unsentEvents += m_events.size();
    }
    // Covers drops the sender has not logged. TrackEvent has already added them to m_unsentEvents,
    // so they are not added again here.
    LogDropped(m_droppedEvents, !m_overflowReported);
    if (m_unsentEvents == 0) {
        LOG(INFO) << "Statistics tracker destructed, all statistics sent.";
    } else {
        LOG(INFO) << "Statistics tracker destructed, events not sent: " << m_unsentEvents;
    }
}

void StatisticsTracker::Initialize(const std::string& url, const std::string& id)
{
    LOG(INFO) << "Statistics tracker initialization started, url = \"" << url << "\", id = \"" << id << "\"";
    std::string trackingUrl = Util::AddUrlQueryParameter(url, "key", id);
    const std::string version = StrictSettingOr<std::string>(Settings::ProductVersion, kDefaultProductVersion);
    trackingUrl = Util::AddUrlQueryParameter(trackingUrl, "version", version);
    trackingUrl = Util::AddUrlQueryParameter(trackingUrl, "tracker", kTrackerVersion);
    trackingUrl = UrlSafe(trackingUrl);

    std::unique_lock<std::mutex> lock(m_mutex);
    // A non-empty m_url marks that the sender was started. Assigning a new thread over a joinable
    // one would end the process through std::terminate.
    if (!m_url.empty()) {
        lock.unlock();
        LOG(INFO) << "Double initialization attempted";
        return;
    }
    if (!m_isAlive) {
        lock.unlock();
        LOG(INFO) << "Initialization failed as statistics tracker already destructed";
        return;
    }
    // Set before the thread starts. The sender's first step takes the same mutex, so it waits
    // until this method unlocks.
    m_url = trackingUrl;
    m_senderThread = std::thread(&StatisticsTracker::StatisticsSenderLoop, this);
    lock.unlock();
    LOG(INFO) << "Statistics tracker initialization succeeded";
}

void StatisticsTracker::TrackEvent(std::string name, const Parameters& parameters)
{
    LOG(INFO) << "Event \"" << name << "\" tracked";
    const std::string uniqueId = GenerateUUIDv4String();
    bool alive = false;
    std::string previousEvent;
    std::string previousUniqueId;
    {
        // Swapping name and id in one locked step makes a single chain across threads: if A is
        // tracked first and then B, A carries empty previous values and B carries A's name and id.
        // The push below locks again, so the queue order can differ from this chain.
        std::lock_guard<std::mutex> lock(m_mutex);
        alive = m_isAlive;
        previousEvent = std::exchange(m_lastEvent, name);
        previousUniqueId = std::exchange(m_lastUniqueId, uniqueId);
    }

    namespace Param = StatisticsParameter;
    Event event(name);
    // Settings and system values are read anew for each event and outside the lock, so other
    // threads and the sender are not held up.
    const std::string buildName = StrictSettingOr<std::string>(Settings::BuildName, "webinstaller");
    const std::string bundleId = StrictSetting<std::string>(Settings::BundleId);
    const std::string moduleName = StrictSettingOr<std::string>(Settings::ModuleName, "webinstaller");
    const std::string productVersion = StrictSettingOr<std::string>(Settings::ProductVersion, kDefaultProductVersion);
    const std::string dateTime = LocalTime();
    const std::string huid = StrictSetting<std::string>(Settings::Huid);
    const std::string selvid = StrictSetting<std::string>(Settings::Selvid);
    const std::string language = Language();
    const std::string osBits = Util::OSBits();
    const std::string osEdition = Util::OSEdition();
    const std::string osName = Util::OSName();
    const std::string osVersion = Util::OSVersion();
    const std::string bundleName = StrictSettingOr<std::string>(Settings::BundleName, "UNDEFINED");
    const std::string bundleVersion = StrictSettingOr<std::string>(Settings::BundleVersion, "UNDEFINED");
    // The fixed parameters, in the order of StatisticsParameter::kFixed.
    event.AddParam({Param::kBuildName, buildName, "text"});
    event.AddParam({Param::kBundleId, bundleId, "text"});
    event.AddParam({Param::kModuleName, moduleName, "text"});
    event.AddParam({Param::kVersion, KORVEL_VERSION, "text"});
    event.AddParam({Param::kProductVersion, productVersion, "text"});
    event.AddParam({Param::kDateTime, dateTime, "text"});
    event.AddParam({Param::kHuid, huid, "text"});
    event.AddParam({Param::kSelvid, selvid, "text"});
    event.AddParam({Param::kLanguage, language, "text"});
    event.AddParam({Param::kOsBits, osBits, "numeric"});
    event.AddParam({Param::kOsEdition, osEdition, "text"});
    event.AddParam({Param::kOsName, osName, "text"});
    event.AddParam({Param::kOsVersion, osVersion, "numeric"});
    event.AddParam({Param::kSid, Event::m_sid, "text"});
    event.AddParam({Param::kUniqueId, uniqueId, "text"});
    event.AddParam({Param::kPreviousEvent, previousEvent, "text"});
    event.AddParam({Param::kPreviousUniqueId, previousUniqueId, "text"});
    event.AddParam({Param::kBundleName, bundleName, "text"});
    event.AddParam({Param::kBundleVersion, bundleVersion, "text"});
    // The caller's parameters follow the fixed ones, as text. Names are not compared, so one that
    // repeats a fixed name appears twice.
    for (const auto& [parameter, value] : parameters) {
        event.AddParam({parameter, value, "text"});
    }
    std::string text = event.Finish();

    if (!alive) {
        LOG(INFO) << "Event would not be sent as sender loop is no more running, event:\n" << text;
        // Never queued, yet counted, because the destructor logs m_unsentEvents as the final
        // total.
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_unsentEvents;
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Added before the move, which would leave no size to read. m_queuedBytes must equal the
        // sum of the texts in m_events; a package held by the sender is not part of it.
        m_queuedBytes += text.size();
        m_events.push_back(std::move(text));
        // The oldest make room; the sender logs how many.
        while (m_queuedBytes > kQueueLimitBytes) {
            // With 16,776,500 bytes queued, an event of 1,300 makes 16,777,800, which is 584 over
            // the limit, so one old event of 1,300 goes. An event larger than the whole limit
            // empties the queue, itself included; the sum is then 0 and the loop ends before
            // front() could meet an empty list.
            m_queuedBytes -= m_events.front().size();
            m_events.pop_front();
            ++m_droppedEvents;
            ++m_unsentEvents;
        }
    }
    // One wake-up is enough, as only the sender waits. If it is waiting out a retry delay, its
    // condition ignores new events and it sleeps on.
    m_condition.notify_one();
}

// The poster calls this in the middle of a POST, so the sender must not hold m_mutex while
// posting: the mutex is not recursive.
bool StatisticsTracker::IsAlive()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_isAlive;
}

// The caller must hold m_mutex.
void StatisticsTracker::TakePackage(std::list<std::string>& pending, std::size_t& pendingBytes)
{
    // An empty package accepts an event of any size, or an oversized one would block the queue for
    // good. Otherwise the limit of 262,144 holds: at 261,000 bytes an event of 1,100 fits and one
    // of 1,300 waits. A smaller event behind it is not pulled forward, which keeps the order.
    while (!m_events.empty() && (pending.empty() || pendingBytes + m_events.front().size() <= kPackageLimitBytes)) {
        // Read before the splice, which relinks the node without copying the text and makes
        // another event the front.
        const std::size_t size = m_events.front().size();
        pending.splice(pending.end(), m_events, m_events.begin());
        pendingBytes += size;
        m_queuedBytes -= size;
    }
}

// Each pass fills a package, posts it, and then clears it or waits before a retry. The loop ends
// only after the stop: when nothing is left, when the shared time is used up, or when an attempt
// fails.
void StatisticsTracker::StatisticsSenderLoop()
{
    std::string url;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        url = m_url;
    }
    LOG(INFO) << "Sender loop started. Events will be sent to URL " << url;
    StatisticsPoster poster([this] { return !IsAlive(); }, m_share);
    std::list<std::string> pending;
    std::size_t pendingBytes = 0;
    std::chrono::milliseconds delay = kFirstRetryDelay;
    // Once the tracker stops, the last attempts share one bound.
    std::optional<std::chrono::steady_clock::time_point> lastAttemptsEnd;
    while (true) {
        bool running = false;
        std::size_t dropped = 0;
        bool reportDropped = false;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // This snapshot rules the whole pass. If the stop comes during a POST that then fails,
            // the pass still counts as running, the retry wait ends at once, and the next pass
            // makes the last attempt.
            running = m_isAlive;
            if (pending.empty()) {
                m_condition.wait(lock, [this] { return !m_events.empty() || !m_isAlive; });
                // Read again, because the stop may be what ended the wait.
                running = m_isAlive;
            }
            // A retry keeps its events and takes those queued meanwhile behind them, up to a package.
            TakePackage(pending, pendingBytes);
            dropped = std::exchange(m_droppedEvents, 0);
            // The exchange runs only when something was dropped, so the flag is not used up by a
            // pass without drops.
            reportDropped = dropped > 0 && !std::exchange(m_overflowReported, true);
        }
        LogDropped(dropped, reportDropped);
        if (pending.empty()) {
            if (!running) {
                break;
            }
            continue;
        }

        std::optional<std::chrono::milliseconds> limit;
        if (!running) {
            const auto now = std::chrono::steady_clock::now();
            if (!lastAttemptsEnd) {
                lastAttemptsEnd = now + StatisticsPoster::kStopLimit;
            }
            if (now >= *lastAttemptsEnd) {
                break;
            }
            // The bound starts at the first pass that sees the stop. If one package takes 1,500 ms
            // of the two seconds, the next gets 500 ms.
            limit = std::chrono::duration_cast<std::chrono::milliseconds>(*lastAttemptsEnd - now);
        }
        const std::string package = Package(pending);
        // Added to a copy for each attempt, so a retry carries its own time and the parameter does
        // not pile up.
        const std::string attemptUrl = Util::AddUrlQueryParameter(url, "cur_time_local", LocalTime());
        bool sent = false;
        try {
            sent = poster.Post(attemptUrl, package, limit);
        } catch (const std::exception& e) {
            LOG(INFO) << e.what();
            // While running, a failure is only logged, since a retry follows; after the stop there
            // is none, so it is also reported.
            if (!running) {
                Core::TrackException(e);
            }
        }
        if (sent) {
            LOG(INFO) << "Statistics sent successfully, url = \"" << attemptUrl << "\", package:\n" << package;
            delay = kFirstRetryDelay;
            pending.clear();
            // Must be reset with the list; a stale count would make the following packages too
            // small.
            pendingBytes = 0;
            // When stopping, the next pass takes what is left, within the same bound.
            continue;
        }
        if (!running) {
            break;
        }
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_isAlive) {
                // New events do not end the wait; only the end of the tracker does.
                m_condition.wait_for(lock, delay, [this] { return !m_isAlive; });
            }
        }
        // Stepped after the wait, so failures in a row wait 100, 300, 1000 and then 1000 ms each
        // time, without a limit on attempts while the tracker lives.
        delay = delay == kFirstRetryDelay ? kSecondRetryDelay : kLaterRetryDelay;
    }
    // What has not gone by now is lost.
    std::lock_guard<std::mutex> lock(m_mutex);
    // Taken events are no longer in m_events, so the two sizes do not overlap. Clearing the queue
    // keeps the destructor from counting them twice.
    m_unsentEvents += pending.size() + m_events.size();
    m_events.clear();
    m_queuedBytes = 0;
}

} // namespace Korvel
