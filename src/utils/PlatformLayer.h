#pragma once

#include <string>

// The readings that the platform layer supplies to the portable platform
// facts and the hardware id; linux/SystemReadings.cpp implements them.
namespace Korvel {
namespace Util {
namespace Platform {

// The platform serial number as the system gives it; "" when it cannot be read.
std::string ReadPlatformSerialNumber();

// The primary network interface's MAC address as six lowercase hexadecimal
// pairs joined by ":"; "" when there is none.
std::string ReadPrimaryMacAddress();

// The operating system's version text, e.g. "12.6.1"; "" when unknown.
std::string ReadSystemVersionText();

} // namespace Platform
} // namespace Util
} // namespace Korvel
