/*
 * Checks how the browser for an installation is derived from the mounted disk images.
 * ParseVolumesInfo turns the text of hdiutil into one map per block, DistribNameFromVolumes picks
 * the image mounted as the installer and takes its file name, and PreferredBrowserFor looks for a
 * browser tag in that name. For the sample text the first two steps give KorvelZentaro_SetupS_W42,
 * and the tag SetupS in it stands for Safari. The steps are tested one by one with small inputs,
 * and the first two also together.
 */
#include "utils/PlatformFactsDetail.h"
#include "utils/Utils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace Korvel {
namespace {

using Util::ParseVolumesInfo;
using Util::VolumesInfo;
using Volume = std::map<std::string, std::string>;

// The shape of `hdiutil info`: a header block, then one block per image.
const char kHdiutilInfo[] =
    "framework       : 671\n"
    "driver          : 10.15v671\n"
    "================================================\n"
    "image-path      : /Users/jo/Downloads/KorvelZentaro_SetupS_W42.dmg\n"
    "image-alias     : /Users/jo/Downloads/KorvelZentaro_SetupS_W42.dmg\n"
    "shadow-path     : <none>\n"
    "icon-path       : /System/Library/PrivateFrameworks/DiskImages.framework/Resources/CDiskImage.icns\n"
    "image-type      : UDIF read-only compressed (zlib)\n"
    "writeable       : false\n"
    "process ID      : 1234\n"
    "/dev/disk4\tGUID_partition_scheme\t\n"
    "/dev/disk4s1\tApple_HFS\t/Volumes/Korvel Zentaro Installer\n"
    "================================================\n"
    "image-path      : /Volumes/Data/other.dmg\n"
    "/dev/disk5\tApple_partition_scheme\t\n"
    "/dev/disk5s1\tApple_partition_map\t\n"
    "/dev/disk5s2\tApple_HFS\t/Volumes/Other Volume\n";

// The header before the first separator is a block like the others, so two images give three maps.
// The second map has eight entries: seven key lines and the mount point, which is taken from the
// device line that names a folder under /Volumes/. The device line without such a folder adds
// nothing.
TEST(ParseVolumesInfoTest, ReadsOneMapPerBlockWithTheMountPoint)
{
    const VolumesInfo volumes = ParseVolumesInfo(kHdiutilInfo);
    // The assertion stops the test here when a map is missing, as the iterator below would
    // otherwise run past the end.
    ASSERT_EQ(volumes.size(), 3u);
    auto it = volumes.begin();
    EXPECT_EQ(*it, (Volume{{"framework", "671"}, {"driver", "10.15v671"}}));
    ++it;
    EXPECT_EQ(it->size(), 8u);
    EXPECT_EQ(it->at("image-path"), "/Users/jo/Downloads/KorvelZentaro_SetupS_W42.dmg");
    EXPECT_EQ(it->at("image-type"), "UDIF read-only compressed (zlib)");
    EXPECT_EQ(it->at("process ID"), "1234");
    EXPECT_EQ(it->at("mount-point"), "/Volumes/Korvel Zentaro Installer");
    ++it;
    // The image path of this block contains "/Volumes/" itself, yet the mount point must come from
    // a device line.
    EXPECT_EQ(*it, (Volume{{"image-path", "/Volumes/Data/other.dmg"}, {"mount-point", "/Volumes/Other Volume"}}));
}

// behaviour also serves as the test name, so it must be unique in the table and hold letters,
// digits and underscores alone.
struct ParseCase {
    const char* behaviour;
    std::string text;
    VolumesInfo expected;
};

// Failure messages then show the name of the case and not the bytes of the struct. It has to be in
// the namespace of ParseCase to be found.
std::ostream& operator<<(std::ostream& os, const ParseCase& c)
{
    return os << c.behaviour;
}

// Two rules explain most of the rows. A separator, an empty line or an empty key closes the
// current block even when it holds nothing, so two separators in a row leave an empty map between
// two images. The end of the text adds a block only if it holds something, so a trailing separator
// adds none. Device lines are told apart by how they begin, after any indentation, so a path with
// "/dev/" in a value or a colon in a mount point does not mislead the parser.
const ParseCase kParseCases[] = {
    {"EmptyTextGivesNoMaps", "", {}},
    {"FirstMountPointOfABlockWins",
     "image-path : /a.dmg\n/dev/disk4s1\tApple_HFS\t/Volumes/First\n/dev/disk4s2\tApple_HFS\t/Volumes/Second\n",
     {{{"image-path", "/a.dmg"}, {"mount-point", "/Volumes/First"}}}},
    {"DeviceLineWithoutVolumesChangesNothing",
     "image-path : /a.dmg\n/dev/disk4\tGUID_partition_scheme\t\n",
     {{{"image-path", "/a.dmg"}}}},
    {"MountPointIsNotTrimmed",
     "/dev/disk4s1\tApple_HFS\t/Volumes/Spaced  \r\n",
     {{{"mount-point", "/Volumes/Spaced  \r"}}}},
    {"MountPointRunsFromTheFirstVolumesToTheEnd",
     "/dev/disk4s1\t/Volumes/\t/Volumes/X\n",
     {{{"mount-point", "/Volumes/\t/Volumes/X"}}}},
    {"KeyAndValueAreTrimmedOfCWhiteSpace", " \t\vimage-type \f: \t UDIF \r\n", {{{"image-type", "UDIF"}}}},
    {"ValueKeepsFurtherColons", "mounted at : 12:30:01\n", {{{"mounted at", "12:30:01"}}}},
    {"EmptyValueIsKept", "shadow-path :\n", {{{"shadow-path", ""}}}},
    {"FirstValueOfARepeatedKeyWins",
     "image-path : /first.dmg\nimage-path : /second.dmg\n",
     {{{"image-path", "/first.dmg"}}}},
    {"EmptyKeyEndsTheBlock",
     "image-path : /a.dmg\n  : orphan\nimage-path : /b.dmg\n",
     {{{"image-path", "/a.dmg"}}, {{"image-path", "/b.dmg"}}}},
    {"TwoSeparatorsInARowGiveAnEmptyMap",
     "image-path : /a.dmg\n=====\n=====\nimage-path : /b.dmg\n",
     {{{"image-path", "/a.dmg"}}, {}, {{"image-path", "/b.dmg"}}}},
    {"LeadingSeparatorGivesAnEmptyMap", "=====\nimage-path : /a.dmg\n", {{}, {{"image-path", "/a.dmg"}}}},
    {"EmptyLineEndsTheBlock",
     "image-path : /a.dmg\n\nimage-path : /b.dmg",
     {{{"image-path", "/a.dmg"}}, {{"image-path", "/b.dmg"}}}},
    {"TrailingSeparatorAddsNoEmptyMap", "image-path : /a.dmg\n=====\n", {{{"image-path", "/a.dmg"}}}},
    {"LastLineWithoutLineFeedIsRead",
     "image-path : /a.dmg\n/dev/disk4s1\tApple_HFS\t/Volumes/X",
     {{{"image-path", "/a.dmg"}, {"mount-point", "/Volumes/X"}}}},
    {"ImagePathHoldingDevIsAKeyLine",
     "image-path : /Users/jo/dev/KorvelZentaro.dmg\n/dev/disk4s1\tApple_HFS\t/Volumes/X\n",
     {{{"image-path", "/Users/jo/dev/KorvelZentaro.dmg"}, {"mount-point", "/Volumes/X"}}}},
    {"DeviceLineMayHoldAColonInItsMountPoint",
     "/dev/disk4s1\tApple_HFS\t/Volumes/A:B\n",
     {{{"mount-point", "/Volumes/A:B"}}}},
    {"IndentedDeviceLineIsADeviceLine",
     "image-path : /a.dmg\n  /dev/disk4\tGUID_partition_scheme\nimage-type : UDIF\n",
     {{{"image-path", "/a.dmg"}, {"image-type", "UDIF"}}}},
};

class ParseVolumesInfoCases : public ::testing::TestWithParam<ParseCase> {};

// The whole list is compared, so a surplus map or key fails as surely as a missing one.
TEST_P(ParseVolumesInfoCases, ParsesAsExpected)
{
    EXPECT_EQ(ParseVolumesInfo(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(VolumesInfo, ParseVolumesInfoCases, ::testing::ValuesIn(kParseCases),
                         [](const ::testing::TestParamInfo<ParseCase>& info) { return info.param.behaviour; });

// Builds a list of one volume with the two keys that DistribNameFromVolumes needs, so that a test
// can vary one of them and keep the other fixed.
VolumesInfo Mounted(const std::string& imagePath, const std::string& mountPoint)
{
    return {{{"image-path", imagePath}, {"mount-point", mountPoint}}};
}

// The folder is cut off before the extension, so the dot in "jo.doe" does not count. Just the last
// extension goes: "Korvel.Zentaro.dmg" keeps "Korvel.Zentaro". A name that is nothing but an
// extension, or a path that ends in a slash, leaves an empty result.
TEST(DistribNameFromVolumes, IsTheImageFileNameWithoutFolderAndExtension)
{
    const std::pair<std::string, std::string> cases[] = {
        {"/Users/jo/Downloads/KorvelZentaro_SetupS_W42.dmg", "KorvelZentaro_SetupS_W42"},
        {"/Users/jo.doe/Downloads/KorvelZentaro_SetupS", "KorvelZentaro_SetupS"},
        {"/images/Korvel.Zentaro.dmg", "Korvel.Zentaro"},
        {"KorvelZentaro.dmg", "KorvelZentaro"},
        {"/images/.dmg", ""},
        {"/images/", ""},
    };
    for (const auto& [imagePath, expected] : cases) {
        SCOPED_TRACE(imagePath);
        EXPECT_EQ(Util::Detail::DistribNameFromVolumes(Mounted(imagePath, "/Volumes/Korvel Zentaro Installer")),
                  expected);
    }
}

// The mount point is compared as a whole and with regard to case, so a number at the end, a
// trailing slash or small letters all lead to an empty name.
TEST(DistribNameFromVolumes, NeedsTheExactInstallerMountPoint)
{
    for (const std::string mountPoint : {"/Volumes/Korvel Zentaro Installer 1", "/Volumes/korvel zentaro installer",
                                         "/Volumes/Korvel Zentaro Installer/", "/Volumes/Other"}) {
        SCOPED_TRACE(mountPoint);
        EXPECT_EQ(Util::Detail::DistribNameFromVolumes(Mounted("/a/KorvelZentaro.dmg", mountPoint)), "");
    }
}

// Maps that do not fit are passed over without ending the search: the first lacks an image path,
// the second is empty and the third has another mount point. The fourth is the first with both
// keys and the right mount point, so the fifth is not considered.
TEST(DistribNameFromVolumes, FirstCompleteMatchingMapDecides)
{
    const VolumesInfo volumes = {
        {{"mount-point", "/Volumes/Korvel Zentaro Installer"}},
        {},
        {{"image-path", "/a/Second.dmg"}, {"mount-point", "/Volumes/Korvel Zentaro Installer 1"}},
        {{"image-path", "/a/Third.dmg"}, {"mount-point", "/Volumes/Korvel Zentaro Installer"}},
        {{"image-path", "/a/Fourth.dmg"}, {"mount-point", "/Volumes/Korvel Zentaro Installer"}},
    };
    EXPECT_EQ(Util::Detail::DistribNameFromVolumes(volumes), "Third");
    EXPECT_EQ(Util::Detail::DistribNameFromVolumes({}), "");
}

// The header map has neither key and must not stop the search on its way to the installer image.
TEST(DistribNameFromVolumes, ComesFromHdiutilShapedText)
{
    EXPECT_EQ(Util::Detail::DistribNameFromVolumes(ParseVolumesInfo(kHdiutilInfo)), "KorvelZentaro_SetupS_W42");
}

// The tags are the keys of a sorted map, and that order settles which one wins in
// PreferredBrowserFor. The full table is compared, so a browser that is added or renamed has to be
// changed here too.
TEST(Browsers, TableMapsTagsToBrowserNames)
{
    const std::map<std::string, std::string> expected = {
        {"SetupC", "Google Chrome"}, {"SetupE", "Microsoft Edge"}, {"SetupF", "firefox"},
        {"SetupO", "Opera"},         {"SetupS", "Safari"},         {"SetupY", "Yandex"},
    };
    EXPECT_EQ(Util::g_browsers, expected);
}

// The order of the tags decides, not their place in the name: in "KorvelZentaro_SetupS_SetupC"
// SetupS stands first, but SetupC comes earlier in the table and wins. A tag may be anywhere in
// the name, as in "xSetupFx", and its case matters. Without a tag both fields stay empty.
TEST(PreferredBrowserFor, IsTheFirstTagInTagOrderFoundInTheName)
{
    struct Case {
        std::string distribName;
        std::string name;
        std::string tag;
    };
    const Case cases[] = {
        {"KorvelZentaro_SetupS_W42", "Safari", "SetupS"},
        {"KorvelZentaro_SetupS_SetupC", "Google Chrome", "SetupC"},
        {"SetupYSetupE", "Microsoft Edge", "SetupE"},
        {"xSetupFx", "firefox", "SetupF"},
        {"KorvelZentaro_SetupO", "Opera", "SetupO"},
        {"KorvelZentaro_setupc", "", ""},
        {"KorvelZentaro_Setup", "", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.distribName);
        const auto info = Util::Detail::PreferredBrowserFor(c.distribName);
        EXPECT_EQ(info.name, c.name);
        EXPECT_EQ(info.tag, c.tag);
    }
}

} // namespace
} // namespace Korvel
