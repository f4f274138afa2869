/*
 * Reads facts about the machine and its system from files below a root folder, and factory
 * addresses from the kernel through an ioctl. For the MAC address, the interfaces are listed,
 * reduced to hardware ones, sorted, and asked in turn until one gives an address that
 * FormatMacAddress accepts. A source that is absent or unusable leads to the next one or to an
 * empty string, not to an error. The Platform functions at the end bind the readers to the real
 * root.
 */
#include "utils/linux/SystemReadings.h"

#include "Vek/OS/UniqueFd.h"
#include "utils/PlatformLayer.h"
#include "utils/linux/WholeFile.h"

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>
#include <tuple>
#include <vector>

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace Korvel {
namespace Util {
namespace Linux {
namespace {

namespace fs = boost::filesystem;

const char kEthernetType[] = "1"; // ARPHRD_ETHER: Ethernet and Wi-Fi
constexpr std::size_t kMachineIdDigits = 32;
constexpr std::size_t kLongestAddress = 32; // MAX_ADDR_LEN

// sysfs ends each value with a line feed that is not part of the value.
std::string WithoutLineEnd(std::string text)
{
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

// Only a plain name may become a path part.
bool IsPlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::string AddressOfInterface(const fs::path& root, const std::string& name)
{
    if (!IsPlainName(name)) {
        return {};
    }
    const auto address = ReadWholeFile(root / "sys/class/net" / name / "address");
    return address ? FormatMacAddress(*address) : std::string();
}

bool Exists(const fs::path& path)
{
    boost::system::error_code error;
    // symlink_status does not follow a link, so an entry counts even when its target cannot be
    // reached. A failed query counts as absent.
    return fs::exists(fs::symlink_status(path, error));
}

// An interface that may give the machine's address, with what orders it.
struct HardwareInterface {
    bool removable;
    bool wireless;
    std::string name;

    bool operator<(const HardwareInterface& other) const
    {
        // False sorts before true: a built-in wired interface (false, false) comes before a
        // built-in wireless one (false, true), and both before a wired USB adapter (true, false).
        // The name settles ties.
        return std::tie(removable, wireless, name) < std::tie(other.removable, other.wireless, other.name);
    }
};

std::optional<HardwareInterface> AsHardwareInterface(const fs::path& classNet, const std::string& name)
{
    const fs::path folder = classNet / name;
    const auto type = ReadWholeFile(folder / "type");
    // The type alone is not enough: bridges and other virtual interfaces report type 1 too, but
    // have no device entry.
    if (!IsPlainName(name) || !type || WithoutLineEnd(*type) != kEthernetType || !Exists(folder / "device")) {
        return std::nullopt;
    }
    boost::system::error_code error;
    // The link ends in the name of the bus, so a target of "../../../bus/usb" gives "usb". If it
    // cannot be read, the name is empty and the interface does not count as USB.
    const std::string bus = fs::read_symlink(folder / "device" / "subsystem", error).filename().string();
    const auto removable = ReadWholeFile(folder / "device" / "removable");
    return HardwareInterface{bus == "usb" || (removable && WithoutLineEnd(*removable) == "removable"),
                             Exists(folder / "wireless") || Exists(folder / "phy80211"), name};
}

std::string Unquoted(const std::string& value)
{
    // The minimum of two characters keeps a lone quote from being taken for both the opening and
    // the closing one.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

} // namespace

std::string ReadMachineId(const fs::path& root)
{
    for (const char* name : {"etc/machine-id", "var/lib/dbus/machine-id"}) {
        const auto text = ReadWholeFile(root / name);
        if (!text) {
            continue;
        }
        // An empty or "uninitialized" file (a first boot, an image) holds no id yet.
        const std::string id = WithoutLineEnd(*text);
        // Anything but exactly 32 hexadecimal digits sends the loop on to the next file.
        if (id.size() == kMachineIdDigits && id.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos) {
            return id;
        }
    }
    return {};
}

std::string ReadPermanentAddress(const std::string& interfaceName)
{
    // IFNAMSIZ counts the terminating zero. A shorter name fits ifr_name, and the zeroed ifreq
    // supplies its end.
    if (interfaceName.empty() || interfaceName.size() >= IFNAMSIZ) {
        return {};
    }
    // The ioctl only needs a socket as a handle to the network stack; nothing is sent through it.
    const UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socket) {
        return {};
    }
    // The request header, then room for the longest address the kernel may write.
    alignas(ethtool_perm_addr) unsigned char buffer[sizeof(ethtool_perm_addr) + kLongestAddress] = {};
    auto* request = reinterpret_cast<ethtool_perm_addr*>(buffer);
    request->cmd = ETHTOOL_GPERMADDR;
    // The size goes in as the room available and comes back as the length of the address, which is
    // why it is checked again after the call.
    request->size = kLongestAddress;
    ifreq interface {};
    std::memcpy(interface.ifr_name, interfaceName.data(), interfaceName.size());
    interface.ifr_data = reinterpret_cast<char*>(request);
    if (::ioctl(socket.get(), SIOCETHTOOL, &interface) != 0 || request->size == 0 || request->size > kLongestAddress) {
        return {};
    }
    std::string text;
    for (std::size_t i = 0; i < request->size; ++i) {
        char pair[4];
        // Four bytes hold the longest piece, such as ":ff", with its terminating zero.
        std::snprintf(pair, sizeof pair, i == 0 ? "%02x" : ":%02x", request->data[i]);
        text += pair;
    }
    // An all-zero factory address becomes "" here, so that the caller falls back to the address in
    // use.
    return FormatMacAddress(text);
}

std::string ReadPrimaryMacAddress(const fs::path& root, const PermanentAddressReader& permanentAddress)
{
    const fs::path classNet = root / "sys/class/net";
    std::vector<HardwareInterface> interfaces;
    boost::system::error_code error;
    // With the error code, a missing folder gives no interfaces instead of an exception, and a
    // failure midway ends the loop with those found so far.
    for (fs::directory_iterator it(classNet, error), end; !error && it != end; it.increment(error)) {
        if (auto interface = AsHardwareInterface(classNet, it->path().filename().string())) {
            interfaces.push_back(std::move(*interface));
        }
    }
    // A directory lists its entries in no fixed order; sorting makes the choice repeatable.
    std::sort(interfaces.begin(), interfaces.end());
    for (const HardwareInterface& interface : interfaces) {
        std::string address = permanentAddress(interface.name);
        if (address.empty()) {
            address = AddressOfInterface(root, interface.name);
        }
        if (!address.empty()) {
            return address;
        }
    }
    return {};
}

std::string ReadOsReleaseVersionId(const fs::path& root)
{
    for (const char* name : {"etc/os-release", "usr/lib/os-release"}) {
        const auto text = ReadWholeFile(root / name);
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
        // The first readable file decides: when it has no VERSION_ID, the second one is not
        // consulted.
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
        // Without a further colon, find gives npos, which min turns into the end of the text.
        const auto end = std::min(text.find(':', start), text.size());
        const std::string piece = text.substr(start, end - start);
        // One digit is enough for a byte: "2:42:ac:11:0:2" becomes "02:42:ac:11:00:02". A doubled
        // or trailing colon leaves an empty piece and makes the whole text invalid.
        if (piece.empty() || piece.size() > 2 ||
            piece.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
            return {};
        }
        // Pieces after the sixth are dropped but still checked, so a malformed seventh one also
        // gives "".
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
    // Six pairs and five colons are 17 characters, plus the terminating zero. Two digits per piece
    // keep each value at 255 or less.
    char formatted[18];
    std::snprintf(formatted, sizeof formatted, "%02x:%02x:%02x:%02x:%02x:%02x", bytes[0], bytes[1], bytes[2], bytes[3],
                  bytes[4], bytes[5]);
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
    return Linux::ReadMachineId("/");
}

std::string ReadPrimaryMacAddress()
{
    return Linux::ReadPrimaryMacAddress("/", Linux::ReadPermanentAddress);
}

std::string ReadSystemVersionText()
{
    return Linux::ReadOsReleaseVersionId("/");
}

} // namespace Platform
} // namespace Util
} // namespace Korvel
