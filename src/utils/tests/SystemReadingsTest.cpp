/*
 * Checks the readers of machine facts on Linux against made-up system files. Tests write the files
 * they need below a scratch folder and pass its path as the root, so the result depends on those
 * files and not on the machine running the test; ReadPermanentAddress takes no root and asks the
 * running system. Parsing and formatting are checked with tables of text and expected result. For
 * the primary MAC address, Add turns a description of an interface into its sysfs entries, and the
 * lookup of permanent addresses is passed in as a function so that a test can decide its answer.
 */
#include "utils/linux/SystemReadings.h"
#include "utils/PlatformFactsDetail.h"

#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <string>
#include <vector>

#include <net/if.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Korvel {
namespace {

namespace fs = boost::filesystem;
using Test::ScratchFolder;
using Util::Linux::FormatMacAddress;
using Util::Linux::ReadMachineId;
using Util::Linux::ReadOsReleaseVersionId;
using Util::Linux::ReadPermanentAddress;
using Util::Linux::ReadPrimaryMacAddress;

// A valid id has 32 hexadecimal digits. The broken ones further down are this id with 31 digits,
// with a 33rd character, and with a final "g".
const char kMachineId[] = "3d1219c7c4c5404aaa1f6d2a48adfda4";

TEST(MachineId, IsTheIdOfEtcElseOfDbusWithoutItsLineEnd)
{
    ScratchFolder root;
    EXPECT_EQ(ReadMachineId(root.Path()), "");
    root.Write("var/lib/dbus/machine-id", "0123456789abcdef0123456789ABCDEF\n");
    // The letters keep their case.
    EXPECT_EQ(ReadMachineId(root.Path()), "0123456789abcdef0123456789ABCDEF");
    root.Write("etc/machine-id", std::string(kMachineId) + "\n");
    // The D-Bus file is still there, so this shows that the one in etc comes first.
    EXPECT_EQ(ReadMachineId(root.Path()), kMachineId);
}

TEST(MachineId, IsNotTakenFromTheRootOnlyDmiFiles)
{
    ScratchFolder root;
    root.Write("sys/class/dmi/id/product_serial", "C02XK1AB\n");
    root.Write("sys/class/dmi/id/product_uuid", "4c4c4544-0042-3510-8052-b4c04f4e3232\n");
    // In the scratch folder these files are readable, so the empty result means they are not
    // consulted, not that access was refused.
    EXPECT_EQ(ReadMachineId(root.Path()), "");
}

TEST(MachineId, FileWithoutAnIdIsPassedOver)
{
    for (const std::string text : {"", "\n", "uninitialized\n", "3d1219c7c4c5404aaa1f6d2a48adfda\n",
                                   "3d1219c7c4c5404aaa1f6d2a48adfda4x\n", "3d1219c7c4c5404aaa1f6d2a48adfdag\n"}) {
        SCOPED_TRACE(text);
        ScratchFolder root;
        root.Write("etc/machine-id", text);
        // With only the unusable file the result is empty. Once the D-Bus file exists it is used,
        // so the fallback depends on finding a valid id and not on whether etc/machine-id exists.
        EXPECT_EQ(ReadMachineId(root.Path()), "");
        root.Write("var/lib/dbus/machine-id", std::string(kMachineId) + "\n");
        EXPECT_EQ(ReadMachineId(root.Path()), kMachineId);
    }
}

// A fake /sys/class/net entry.
struct FakeInterface {
    std::string name;
    std::string address;
    // The bus of its device ("pci", "usb", "virtio"); "" for a virtual interface.
    std::string bus;
    // Tests fill these fields by position, so a new field belongs at the end. The default type "1"
    // is the kernel's number for Ethernet, which Wi-Fi interfaces report too.
    bool wireless = false;
    std::string type = "1";
    bool markedRemovable = false;
};

void Add(const ScratchFolder& root, const FakeInterface& interface)
{
    const std::string folder = "sys/class/net/" + interface.name + "/";
    root.Write(folder + "address", interface.address + "\n");
    root.Write(folder + "type", interface.type + "\n");
    // A virtual interface gets no device folder, and that absence is what tells it from hardware.
    if (!interface.bus.empty()) {
        root.MakeFolder(folder + "device");
        // The link leads to nothing in the scratch folder; the bus is known only from the last
        // part of its target.
        fs::create_symlink("../../../../bus/" + interface.bus, root.Path() / folder / "device/subsystem");
        if (interface.markedRemovable) {
            root.Write(folder + "device/removable", "removable\n");
        }
    }
    if (interface.wireless) {
        root.MakeFolder(folder + "wireless");
        fs::create_symlink("../../ieee80211/phy0", root.Path() / folder / "phy80211");
    }
}

// Answers that no permanent address is known, which leaves the address file as the source.
std::string NoPermanentAddress(const std::string&)
{
    return {};
}

struct MacCase {
    const char* name;
    std::vector<FakeInterface> interfaces;
    std::string expected;
};

TEST(PrimaryMacAddress, IsTheFirstPermanentHardwareInterfaceWhateverTheNetworkInUse)
{
    // These rank in the order wired, Wi-Fi, then removable adapters. `dock` sits on the PCI bus
    // like `wired` and falls behind Wi-Fi only through its removable mark, which is why its row
    // spells out the fields before it.
    const FakeInterface wired{"enp0s31f6", "02:00:00:00:00:01", "pci"};
    const FakeInterface wifi{"wlp2s0", "02:00:00:00:00:02", "pci", true};
    const FakeInterface dongle{"enx0050b6aabbcc", "00:50:b6:aa:bb:cc", "usb"};
    const FakeInterface dock{"enp9s0", "02:00:00:00:00:09", "pci", false, "1", true};
    // The order in which interfaces are listed does not decide: enp5s0 is created first, yet
    // enp3s0 wins by name. A device alone is not enough either, since ib0 has one on the PCI bus
    // and is dropped for its link type.
    const std::vector<MacCase> cases = {
        {"a cable and Wi-Fi: the wired one", {wifi, wired}, "02:00:00:00:00:01"},
        {"Wi-Fi alone", {wifi}, "02:00:00:00:00:02"},
        {"built-in Wi-Fi before a USB adapter", {dongle, wifi}, "02:00:00:00:00:02"},
        {"built-in Wi-Fi before a dock's adapter", {dock, wifi}, "02:00:00:00:00:02"},
        {"a USB adapter when nothing else is there", {dongle}, "00:50:b6:aa:bb:cc"},
        {"by name among equals",
         {{"enp5s0", "02:00:00:00:00:05", "pci"}, {"enp3s0", "02:00:00:00:00:03", "pci"}},
         "02:00:00:00:00:03"},
        {"a virtual machine's interface", {{"eth0", "52:54:00:AB:cd:EF", "virtio"}}, "52:54:00:ab:cd:ef"},
        {"virtual interfaces never",
         {{"lo", "00:00:00:00:00:00", "", false, "772"},
          {"br0", "02:00:00:00:00:0b", ""},
          {"docker0", "02:42:00:00:00:0d", ""},
          {"veth1", "02:00:00:00:00:0c", ""},
          {"bond0", "02:00:00:00:00:0e", ""}},
         ""},
        {"tunnels and other link types never",
         {{"tun0", "", "", false, "65534"},
          {"sit0", "00:00:00:00", "", false, "776"},
          {"ib0", "80:00:02:08:fe:80:00:00:00:00:00:00:00:02:c9:03:00:0a:bc:11", "pci", false, "32"},
          {"wwan0", "02:00:00:00:00:0f", "usb", false, "65534"},
          wifi},
         "02:00:00:00:00:02"},
        {"an interface without an address is passed over",
         {{"enp1s0", "", "pci"}, {"enp2s0", "00:00:00:00:00:00", "pci"}, wifi},
         "02:00:00:00:00:02"},
        {"no interfaces", {}, ""},
    };
    for (const MacCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder per case, or interfaces of earlier cases would take part.
        ScratchFolder root;
        // The default route goes over the Wi-Fi: it plays no part.
        root.Write("proc/net/route", "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\n"
                                     "wlp2s0\t00000000\t0102A8C0\t0003\t0\t0\t600\t00000000\n");
        for (const FakeInterface& interface : c.interfaces) {
            Add(root, interface);
        }
        EXPECT_EQ(ReadPrimaryMacAddress(root.Path(), NoPermanentAddress), c.expected);
    }
}

TEST(PrimaryMacAddress, IsTheFactoryAddressWhenTheKernelKnowsOne)
{
    ScratchFolder root;
    // An address that a network manager set or randomised.
    Add(root, {"wlp2s0", "9a:11:22:33:44:55", "pci", true});
    Add(root, {"wlp3s0", "02:00:00:00:00:03", "pci", true});
    // The address file of wlp2s0 says 9a:11:22:33:44:55, but the lookup's answer takes its place.
    // For wlp3s0 the lookup knows nothing.
    const auto factory = [](const std::string& name) {
        return name == "wlp2s0" ? std::string("f4:8c:50:00:00:01") : std::string();
    };
    EXPECT_EQ(ReadPrimaryMacAddress(root.Path(), factory), "f4:8c:50:00:00:01");
}

TEST(PermanentAddress, IsEmptyForLoopbackAndForNamesThatNameNoInterface)
{
    // The last name has IFNAMSIZ characters, one more than fits beside the terminating null, so it
    // cannot name an interface.
    for (const std::string& name : std::vector<std::string>{"lo", "", "korvel-none0", std::string(IFNAMSIZ, 'x')}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ReadPermanentAddress(name), "");
    }
}

