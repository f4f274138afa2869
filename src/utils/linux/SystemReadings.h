#pragma once

#include <boost/filesystem/path.hpp>

#include <string>

// Linux readings behind the platform facts. Each reads its sources below a
// root folder (normally "/"), so that tests can supply a tree of their own.
namespace Korvel {
namespace Util {
namespace Linux {

// /sys/class/dmi/id/product_serial without its line end; "" when unreadable
// (the file is readable by root only).
std::string ReadPlatformSerialNumber(const boost::filesystem::path& root);

// The MAC address of the default route's interface (/proc/net/route), else of
// the first interface, by name, that has a hardware device; "" when none has one.
std::string ReadPrimaryMacAddress(const boost::filesystem::path& root);

// VERSION_ID of /etc/os-release (else /usr/lib/os-release), unquoted; "" when absent.
std::string ReadOsReleaseVersionId(const boost::filesystem::path& root);

// Six lowercase hexadecimal pairs joined by ":" from the text of a sysfs
// address file (longer addresses keep their first six bytes, shorter ones are
// padded with zeros); "" when the text holds no address or an all-zero one.
std::string FormatMacAddress(const std::string& sysfsAddress);

// True for a process built for x86-64 that runs on an aarch64 kernel.
bool IsTranslatedProcess(const std::string& kernelMachine, bool builtForX86_64);

} // namespace Linux
} // namespace Util
} // namespace Korvel
