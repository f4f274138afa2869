#include "utils/PlatformFactsDetail.h"
#include "utils/linux/SystemReadings.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace Korvel {
namespace {

using Test::ScratchFolder;
using Util::Linux::FormatMacAddress;
using Util::Linux::ReadOsReleaseVersionId;
using Util::Linux::ReadPlatformSerialNumber;
using Util::Linux::ReadPrimaryMacAddress;

const char kRouteHeader[] =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT   \n";

std::string Route(const std::string& iface, const std::string& destination, const std::string& flags,
                  const std::string& metric, const std::string& mask)
{
    return iface + "\t" + destination + "\t010200C0\t" + flags + "\t0\t0\t" + metric + "\t" + mask +
           "\t0\t0\t0   \n";
}

// A fake /sys/class/net entry; hardware interfaces have a device link.
void AddInterface(const ScratchFolder& root, const std::string& name, const std::string& address,
                  bool hardware, const std::string& type = "1")
{
    const std::string folder = "sys/class/net/" + name + "/";
    root.Write(folder + "address", address + "\n");
    root.Write(folder + "type", type + "\n");
    if (hardware) {
        root.MakeFolder(folder + "device");
    }
}

TEST(PlatformSerialNumber, IsTheDmiSerialWithoutItsLineEndAndOtherwiseUnchanged)
{
    ScratchFolder root;
    root.Write("sys/class/dmi/id/product_serial", " C02 xk1\tAB \n");
    EXPECT_EQ(ReadPlatformSerialNumber(root.Path()), " C02 xk1\tAB ");
}

TEST(PlatformSerialNumber, IsEmptyWhenMissing)
{
    ScratchFolder root;
    EXPECT_EQ(ReadPlatformSerialNumber(root.Path()), "");
}

TEST(PlatformSerialNumber, IsEmptyWhenUnreadableForThisUser)
{
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root reads every file";
    }
    ScratchFolder root;
    const auto path = root.Write("sys/class/dmi/id/product_serial", "SERIAL\n");
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    EXPECT_EQ(ReadPlatformSerialNumber(root.Path()), "");
}

TEST(PrimaryMacAddress, IsTheDefaultRouteInterfaceAddress)
{
    ScratchFolder root;
    root.Write("proc/net/route", std::string(kRouteHeader) + Route("eth1", "000200C0", "0001", "0", "00FFFFFF") +
                                     Route("eth1", "00000000", "0003", "0", "00000000"));
    AddInterface(root, "eth0", "02:00:00:00:00:01", true);
    AddInterface(root, "eth1", "02:00:00:00:00:02", true);
    EXPECT_EQ(ReadPrimaryMacAddress(root.Path()), "02:00:00:00:00:02");
}

TEST(PrimaryMacAddress, TakesTheUpDefaultRouteWithTheLowestMetric)
{
    ScratchFolder root;
    root.Write("proc/net/route", std::string(kRouteHeader) + Route("wlan0", "00000000", "0003", "600", "00000000") +
                                     Route("eth9", "00000000", "0002", "0", "00000000") +
                                     Route("eth0", "00000000", "0003", "100", "00000000"));
    AddInterface(root, "eth0", "02:00:00:00:00:01", true);
    AddInterface(root, "eth9", "02:00:00:00:00:09", true);
    AddInterface(root, "wlan0", "02:00:00:00:00:0a", true);
    EXPECT_EQ(ReadPrimaryMacAddress(root.Path()), "02:00:00:00:00:01");
}

TEST(PrimaryMacAddress, FallsBackToTheFirstHardwareInterfaceByName)
{
    ScratchFolder root;
    root.Write("proc/net/route", kRouteHeader);
    AddInterface(root, "lo", "00:00:00:00:00:00", false, "772");
    AddInterface(root, "br0", "02:00:00:00:00:0b", false);
    AddInterface(root, "enp3s0", "02:00:00:00:00:03", true);
    AddInterface(root, "enp5s0", "02:00:00:00:00:05", true);
    EXPECT_EQ(ReadPrimaryMacAddress(root.Path()), "02:00:00:00:00:03");
}

