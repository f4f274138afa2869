/*
 * The tests pin the exact output of the text helpers, mostly through tables of input and expected
 * result that one loop walks. SCOPED_TRACE puts the row's input into the failure message, so a
 * broken row can be found without a debugger. Many rows fix edge behaviour, such as empty input,
 * missing matches and bytes outside ASCII, so a change in a helper that looks harmless may fail
 * here.
 */
#include "utils/Utils.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace Korvel::Util;

// Shared by two tests; the staging rows leave key empty because only url and value are passed
// there.
struct UrlCase {
    std::string url;
    std::string key;
    std::string value;
    std::string expected;
};

// The placeholder is the key between dashes. With k=7, "u/-k-/p" first gains "?k=7" and then has
// "-k-" filled, giving "u/7/p?k=7"; a second placeholder stays. A URL that already has a query
// gets "&" instead of "?". Values go in unescaped, as "a b&c" shows.
TEST(AddUrlQueryParameterTest, AppendsParameterAndFillsFirstPlaceholder)
{
    const std::vector<UrlCase> cases = {
        {"u/p", "k", "7", "u/p?k=7"},       {"u/p?a=1", "k", "7", "u/p?a=1&k=7"},
        {"u/-k-/p", "k", "7", "u/7/p?k=7"}, {"u/-k-/-k-", "k", "7", "u/7/-k-?k=7"},
        {"u/p", "k", "", "u/p?k="},         {"u/p", "k", "a b&c", "u/p?k=a b&c"},
        {"u/-k-/p", "k", "", "u//p?k="},
    };
    for (const UrlCase& c : cases) {
        SCOPED_TRACE(c.url + " " + c.key + "=" + c.value);
        EXPECT_EQ(AddUrlQueryParameter(c.url, c.key, c.value), c.expected);
    }
}

TEST(AddUrlQueryParameterTest, PlaceholderSearchCoversWholeResult)
{
    // With the value "-k-" the placeholder first appears in the appended query.
    EXPECT_EQ(AddUrlQueryParameter("u", "k", "-k-"), "u?k=-k-");
}

// The match is case-sensitive and needs no slashes around it, so a trailing "release" is replaced
// too. An empty value leaves the URL alone.
TEST(AppendStagingValueTest, ReplacesEveryReleaseWithStagingPath)
{
    const std::vector<UrlCase> cases = {
        {"https://h/resources/webinstaller/release/kp/kp_mac_x64/resources/config.ini", "", "qa1",
         "https://h/resources/webinstaller/staging/qa1/kp/kp_mac_x64/resources/config.ini"},
        {"https://h/release/x/release", "", "qa1", "https://h/staging/qa1/x/staging/qa1"},
        {"https://h/release/x", "", "", "https://h/release/x"},
        {"https://h/prod/x", "", "qa1", "https://h/prod/x"},
        {"https://h/Release/x", "", "qa1", "https://h/Release/x"},
        // The value is a format text: "$&" is the match, "$$" a dollar sign.
        {"https://h/release/x", "", "a$&b", "https://h/staging/areleaseb/x"},
        {"https://h/release/x", "", "p$$q", "https://h/staging/p$q/x"},
    };
    for (const UrlCase& c : cases) {
        SCOPED_TRACE(c.url + " " + c.value);
        EXPECT_EQ(AppendStagingValue(c.url, c.value), c.expected);
    }
}

struct TagCase {
    std::string name;
    std::string tag;
    std::string expected;
};

// The value must be closed by an underscore: "Bundle_W42" yields nothing, while "Bundle_W1_W2_X"
// yields the first, "1". An empty result can therefore mean an absent tag, an unclosed value or an
// empty one. An empty tag matches at the start, so "abc_def" gives "abc".
TEST(GetTaggedValueTest, TakesTextBetweenTagAndNextUnderscore)
{
    const std::vector<TagCase> cases = {
        {"Bundle_STGqa1_W42_SetupC", "_STG", "qa1"},
        {"Bundle_STGqa1_W42_SetupC", "_W", "42"},
        {"Bundle_SetupC", "_W", ""},
        {"Bundle_W42", "_W", ""},
        {"Bundle_W_X", "_W", ""},
        {"Bundle_W1_W2_X", "_W", "1"},
        {"", "_W", ""},
        {"abc_def", "", "abc"},
        {"abc", "", ""},
    };
    for (const TagCase& c : cases) {
        SCOPED_TRACE(c.name + " " + c.tag);
        EXPECT_EQ(GetTaggedValue(c.name, c.tag), c.expected);
    }
}

