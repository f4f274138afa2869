/*
 * Compares the hardware id hash with UUIDs computed by another implementation and checks the text
 * form of the result. One case table feeds both checks, and the format check also serves odd input
 * bytes and the id of the running machine. The last test rebuilds that id from the machine id and
 * the primary MAC address.
 */
#include "utils/HardwareId.h"
#include "utils/PlatformFactsDetail.h"
#include "utils/linux/SystemReadings.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace Korvel {
namespace {

struct HuidCase {
    std::string serial;
    std::string mac;
    std::string expected;
};

// gtest prints a failing parameter through this operator instead of dumping the bytes of the
// struct.
std::ostream& operator<<(std::ostream& os, const HuidCase& c)
{
    return os << "serial '" << c.serial << "', mac '" << c.mac << "'";
}

// Computed independently with Python: u1 = uuid.uuid5(NS, "macOS"),
// uuid.uuid5(uuid.uuid5(u1, serial), mac), NS = 5b7c2e91-4fd8-4a36-9c05-e1f8a2d4b763.
const HuidCase kHuidCases[] = {
    {"", "", "8c7f39e8-7106-5044-b4fa-85ad9088b3e4"},
    {"C02XK1ABJG5H", "00:0a:ff:12:34:56", "7ad0e83f-0045-5127-aa9d-5702dce08125"},
    {"c02xk1abjg5h", "00:0a:ff:12:34:56", "2bcb83cf-8a6a-59b2-b838-b3777c555355"},
    {" C02XK1ABJG5H ", "00:0a:ff:12:34:56", "4d6e4f7a-eee7-5ba2-9e4b-8f8cdbda1a60"},
    {"", "52:54:00:ab:cd:ef", "696c0f91-455d-5385-ba85-f6ee4678a6b9"},
    {"VMware-56 4d", "", "6a0f7eda-1bac-58de-a7c6-7414f55c1c9f"},
};

class HardwareIdVectors : public ::testing::TestWithParam<HuidCase> {};

TEST_P(HardwareIdVectors, MatchesIndependentlyComputedUuid)
{
    EXPECT_EQ(Util::Detail::HashHardwareId(GetParam().serial, GetParam().mac), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(HardwareId, HardwareIdVectors, ::testing::ValuesIn(kHuidCases));

void ExpectVersion5UuidText(const std::string& text)
{
    // A wrong length ends this helper but not the calling test, and so keeps the indexes 14 and 19
    // in range.
    ASSERT_EQ(text.size(), 36u) << text;
    for (std::size_t i = 0; i < text.size(); ++i) {
        SCOPED_TRACE("position " + std::to_string(i + 1) + " of " + text);
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            EXPECT_EQ(text[i], '-');
        } else {
            EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(text[i])));
            EXPECT_FALSE(std::isupper(static_cast<unsigned char>(text[i])));
        }
    }
    // With groups of 8-4-4-4-12 digits, index 14 opens the third group with the version and index
    // 19 the fourth with the variant.
    EXPECT_EQ(text[14], '5') << text;
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
}

TEST(HardwareId, IsAVersion5UuidTextForAnyReadings)
{
    for (const auto& c : kHuidCases) {
        ExpectVersion5UuidText(Util::Detail::HashHardwareId(c.serial, c.mac));
    }
    // The explicit length keeps the zero byte and the one after it.
    ExpectVersion5UuidText(Util::Detail::HashHardwareId(std::string("\xff\x00\x01", 3), "not a mac"));
}

TEST(HardwareId, OfThisMachineIsStableAndBuiltFromItsReadings)
{
    const std::string first = Util::GetHashedHuid();
    ExpectVersion5UuidText(first);
    EXPECT_EQ(Util::GetHashedHuid(), first);
    EXPECT_EQ(first,
              Util::Detail::HashHardwareId(Util::Linux::ReadMachineId("/"),
                                           Util::Linux::ReadPrimaryMacAddress("/", Util::Linux::ReadPermanentAddress)));
}

} // namespace
} // namespace Korvel
