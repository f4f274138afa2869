#include "utils/linux/SystemReadings.h"

#include "utils/PlatformLayer.h"

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <optional>
#include <sstream>
#include <vector>

namespace Korvel {
namespace Util {
namespace Linux {
namespace {

namespace fs = boost::filesystem;

constexpr unsigned long kRouteUp = 0x1;     // RTF_UP
const char kLoopbackType[] = "772";         // ARPHRD_LOOPBACK

std::optional<std::string> ReadFile(const fs::path& path)
{
    fs::ifstream file(path, std::ios::in | std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad()) {
        return std::nullopt;
    }
    return text.str();
}

// sysfs ends each value with a line feed that is not part of the value.
std::string WithoutLineEnd(std::string text)
{
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

// Interface names come from files; only a plain name may become a path part.
bool IsPlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::string AddressOfInterface(const fs::path& root, const std::string& name)
{
    if (!IsPlainName(name)) {
        return {};
    }
    const auto address = ReadFile(root / "sys/class/net" / name / "address");
    return address ? FormatMacAddress(*address) : std::string();
}

// The interface of the up default route with the lowest metric.
std::string DefaultRouteInterface(const fs::path& root)
{
    const auto table = ReadFile(root / "proc/net/route");
    if (!table) {
        return {};
    }
    std::istringstream lines(*table);
    std::string line;
    std::getline(lines, line); // the header
    std::string best;
    unsigned long bestMetric = std::numeric_limits<unsigned long>::max();
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string iface, destination, gateway, flags, refCount, use, metric, mask;
        if (!(fields >> iface >> destination >> gateway >> flags >> refCount >> use >> metric >> mask)) {
            continue;
        }
        try {
            if (destination != "00000000" || mask != "00000000" || (std::stoul(flags, nullptr, 16) & kRouteUp) == 0) {
                continue;
            }
            const unsigned long routeMetric = std::stoul(metric);
            if (best.empty() || routeMetric < bestMetric) {
                best = iface;
                bestMetric = routeMetric;
            }
        } catch (const std::exception&) {
            continue; // a malformed number: not a route we can judge
        }
    }
    return best;
}

std::string FirstHardwareInterfaceAddress(const fs::path& root)
{
    const fs::path classNet = root / "sys/class/net";
    boost::system::error_code error;
    std::vector<std::string> names;
    for (fs::directory_iterator it(classNet, error), end; !error && it != end; it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        const auto type = ReadFile(classNet / name / "type");
        if (type && WithoutLineEnd(*type) == kLoopbackType) {
            continue;
        }
        if (!fs::exists(classNet / name / "device", error)) {
            continue;
        }
        std::string address = AddressOfInterface(root, name);
        if (!address.empty()) {
            return address;
        }
    }
    return {};
}

std::string Unquoted(const std::string& value)
{
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

} // namespace

std::string ReadPlatformSerialNumber(const fs::path& root)
{
    const auto serial = ReadFile(root / "sys/class/dmi/id/product_serial");
    return serial ? WithoutLineEnd(*serial) : std::string();
}

std::string ReadPrimaryMacAddress(const fs::path& root)
{
    std::string address = AddressOfInterface(root, DefaultRouteInterface(root));
    if (address.empty()) {
        address = FirstHardwareInterfaceAddress(root);
    }
    return address;
}

std::string ReadOsReleaseVersionId(const fs::path& root)
{
    for (const char* name : {"etc/os-release", "usr/lib/os-release"}) {
        const auto text = ReadFile(root / name);
        if (!text) {
            continue;
        }
        std::istringstream lines(*text);
        std::string line;
        while (std::getline(lines, line)) {
            const std::string key = "VERSION_ID=";
            if (line.compare(0, key.size(), key) == 0) {
                return Unquoted(line.substr(key.size()));
            }
        }
        return {};
    }
    return {};
}

std::string FormatMacAddress(const std::string& sysfsAddress)
{
    const std::string text = WithoutLineEnd(sysfsAddress);
    if (text.empty()) {
        return {};
    }
    std::array<unsigned int, 6> bytes = {};
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        const auto end = std::min(text.find(':', start), text.size());
        const std::string piece = text.substr(start, end - start);
        if (piece.empty() || piece.size() > 2 ||
            piece.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
            return {};
        }
        if (count < bytes.size()) {
            bytes[count] = static_cast<unsigned int>(std::stoul(piece, nullptr, 16));
        }
        ++count;
        if (end == text.size()) {
            break;
        }
        start = end + 1;
    }
    if (std::all_of(bytes.begin(), bytes.end(), [](unsigned int byte) { return byte == 0; })) {
        return {};
    }
    char formatted[18];
    std::snprintf(formatted, sizeof formatted, "%02x:%02x:%02x:%02x:%02x:%02x",
                  bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5]);
    return formatted;
}

bool IsTranslatedProcess(const std::string& kernelMachine, bool builtForX86_64)
{
    return builtForX86_64 && kernelMachine == "aarch64";
}

} // namespace Linux

namespace Platform {

std::string ReadPlatformSerialNumber()
{
    return Linux::ReadPlatformSerialNumber("/");
}

std::string ReadPrimaryMacAddress()
{
    return Linux::ReadPrimaryMacAddress("/");
}

std::string ReadSystemVersionText()
{
    return Linux::ReadOsReleaseVersionId("/");
}

} // namespace Platform
} // namespace Util
} // namespace Korvel
