#pragma once

#include <boost/filesystem/path.hpp>

#include <functional>
#include <string>

// Linux readings behind the platform facts. Each reads its sources below a
// root folder (normally "/"), so that tests can supply a tree of their own.
namespace Korvel {
namespace Util {
namespace Linux {

// The installation's machine id: /etc/machine-id, else the D-Bus copy in
// /var/lib/dbus/machine-id, as 32 hexadecimal digits without the line end;
// "" when neither holds one. It stands in for the platform serial number:
// every user reads it alike (the DMI serial and UUID are root's only), and it
// does not change with the network.
std::string ReadMachineId(const boost::filesystem::path& root);

// The factory address of a network interface, which the kernel keeps apart
// from the one in use (ETHTOOL_GPERMADDR, open to every user), in the form of
// FormatMacAddress; "" when the kernel knows none.
std::string ReadPermanentAddress(const std::string& interfaceName);

using PermanentAddressReader = std::function<std::string(const std::string& interfaceName)>;

// The MAC address of the machine's first permanent hardware interface, so
// that the choice does not follow the network in use. An interface of
// /sys/class/net counts when it is an Ethernet-type interface (Ethernet and
// Wi-Fi; loopback and tunnels have other types) with a hardware device
// (virtual ones, bridges, bonds, VLANs, veth, tap and containers' interfaces
// have none). Built-in ones come before removable ones (USB adapters, or a
// device that the kernel marks removable, such as one on a Thunderbolt dock),
// then wired before wireless (so a wireless one only counts when no wired one
// exists), then by name. The first with an address gives it: its factory
// address when permanentAddress knows one, else the address in use; "" when
// none has one.
std::string ReadPrimaryMacAddress(const boost::filesystem::path& root, const PermanentAddressReader& permanentAddress);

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
