#include "Vek/OS/PlistDictionary.h"

#include "support/Files.h"
#include "support/ScopedEnvironment.h"
#include "support/TempHome.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <memory>
#include <ostream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace Korvel {
namespace Util {
namespace {

namespace fs = boost::filesystem;
using Test::ReadFile;
using Test::WriteFile;

struct PlistDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// The file as libplist reads it, whatever wrote it.
PlistPtr ReadPlist(const fs::path& path)
{
    const std::string data = ReadFile(path);
    plist_t root = nullptr;
    plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &root);
    return PlistPtr(root);
}

std::string StringIn(plist_t dict, const char* key)
{
    plist_t node = plist_dict_get_item(dict, key);
    if (!node || plist_get_node_type(node) != PLIST_STRING) {
        return "<no string>";
    }
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    return std::string(text, length);
}

// A dictionary with values of other types, as another program might store them.
PlistPtr ForeignDictionary()
{
    PlistPtr dict(plist_new_dict());
    plist_dict_set_item(dict.get(), "Count", plist_new_uint(42));
    plist_dict_set_item(dict.get(), "Enabled", plist_new_bool(1));
    plist_t list = plist_new_array();
    plist_array_append_item(list, plist_new_string("one"));
    plist_dict_set_item(dict.get(), "List", list);
    plist_dict_set_item(dict.get(), "SELVID", plist_new_string("old-id"));
    return dict;
}

void WriteBinaryPlist(const fs::path& path, plist_t root)
{
    char* data = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &data, &length);
    WriteFile(path, std::string(data, length));
    plist_to_bin_free(data);
}

void ExpectForeignValuesKept(plist_t dict)
{
    uint64_t count = 0;
    plist_get_uint_val(plist_dict_get_item(dict, "Count"), &count);
    EXPECT_EQ(count, 42u);
    uint8_t enabled = 0;
    plist_get_bool_val(plist_dict_get_item(dict, "Enabled"), &enabled);
    EXPECT_TRUE(enabled);
    plist_t list = plist_dict_get_item(dict, "List");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(plist_array_get_size(list), 1u);
}

class PlistDictionaryTest : public testing::Test {
protected:
    fs::path PlistPath(const std::string& name) const
    {
        return GetPlistDirectory() / (GetKorvelPlistPrefix() + name + GetPlistExtension());
    }

    // Everything in the preferences folder but the plists themselves.
    std::vector<std::string> StrayFiles() const
    {
        std::vector<std::string> stray;
        if (!fs::exists(GetPlistDirectory())) {
            return stray;
        }
        for (const auto& entry : fs::directory_iterator(GetPlistDirectory())) {
            if (entry.path().extension() != ".plist") {
                stray.push_back(entry.path().filename().string());
            }
        }
        return stray;
    }

    ::Korvel::Test::TempHome m_home;
};

TEST_F(PlistDictionaryTest, NamesComposeTheLiteralPreferencesPath)
{
    EXPECT_EQ(GetPlistDirectory(), m_home.path() / "Library" / "Preferences");
    EXPECT_EQ(GetKorvelPlistPrefix(), "com.korvel.");
    EXPECT_STREQ(GetPlistExtension(), ".plist");
    EXPECT_EQ(PlistPath("install_env").string(),
              m_home.path().string() + "/Library/Preferences/com.korvel.install_env.plist");
}

TEST_F(PlistDictionaryTest, WithoutHomeThereIsNoPlistFolderAndNothingIsWritten)
{
    // Never the account's home: a plist written there would never be found
    // (or removed) by what looks for it through HOME.
    const ::Korvel::Test::ScopedEnvironment home("HOME", std::nullopt);
    EXPECT_EQ(GetPlistDirectory(), fs::path());
    home.Set("relative/home");
    EXPECT_EQ(GetPlistDirectory(), fs::path());

    // The empty path such a folder gives names no file.
    EXPECT_EQ(OpenPlistDictionary({})->GetString("SELVID"), "");
    EXPECT_THROW(OpenPlistDictionary({})->SetString("SELVID", "x"), std::runtime_error);
    EXPECT_THROW(CreatePlistDictionary({})->SetString("SELVID", "x"), std::runtime_error);
    EXPECT_THROW(WritePlistDictionary({}, {{"A", "1"}}), std::runtime_error);
}

TEST_F(PlistDictionaryTest, MissingFileGivesEmptyDictionaryAndCreatesNothing)
{
    const fs::path path = PlistPath("user");
    {
        auto dict = OpenPlistDictionary(path);
        ASSERT_NE(dict, nullptr);
        EXPECT_EQ(dict->GetString("SELVID"), "");
        EXPECT_EQ(dict->GetString(""), "");
    }
    EXPECT_FALSE(fs::exists(GetPlistDirectory()));
}

