#include "Korvel/App/Selvid/SelvidUtils.h"

#include "Korvel/App/Selvid/CurlHelper.h"
#include "Korvel/App/Selvid/TrackingSettings.h"
#include "Vek/CrashHandler/CrashHandler.h"
#include "Vek/Networking/NativeProxyProvider.h"
#include "Vek/Networking/RedirectRule.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>

namespace Korvel {
namespace App {

// Made when the library is loaded, gone when it is unloaded.
std::unique_ptr<Networking::NativeProxyProvider> g_proxyProvider = std::make_unique<Networking::NativeProxyProvider>();

namespace {

using std::chrono::milliseconds;

// The service's answers are single small objects; anything much larger is not one.
constexpr size_t kMaxAnswerBytes = 64 * 1024;
constexpr long kMaxRedirects = 5;
constexpr size_t kMaxSelvidLength = 128;

// Tests and deployments may point the library at another service.
std::string baseUrl()
{
    const char* configured = std::getenv("KORVEL_SELVID_BASE_URL");
    return configured && *configured ? std::string(configured) : std::string(KORVEL_SELVID_DEFAULT_BASE_URL);
}

bool isAsciiAlnum(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Percent-encoding for a path segment or a query value. Dots are encoded too,
// so that an id such as ".." can never be read as a dot segment of the path.
std::string encodeUrlComponent(const std::string& text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (const unsigned char c : text) {
        if (isAsciiAlnum(c) || c == '-' || c == '_' || c == '~') {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 0x0F];
        }
    }
    return encoded;
}

// An id from the service is taken only in this form.
bool isWellFormedSelvid(const std::string& id)
{
    return !id.empty() && id.size() <= kMaxSelvidLength &&
           std::all_of(id.begin(), id.end(), [](unsigned char c) { return isAsciiAlnum(c) || c == '-'; });
}

void report(const std::exception& error)
{
    Core::TrackException(error);
}

void spend(RequestBudget& budget, milliseconds used)
{
    *budget = std::max(*budget - used, milliseconds(0));
}

const char* keyOf(int kind)
{
    switch (kind) {
    case CurlContent::Exist:
        return "exist";
    case CurlContent::Id:
        return "id";
    case CurlContent::Success:
        return "success";
    default:
        return nullptr;
    }
}

// The service's error answers carry these keys; a type error here is reported by the caller.
void reportErrorAnswer(const nlohmann::json& answer)
{
    if (!answer.is_object()) {
        return;
    }
    std::string text = "Error performing Selvid API request";
    bool described = false;
    for (const char* key : {"code", "message", "exception"}) {
        const auto found = answer.find(key);
        if (found == answer.end()) {
            continue;
        }
        text += std::string(", ") + key + ": " + found->get<std::string>();
        described = true;
    }
    if (described) {
        report(std::runtime_error(text));
    }
}

// Runs once the transfer has ended, on the whole answer.
void parseAnswer(CurlContent& content)
{
    nlohmann::json answer;
    try {
        answer = nlohmann::json::parse(content.received, nullptr, true, false);
    } catch (const std::exception& error) {
        report(error);
        return;
    }
    try {
        if (!jsonResponseParsed(answer, content)) {
            reportErrorAnswer(answer);
        }
    } catch (const std::exception& error) {
        report(error);
    }
}

void setTimeLimits(Curl::CurlEasy& easy, milliseconds budget)
{
    const long ms = static_cast<long>(budget.count());
    // A transfer slower than one byte per second for the whole budget is given up...
    easy.set(CURLOPT_LOW_SPEED_TIME, (ms + 999) / 1000).set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    // ...and none may run past what is left of the budget, name lookup and connect included.
    easy.set(CURLOPT_TIMEOUT_MS, ms).set(CURLOPT_CONNECTTIMEOUT_MS, ms);
}

void setProxy(Curl::CurlEasy& easy, const std::string& url)
{
    const Networking::ProxyInfo proxy = g_proxyProvider->getProxy(url);
    if (proxy.type == Networking::ProxyInfo::None) {
        return;
    }
    const std::string scheme = Networking::ProxySchemeName(proxy.type);
    const std::string address = scheme.empty() ? proxy.host : scheme + "://" + proxy.host;
    easy.set(CURLOPT_PROXY, address.c_str())
        .set(CURLOPT_PROXYPORT, static_cast<long>(proxy.port))
        .set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L)
        .set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    // As options of their own, already decoded: the address stays free of them.
    if (proxy.HasCredentials()) {
        easy.set(CURLOPT_PROXYUSERNAME, proxy.user.c_str()).set(CURLOPT_PROXYPASSWORD, proxy.password.c_str());
    }
}

} // namespace

CurlContent::CurlContent(int kind)
    : kind(kind),
      value(kind == Id ? std::variant<std::string, bool>(std::string()) : std::variant<std::string, bool>(false))
{}

void curlRequest(const std::string& url, CurlContent& content, RequestBudget& budget)
{
    if (budget && budget->count() <= 0) {
        return;
    }
    const auto started = std::chrono::steady_clock::now();
    try {
        Curl::CurlEasy easy;
        easy.set(CURLOPT_URL, url.c_str())
            .set(CURLOPT_FOLLOWLOCATION, 1L)
            .set(CURLOPT_MAXREDIRS, kMaxRedirects)
            .set(CURLOPT_PROTOCOLS_STR, Networking::kTransferProtocols)
            // A request that starts on https is never redirected to http.
            .set(CURLOPT_REDIR_PROTOCOLS_STR, Networking::RedirectProtocolsFor(url))
            .set(Curl::Header("Accept: application/json"))
            .set(CURLOPT_WRITEDATA, &content)
            // libcurl takes the callback through its variadic setter; the wrapper's
            // pointer form carries it.
            .set(CURLOPT_WRITEFUNCTION, reinterpret_cast<const void*>(&curlContentParser))
            .set(CURLOPT_SSL_VERIFYPEER, 1L)
            .set(CURLOPT_SSL_VERIFYHOST, 2L)
            .set(CURLOPT_FAILONERROR, 1L)
            .set(CURLOPT_NOSIGNAL, 1L);
        // The conventional variable lets a test trust its own certificate authority.
        if (const char* caBundle = std::getenv("CURL_CA_BUNDLE"); caBundle && *caBundle) {
            easy.set(CURLOPT_CAINFO, caBundle);
        }
        if (budget) {
            setTimeLimits(easy, *budget);
        }
        setProxy(easy, url);

        const double seconds = easy.perform();
        parseAnswer(content);
        if (budget) {
            spend(budget, milliseconds(static_cast<long long>(seconds * 1000)));
        }
    } catch (const std::runtime_error& error) {
        report(error);
        // A failed request costs its time as well; otherwise a slow or unreachable
        // service could take the whole budget once per request.
        if (budget) {
            spend(budget, std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started));
        }
    }
}

