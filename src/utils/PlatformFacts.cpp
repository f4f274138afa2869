// The portable part of the platform facts: fixed names, the version rule, the
// licence text, the volume list parser, the distribution name and the browser.
#include "utils/PlatformFactsDetail.h"
#include "utils/PlatformLayer.h"
#include "utils/Utils.h"

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <glog/logging.h>

#include <iterator>
#include <sstream>

namespace Korvel {
namespace Util {
namespace {

// Compared as a whole with a volume's mount point, so "/Volumes/Korvel Zentaro Installer 1" does
// not match.
const char kInstallerVolume[] = "/Volumes/Korvel Zentaro Installer";
const char kWhiteSpace[] = " \t\n\v\f\r";

// Text of white space only gives an empty string; white space between words stays.
std::string TrimWhiteSpace(const std::string& text)
{
    const auto first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(kWhiteSpace);
    return text.substr(first, last - first + 1);
}

std::array<std::string, 3> CurrentSystemVersion()
{
    return Detail::SystemVersionParts(Platform::ReadSystemVersionText());
}

} // namespace

// Keyed by the tag looked for in the distribution name. The map is sorted by tag, which decides
// the winner when a name holds several.
const std::map<std::string, std::string> g_browsers = {
    {"SetupC", "Google Chrome"}, {"SetupE", "Microsoft Edge"}, {"SetupF", "firefox"},
    {"SetupO", "Opera"},         {"SetupS", "Safari"},         {"SetupY", "Yandex"},
};

namespace Detail {

// Gives three parts whatever the input: "14.5" becomes 14, 5, 0, and a fourth piece is dropped.
std::array<std::string, 3> SystemVersionParts(const std::string& versionText)
{
    std::array<std::string, 3> parts = {"0", "0", "0"};
    const std::vector<std::string> pieces = Split(versionText, '.');
    for (std::size_t i = 0; i < parts.size() && i < pieces.size(); ++i) {
        parts[i] = pieces[i];
    }
    return parts;
}

// The first volume mounted at the installer's path decides; volumes lacking either key are passed
// over. The name is the image's file name without its last extension: "/tmp/SetupC.2.dmg" gives
// "SetupC.2". Empty when no volume matches.
std::string DistribNameFromVolumes(const VolumesInfo& volumes)
{
    for (const auto& volume : volumes) {
        const auto mountPoint = volume.find("mount-point");
        const auto imagePath = volume.find("image-path");
        if (mountPoint == volume.end() || imagePath == volume.end() || mountPoint->second != kInstallerVolume) {
            continue;
        }
        const std::string& path = imagePath->second;
        const auto slash = path.rfind('/');
        std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        const auto dot = name.rfind('.');
        if (dot != std::string::npos) {
            name.erase(dot);
        }
        return name;
    }
    return {};
}

// The tag may stand anywhere in the name, but its case must match: "MySetupF-1" gives firefox with
// the tag SetupF. Without a match both texts are empty.
PreferredBrowserInfo PreferredBrowserFor(const std::string& distribName)
{
    for (const auto& [tag, browser] : g_browsers) {
        if (distribName.find(tag) != std::string::npos) {
            return {browser, tag};
        }
    }
    return {};
}

} // namespace Detail

std::string SystemName()
{
    return "mac";
}

std::string SystemVersion(const std::string& separator)
{
    const auto parts = CurrentSystemVersion();
    return parts[0] + separator + parts[1] + separator + parts[2];
}

std::string OSName()
{
    return "Mac";
}

std::string OSBits()
{
    return "64";
}

std::string OSEdition()
{
    return {};
}

std::string OSVersion()
{
    return CurrentSystemVersion()[0];
}

std::string ReadEula(const std::string& locale)
{
    return Detail::ReadEulaFrom(GetResourcesPath(), locale);
}

// A licence that is absent or cannot be opened is logged and gives an empty text instead of an
// exception.
std::string Detail::ReadEulaFrom(const boost::filesystem::path& resources, const std::string& locale)
{
    const boost::filesystem::path path = resources / (locale + ".txt");
    boost::system::error_code error;
    if (!boost::filesystem::exists(path, error)) {
        LOG(INFO) << "Can't find EULA file '" << path.string() << "'";
        return {};
    }
    // Binary mode keeps the bytes and line ends as stored.
    boost::filesystem::ifstream file(path, std::ios::in | std::ios::binary);
    if (!file) {
        LOG(INFO) << "Unable to open EULA file '" << path.string() << "'";
        return {};
    }
    std::string text;
    // The size only saves reallocations. The read below runs to the end of the file, so a failed
    // size query does no harm.
    const auto size = boost::filesystem::file_size(path, error);
    if (!error) {
        text.reserve(static_cast<std::size_t>(size));
    }
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return text;
}

// Collects "key : value" lines into one map per block; a line that is neither a pair nor a
// partition, such as a blank one or a row of "=", closes the block. A repeated key keeps its first
// value, because `emplace` does not overwrite.
VolumesInfo ParseVolumesInfo(const std::string& text)
{
    VolumesInfo volumes;
    std::map<std::string, std::string> current;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // A partition line holds its device before any ":"; a key line may hold
        // "/dev/" in its value (an image kept in a folder named "dev").
        const auto device = line.find("/dev/");
        const auto colon = line.find(':');
        if (device != std::string::npos && (colon == std::string::npos || device < colon)) {
            const auto mountPoint = line.find("/Volumes/");
            if (mountPoint != std::string::npos) {
                // Taken up to the end of the line, since a volume name may contain spaces.
                current.emplace("mount-point", line.substr(mountPoint));
            }
            continue;
        }
        if (colon != std::string::npos) {
            std::string key = TrimWhiteSpace(line.substr(0, colon));
            if (!key.empty()) {
                // Split at the first colon only, so a value keeps any later ones: "image-path :
                // /tmp/a:b.dmg" gives "/tmp/a:b.dmg".
                current.emplace(std::move(key), TrimWhiteSpace(line.substr(colon + 1)));
                continue;
            }
        }
        // Separators in a row add empty maps, which the search for the installer volume skips for
        // want of its keys.
        volumes.push_back(std::move(current));
        // A moved-from map has unspecified content, so it is emptied before the next block.
        current.clear();
    }
    // The last block may end with the text instead of a separator.
    if (!current.empty()) {
        volumes.push_back(std::move(current));
    }
    return volumes;
}

std::string GetDistribName()
{
    return Detail::DistribNameFromVolumes(GetVolumesInfo());
}

PreferredBrowserInfo GetPreferredBrowserInfo()
{
    return Detail::PreferredBrowserFor(GetDistribName());
}

std::string getWebView2Version()
{
    return {};
}

} // namespace Util
} // namespace Korvel