TEST_F(PlistDictionaryTest, SetStringCreatesFoldersAndFileAtOnce)
{
    const fs::path path = PlistPath("user");
    auto dict = OpenPlistDictionary(path);
    dict->SetString("SELVID", "abc-123");

    // On disk before the dictionary is released.
    PlistPtr onDisk = ReadPlist(path);
    ASSERT_NE(onDisk, nullptr);
    EXPECT_EQ(StringIn(onDisk.get(), "SELVID"), "abc-123");
    EXPECT_NE(ReadFile(path).find("<plist"), std::string::npos) << "written as XML";
    EXPECT_EQ(dict->GetString("SELVID"), "abc-123");
    EXPECT_TRUE(StrayFiles().empty());
}

TEST_F(PlistDictionaryTest, LaterOpenReadsValuesAndLaterSetReplacesThem)
{
    const fs::path path = PlistPath("user");
    OpenPlistDictionary(path)->SetString("SELVID", "first");
    {
        auto dict = OpenPlistDictionary(path);
        EXPECT_EQ(dict->GetString("SELVID"), "first");
        dict->SetString("SELVID", "second");
        dict->SetString("Other", "\xE6\x97\xA5\xE6\x9C\xAC \xC3\xBC <&> \"quoted\"");
    }
    auto dict = OpenPlistDictionary(path);
    EXPECT_EQ(dict->GetString("SELVID"), "second");
    EXPECT_EQ(dict->GetString("Other"), "\xE6\x97\xA5\xE6\x9C\xAC \xC3\xBC <&> \"quoted\"");
    EXPECT_EQ(dict->GetString("Missing"), "");
}

TEST_F(PlistDictionaryTest, ReadsBinaryPlistsAndKeepsOtherValuesOnRewrite)
{
    const fs::path path = PlistPath("zentaroplatform2");
    WriteBinaryPlist(path, ForeignDictionary().get());

    auto dict = OpenPlistDictionary(path);
    EXPECT_EQ(dict->GetString("SELVID"), "old-id");
    EXPECT_EQ(dict->GetString("Count"), "") << "values that are no strings read as empty";
    dict->SetString("SELVID", "new-id");

    EXPECT_NE(ReadFile(path).find("<plist"), std::string::npos) << "rewritten as XML";
    PlistPtr onDisk = ReadPlist(path);
    ASSERT_NE(onDisk, nullptr);
    EXPECT_EQ(StringIn(onDisk.get(), "SELVID"), "new-id");
    ExpectForeignValuesKept(onDisk.get());
}

TEST_F(PlistDictionaryTest, KeysWrittenMeanwhileByOthersAreKept)
{
    const fs::path path = PlistPath("user");
    auto first = OpenPlistDictionary(path);
    auto second = OpenPlistDictionary(path);
    first->SetString("A", "from first");
    second->SetString("B", "from second");

    auto reader = OpenPlistDictionary(path);
    EXPECT_EQ(reader->GetString("A"), "from first");
    EXPECT_EQ(reader->GetString("B"), "from second");
}

struct NoDictionary {
    const char* name;
    std::string content;
};

void PrintTo(const NoDictionary& sample, std::ostream* out)
{
    *out << sample.name;
}

class PlistDictionaryNoDictionaryTest : public PlistDictionaryTest, public testing::WithParamInterface<NoDictionary> {};

// Whatever is there that is no plist dictionary reads as empty, stays untouched
// by reading, and is replaced by the first write.
TEST_P(PlistDictionaryNoDictionaryTest, ReadsEmptyKeepsFileUntilWritten)
{
    const fs::path path = PlistPath("user");
    const std::string content = GetParam().content;
    WriteFile(path, content);
    {
        auto dict = OpenPlistDictionary(path);
        EXPECT_EQ(dict->GetString("SELVID"), "");
    }
    EXPECT_EQ(ReadFile(path), content);

    OpenPlistDictionary(path)->SetString("SELVID", "id");
    auto dict = OpenPlistDictionary(path);
    EXPECT_EQ(dict->GetString("SELVID"), "id");
}