TEST(PrimaryMacAddress, FallsBackWhenTheDefaultRouteInterfaceHasNoAddress)
{
    ScratchFolder root;
    root.Write("proc/net/route", std::string(kRouteHeader) + Route("wg0", "00000000", "0001", "0", "00000000"));
    root.Write("sys/class/net/wg0/address", "\n");
    AddInterface(root, "eth0", "52:54:00:AB:cd:EF", true);
    EXPECT_EQ(ReadPrimaryMacAddress(root.Path()), "52:54:00:ab:cd:ef");
}

TEST(PrimaryMacAddress, IsEmptyWithoutRouteTableOrHardwareInterface)
{
    ScratchFolder root;
    EXPECT_EQ(ReadPrimaryMacAddress(root.Path()), "");
    AddInterface(root, "lo", "00:00:00:00:00:00", false, "772");
    AddInterface(root, "veth1", "02:00:00:00:00:0c", false);
    EXPECT_EQ(ReadPrimaryMacAddress(root.Path()), "");
}

TEST(PrimaryMacAddress, IgnoresARouteInterfaceNameThatIsNoPlainName)
{
    ScratchFolder root;
    root.Write("proc/net/route", std::string(kRouteHeader) + Route("..", "00000000", "0001", "0", "00000000"));
    root.Write("sys/class/address", "02:00:00:00:00:66\n");
    AddInterface(root, "eth0", "02:00:00:00:00:01", true);
    EXPECT_EQ(ReadPrimaryMacAddress(root.Path()), "02:00:00:00:00:01");
}

TEST(FormatMacAddressTest, WritesSixLowercasePairs)
{
    const std::pair<std::string, std::string> cases[] = {
        {"02:fc:00:00:00:01\n", "02:fc:00:00:00:01"},
        {"52:54:00:AB:CD:EF\n", "52:54:00:ab:cd:ef"},
        {"0:a:ff:1:2:3", "00:0a:ff:01:02:03"},
        {"80:00:02:08:fe:80:00:00:00:00:00:00:00:02:c9:03:00:0a:bc:11\n", "80:00:02:08:fe:80"},
        {"1:2", "01:02:00:00:00:00"},
        {"", ""},
        {"\n", ""},
        {"00:00:00:00:00:00\n", ""},
        {"zz:00:00:00:00:01", ""},
        {"02::00:00:00:01", ""},
        {"002:00:00:00:00:01", ""},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(FormatMacAddress(text), expected);
    }
}

TEST(OsReleaseVersionId, IsTheUnquotedValue)
{
    const std::pair<std::string, std::string> cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n", "12"},
        {"VERSION_ID=13.4.1\n", "13.4.1"},
        {"VERSION_ID='22.04'", "22.04"},
        {"NAME=Debian\nVERSION_CODENAME=trixie\n", ""},
        {"", ""},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        ScratchFolder root;
        root.Write("etc/os-release", text);
        EXPECT_EQ(ReadOsReleaseVersionId(root.Path()), expected);
    }
}

TEST(OsReleaseVersionId, FallsBackToUsrLibAndThenToEmpty)
{
    ScratchFolder root;
    EXPECT_EQ(ReadOsReleaseVersionId(root.Path()), "");
    root.Write("usr/lib/os-release", "VERSION_ID=\"11\"\n");
    EXPECT_EQ(ReadOsReleaseVersionId(root.Path()), "11");
}

TEST(SystemVersionParts, PadsMissingPartsWithZeroAndIgnoresFurtherOnes)
{
    using Parts = std::array<std::string, 3>;
    const std::pair<std::string, Parts> cases[] = {
        {"12.6.1", {"12", "6", "1"}},
        {"14.0", {"14", "0", "0"}},
        {"12", {"12", "0", "0"}},
        {"13.4.1.2", {"13", "4", "1"}},
        {"", {"0", "0", "0"}},
        {"12..1", {"12", "1", "0"}},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Util::Detail::SystemVersionParts(text), expected);
    }
}

TEST(TranslatedProcess, IsAnX86_64BuildOnAnAarch64Kernel)
{
    EXPECT_TRUE(Util::Linux::IsTranslatedProcess("aarch64", true));
    EXPECT_FALSE(Util::Linux::IsTranslatedProcess("x86_64", true));
    EXPECT_FALSE(Util::Linux::IsTranslatedProcess("aarch64", false));
    EXPECT_FALSE(Util::Linux::IsTranslatedProcess("", true));
}

} // namespace
} // namespace Korvel