TEST(FormatMacAddressTest, WritesSixLowercasePairs)
{
    // Single digits are padded, so "0:a:ff:1:2:3" gives "00:0a:ff:01:02:03". Longer addresses are
    // cut after six pairs and shorter ones filled with 00. An empty group, one of three digits, a
    // non-hexadecimal character or an address of zeros gives an empty result.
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
    // Either kind of quote is removed, the last line needs no line end, and VERSION_CODENAME is
    // not mistaken for VERSION_ID.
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
    // Used here because etc/os-release does not exist in this folder.
    EXPECT_EQ(ReadOsReleaseVersionId(root.Path()), "11");
}

TEST(SystemVersionParts, PadsMissingPartsWithZeroAndIgnoresFurtherOnes)
{
    using Parts = std::array<std::string, 3>;
    // Empty parts are skipped, not turned into zero: "12..1" gives 12, 1, 0 and not 12, 0, 1.
    // Zeros are added only at the end.
    const std::pair<std::string, Parts> cases[] = {
        {"12.6.1", {"12", "6", "1"}},   {"14.0", {"14", "0", "0"}}, {"12", {"12", "0", "0"}},
        {"13.4.1.2", {"13", "4", "1"}}, {"", {"0", "0", "0"}},      {"12..1", {"12", "1", "0"}},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Util::Detail::SystemVersionParts(text), expected);
    }
}

TEST(TranslatedProcess, IsAnX86_64BuildOnAnAarch64Kernel)
{
    // Both conditions have to hold. An unknown machine name, given as an empty string, counts as
    // not translated.
    EXPECT_TRUE(Util::Linux::IsTranslatedProcess("aarch64", true));
    EXPECT_FALSE(Util::Linux::IsTranslatedProcess("x86_64", true));
    EXPECT_FALSE(Util::Linux::IsTranslatedProcess("aarch64", false));
    EXPECT_FALSE(Util::Linux::IsTranslatedProcess("", true));
}

} // namespace
} // namespace Korvel