size_t curlContentParser(char* data, size_t size, size_t count, void* content)
{
    const size_t n = size * count;
    if (n == 0) {
        return 0;
    }
    auto& target = *static_cast<CurlContent*>(content);
    // Returning less than n makes libcurl abort the transfer.
    if (target.received.size() + n > kMaxAnswerBytes) {
        return 0;
    }
    target.received.append(data, n);
    return n;
}

bool jsonResponseParsed(const nlohmann::json& answer, CurlContent& content)
{
    const char* key = keyOf(content.kind);
    if (!key || !answer.is_object()) {
        return false;
    }
    const auto found = answer.find(key);
    if (found == answer.end()) {
        return false;
    }
    switch (content.kind) {
    case CurlContent::Exist:
        if (!found->is_boolean()) {
            return false;
        }
        content.value = found->get<bool>();
        break;
    case CurlContent::Id: {
        auto id = found->get<std::string>();
        if (!isWellFormedSelvid(id)) {
            throw std::invalid_argument("Selvid service answered a malformed id");
        }
        content.value = std::move(id);
        break;
    }
    case CurlContent::Success:
        content.value = found->get<bool>();
        break;
    default:
        return false;
    }
    content.answered = true;
    return true;
}

SelvidCheck checkSelvid(const std::string& id, RequestBudget& budget)
{
    if (id.empty()) {
        return SelvidCheck::Absent;
    }
    CurlContent content(CurlContent::Exist);
    curlRequest(baseUrl() + "/used/" + encodeUrlComponent(id), content, budget);
    if (!content.answered) {
        return SelvidCheck::NoAnswer;
    }
    return std::get<bool>(content.value) ? SelvidCheck::Exists : SelvidCheck::Absent;
}

bool isValidSelvid(const std::string& id, RequestBudget& budget)
{
    return checkSelvid(id, budget) == SelvidCheck::Exists;
}

bool isValidSelvid(const std::string& id)
{
    RequestBudget unlimited;
    return isValidSelvid(id, unlimited);
}

std::string requestSelvid(RequestBudget& budget)
{
    CurlContent content(CurlContent::Id);
    curlRequest(baseUrl() + "/generate", content, budget);
    return std::get<std::string>(content.value);
}

std::string requestSelvid()
{
    RequestBudget unlimited;
    return requestSelvid(unlimited);
}

bool concatenateSelvids(const std::string& mainId, const std::set<std::string>& ids, RequestBudget& budget)
{
    std::string linked;
    for (const auto& id : ids) {
        if (id.empty() || id == mainId || id == Tracking::Settings::DEFAULT_VALUE_WEB_USER_ID) {
            continue;
        }
        linked += "&link_id[]=" + encodeUrlComponent(id);
    }
    if (linked.empty()) {
        return true;
    }
    CurlContent content(CurlContent::Success);
    curlRequest(baseUrl() + "/link/batch?main_id=" + encodeUrlComponent(mainId) + linked, content, budget);
    return std::get<bool>(content.value);
}

bool concatenateSelvids(const std::string& mainId, const std::set<std::string>& ids)
{
    RequestBudget unlimited;
    return concatenateSelvids(mainId, ids, unlimited);
}

} // namespace App
} // namespace Korvel