INSTANTIATE_TEST_SUITE_P(
    Contents, PlistDictionaryNoDictionaryTest,
    testing::Values(NoDictionary{"Empty", ""}, NoDictionary{"Text", "SELVID=abc\n"},
                    NoDictionary{"TruncatedXml", "<?xml version=\"1.0\"?><plist><dict><key>SE"},
                    NoDictionary{"Array", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">"
                                          "<array><string>x</string></array></plist>\n"},
                    NoDictionary{"BrokenBinary", std::string("bplist00\x01\x02garbage", 17)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlistDictionaryTest, UnreadableFileIsNeverReplaced)
{
    if (::geteuid() == 0) {
        GTEST_SKIP() << "file permissions do not bind the superuser";
    }
    const fs::path path = PlistPath("user");
    WriteFile(path, "precious");
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);

    auto dict = OpenPlistDictionary(path);
    EXPECT_EQ(dict->GetString("SELVID"), "");
    EXPECT_THROW(dict->SetString("SELVID", "id"), std::runtime_error);

    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    EXPECT_EQ(ReadFile(path), "precious");
    EXPECT_TRUE(StrayFiles().empty());
}

TEST_F(PlistDictionaryTest, FolderInPlaceOfThePlistIsNeverReplaced)
{
    const fs::path path = PlistPath("user");
    fs::create_directories(path / "inside");

    auto dict = OpenPlistDictionary(path);
    EXPECT_EQ(dict->GetString("SELVID"), "");
    EXPECT_THROW(dict->SetString("SELVID", "id"), std::runtime_error);
    EXPECT_TRUE(fs::is_directory(path / "inside"));
    EXPECT_TRUE(StrayFiles().empty());
}

TEST_F(PlistDictionaryTest, FolderThatIsAFileMakesSetStringThrow)
{
    WriteFile(m_home.path() / "Library" / "Preferences", "not a folder");
    auto dict = OpenPlistDictionary(PlistPath("user"));
    EXPECT_EQ(dict->GetString("SELVID"), "");
    EXPECT_THROW(dict->SetString("SELVID", "id"), std::runtime_error);
}

TEST_F(PlistDictionaryTest, CreateReplacesOldFileWithEmptyPlistAtOnce)
{
    const fs::path path = PlistPath("install_env");
    WriteBinaryPlist(path, ForeignDictionary().get());

    auto dict = CreatePlistDictionary(path);
    EXPECT_EQ(dict->GetString("SELVID"), "");
    PlistPtr onDisk = ReadPlist(path);
    ASSERT_NE(onDisk, nullptr);
    EXPECT_EQ(plist_get_node_type(onDisk.get()), PLIST_DICT);
    EXPECT_EQ(plist_dict_get_size(onDisk.get()), 0u);
}

TEST_F(PlistDictionaryTest, CreatedValuesAreOnDiskWhenReleased)
{
    const fs::path path = PlistPath("install_env");
    {
        auto dict = CreatePlistDictionary(path);
        dict->SetString("LANG", "de_DE");
        dict->SetString("TARGET", "/Applications");
    }
    PlistPtr onDisk = ReadPlist(path);
    ASSERT_NE(onDisk, nullptr);
    EXPECT_EQ(plist_dict_get_size(onDisk.get()), 2u);
    EXPECT_EQ(StringIn(onDisk.get(), "LANG"), "de_DE");
    EXPECT_EQ(StringIn(onDisk.get(), "TARGET"), "/Applications");
    EXPECT_TRUE(StrayFiles().empty());
}

TEST_F(PlistDictionaryTest, RewriteKeepsFileMode)
{
    const fs::path path = PlistPath("user");
    OpenPlistDictionary(path)->SetString("A", "1");
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    OpenPlistDictionary(path)->SetString("A", "2");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST_F(PlistDictionaryTest, WriteHoldsExactlyTheStringsAndLeavesAnUnchangedFileAsItIs)
{
    const fs::path path = PlistPath("install_env");
    WriteBinaryPlist(path, ForeignDictionary().get());
    const std::vector<std::pair<std::string, std::string>> strings{
        {"LANG", "de_DE"}, {"TARGET", "/Applications"}, {"LANG", "fr_FR"}};

    WritePlistDictionary(path, strings);

    PlistPtr onDisk = ReadPlist(path);
    ASSERT_NE(onDisk, nullptr);
    EXPECT_EQ(plist_dict_get_size(onDisk.get()), 2u);
    EXPECT_EQ(StringIn(onDisk.get(), "LANG"), "fr_FR");
    EXPECT_EQ(StringIn(onDisk.get(), "TARGET"), "/Applications");
    EXPECT_TRUE(StrayFiles().empty());
    struct stat written {};
    ASSERT_EQ(::stat(path.c_str(), &written), 0);

    // A rewrite would put a new file (a new inode) in place.
    WritePlistDictionary(path, strings);
    struct stat unchanged {};
    ASSERT_EQ(::stat(path.c_str(), &unchanged), 0);
    EXPECT_EQ(unchanged.st_ino, written.st_ino);

    WritePlistDictionary(path, {{"LANG", "de_DE"}});
    struct stat changed {};
    ASSERT_EQ(::stat(path.c_str(), &changed), 0);
    EXPECT_NE(changed.st_ino, written.st_ino);
    onDisk = ReadPlist(path);
    ASSERT_NE(onDisk, nullptr);
    EXPECT_EQ(plist_dict_get_size(onDisk.get()), 1u);
    EXPECT_EQ(StringIn(onDisk.get(), "LANG"), "de_DE");
}

} // namespace
} // namespace Util
} // namespace Korvel