TEST(GetTaggedValueTest, TagsAreFixed)
{
    EXPECT_EQ(GetSelvidTag(), "_W");
    EXPECT_EQ(GetStagingTag(), "_STG");
}

// Only empty pieces are dropped; spaces are kept, and text made of separators alone gives an empty
// list.
TEST(SplitTest, DropsEmptyPieces)
{
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {",a,,b,", {"a", "b"}},      {"a,b,c", {"a", "b", "c"}}, {"abc", {"abc"}}, {"", {}}, {",,,", {}},
        {" a , b ", {" a ", " b "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(Split(c.first, ','), c.second);
    }
}

// In "aaa" the pair at 0 becomes "b" and the search goes on at 2, leaving "ba". Inserted text is
// not searched again, otherwise "ab" to "abab" would never end. An empty search text or an empty
// replacement leaves the input unchanged.
TEST(ReplaceAllTest, ReplacesLeftToRightWithoutRescanning)
{
    struct Case {
        std::string text, from, to, expected;
    };
    const std::vector<Case> cases = {
        {"aaa", "aa", "b", "ba"},    {"aaa", "aa", "", "aaa"},           {"aaa", "", "b", "aaa"},
        {"", "a", "b", ""},          {"abab", "ab", "abab", "abababab"}, {"x{n}y{n}", "{n}", "7", "x7y7"},
        {"none", "zz", "y", "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " " + c.from + " " + c.to);
        EXPECT_EQ(ReplaceAll(c.text, c.from, c.to), c.expected);
    }
}

TEST(FixLocaleNameTest, ReplacesFirstDashOnly)
{
    EXPECT_EQ(FixLocaleName("en-US"), "en_US");
    EXPECT_EQ(FixLocaleName("zh-Hant-TW"), "zh_Hant-TW");
    EXPECT_EQ(FixLocaleName("de"), "de");
    EXPECT_EQ(FixLocaleName(""), "");
}

// The byte 0xA0, a no-break space in some single-byte code pages, must stay, because trimming it
// could cut a UTF-8 character in half.
TEST(TrimTest, RemovesCWhiteSpaceAtBothEnds)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  a b  ", "a b"}, {"\t\n\v\f\r a \r\n", "a"}, {"   ", ""}, {"", ""}, {"x", "x"}, {"\xa0x\xa0", "\xa0x\xa0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        std::string inPlace = c.first;
        Trim(inPlace);
        EXPECT_EQ(inPlace, c.second);
        // The argument type picks the overload: the one above edits the string, this one returns a
        // part of it that is valid only while c.first lives.
        const std::string_view view = Trim(std::string_view(c.first));
        EXPECT_EQ(view, c.second);
        if (!view.empty()) {
            // The view points into the same characters.
            EXPECT_GE(view.data(), c.first.data());
            EXPECT_LE(view.data() + view.size(), c.first.data() + c.first.size());
        }
    }
}

// The bytes after "-1" are the UTF-8 forms of an upper-case and a lower-case accented e. Both must
// come through untouched, although each has a counterpart in the other case.
TEST(CaseTest, ChangesAsciiLettersOnly)
{
    EXPECT_EQ(ToLower("AbC-1\xc3\x89"), "abc-1\xc3\x89");
    EXPECT_EQ(ToUpper("AbC-1\xc3\xa9"), "ABC-1\xc3\xa9");
}

TEST(StartsWithTest, ComparesBytePrefix)
{
    struct Case {
        std::string text, prefix;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"", "", true},      {"ab", "", true},     {"ab", "abc", false},
        {"abc", "ab", true}, {"abc", "AB", false}, {"abc", "abc", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + "|" + c.prefix);
        EXPECT_EQ(StartsWith(c.text, c.prefix), c.expected);
    }
}

// The sample mixes a two-byte and a three-byte character, each becoming one wide character.
TEST(WideTextTest, ConvertsUtf8BothWays)
{
    EXPECT_EQ(ToWide("de-DE"), L"de-DE");
    EXPECT_EQ(ToWide("\xc3\xa9\xe2\x82\xac"), L"\u00e9\u20ac");
    EXPECT_EQ(ToMultiByte(L"\u00e9\u20ac"), "\xc3\xa9\xe2\x82\xac");
    EXPECT_EQ(ToMultiByte(ToWide("")), "");
}

} // namespace
