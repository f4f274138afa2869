#include "utils/HardwareId.h"

#include "utils/PlatformFactsDetail.h"
#include "utils/PlatformLayer.h"

#include <boost/uuid/name_generator_sha1.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace Korvel {
namespace Util {
namespace {

// 5b7c2e91-4fd8-4a36-9c05-e1f8a2d4b763. Every program that derives the id
// must use the same namespace, so it never changes.
const boost::uuids::uuid kHuidNamespace = {
    {0x5b, 0x7c, 0x2e, 0x91, 0x4f, 0xd8, 0x4a, 0x36, 0x9c, 0x05, 0xe1, 0xf8, 0xa2, 0xd4, 0xb7, 0x63}};

// Version-5 UUID: the name's bytes are hashed as they are, no terminator.
boost::uuids::uuid NameBasedUuid(const boost::uuids::uuid& ns, const std::string& name)
{
    const boost::uuids::name_generator_sha1 generator(ns);
    return generator(name.data(), name.size());
}

// Despite its name this is the serial number, not the platform UUID.
std::string GetSystemUuid()
{
    return Platform::ReadPlatformSerialNumber();
}

std::string GetPrimaryMacAddress()
{
    return Platform::ReadPrimaryMacAddress();
}

} // namespace

namespace Detail {

std::string HashHardwareId(const std::string& serial, const std::string& mac)
{
    const boost::uuids::uuid system = NameBasedUuid(kHuidNamespace, "macOS");
    const boost::uuids::uuid machine = NameBasedUuid(system, serial);
    return boost::uuids::to_string(NameBasedUuid(machine, mac));
}

} // namespace Detail

std::string GetHashedHuid()
{
    const std::string serial = GetSystemUuid();
    return Detail::HashHardwareId(serial, GetPrimaryMacAddress());
}

} // namespace Util
} // namespace Korvel
