#pragma once

#include "utils/Utils.h"

#include <array>
#include <string>

// The pure steps behind the platform facts, apart so that tests can feed them.
namespace Korvel {
namespace Util {
namespace Detail {

// The hardware id text of a serial number and a MAC address text.
std::string HashHardwareId(const std::string& serial, const std::string& mac);

// Major, minor and patch of a version text such as "13.4.1"; "0" for each
// missing part, further parts ignored.
std::array<std::string, 3> SystemVersionParts(const std::string& versionText);

// The licence text <locale>.txt of a resource folder, byte for byte; "" with a
// log line when it is missing or cannot be opened.
std::string ReadEulaFrom(const boost::filesystem::path& resources, const std::string& locale);

// The file name, without folder and extension, of the image mounted at the
// installer's volume; "" when none is.
std::string DistribNameFromVolumes(const VolumesInfo& volumes);

// The browser of the first tag of g_browsers found in the distribution name.
PreferredBrowserInfo PreferredBrowserFor(const std::string& distribName);

} // namespace Detail
} // namespace Util
} // namespace Korvel
