#include "Vek/String/StringConversion.h"

#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

namespace Korvel {
namespace Core {
namespace {

struct Sample {
    const char* name;
    std::string utf8;
    std::wstring wide;
};

void PrintTo(const Sample& sample, std::ostream* out)
{
    *out << sample.name;
}

std::vector<Sample> WellFormedSamples()
{
    return {
        {"Empty", "", L""},
        {"Ascii", "Korvel installer 1.6", L"Korvel installer 1.6"},
        {"German",
         "Gr\xC3\xBC\xC3\x9F"
         "e aus K\xC3\xB6ln",
         L"Gr\u00FC\u00DFe aus K\u00F6ln"},
        {"Japanese", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88",
         L"\u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8"},
        {"Chinese", "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAE\x89\xE8\xA3\x85", L"\u4E2D\u6587\u5B89\u88C5"},
        {"FourByte",
         "a\xF0\x9F\x98\x80"
         "b",
         L"a\U0001F600b"},
        {"EmbeddedNul", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
        {"BoundaryOneTwo", "\x7F\xC2\x80", L"\u007F\u0080"},
        {"BoundaryTwoThree", "\xDF\xBF\xE0\xA0\x80", L"\u07FF\u0800"},
        {"BoundaryAroundSurrogates", "\xED\x9F\xBF\xEE\x80\x80", L"\uD7FF\uE000"},
        {"BoundaryThreeFour", "\xEF\xBF\xBF\xF0\x90\x80\x80", L"\uFFFF\U00010000"},
        {"HighestCodePoint", "\xF4\x8F\xBF\xBF", L"\U0010FFFF"},
    };
}

class WellFormedConversionTest : public testing::TestWithParam<Sample> {};

TEST_P(WellFormedConversionTest, ConvertsBothWays)
{
    const Sample& sample = GetParam();
    EXPECT_EQ(WstringFromUtf8(sample.utf8), sample.wide);
    EXPECT_EQ(Utf8FromWstring(sample.wide), sample.utf8);
}

INSTANTIATE_TEST_SUITE_P(Samples, WellFormedConversionTest, testing::ValuesIn(WellFormedSamples()),
                         [](const testing::TestParamInfo<Sample>& info) { return std::string(info.param.name); });

class IllFormedUtf8Test : public testing::TestWithParam<Sample> {};

// Each maximal ill-formed subsequence becomes one U+FFFD; the text around it survives.
TEST_P(IllFormedUtf8Test, BecomesReplacementCharacters)
{
    EXPECT_EQ(WstringFromUtf8(GetParam().utf8), GetParam().wide);
}

INSTANTIATE_TEST_SUITE_P(Samples, IllFormedUtf8Test,
                         testing::Values(Sample{"LoneContinuation",
                                                "a\x80"
                                                "b",
                                                L"a\uFFFDb"},
                                         Sample{"TwoContinuations", "\x80\xBF", L"\uFFFD\uFFFD"},
                                         Sample{"InvalidBytes",
                                                "\xFE\xFF"
                                                "x",
                                                L"\uFFFD\uFFFDx"},
                                         Sample{"TruncatedAtEnd", "ok\xE6\x97", L"ok\uFFFD"},
                                         Sample{"TruncatedBeforeAscii",
                                                "\xF0\x9F\x98"
                                                "z",
                                                L"\uFFFDz"},
                                         Sample{"TruncatedBeforeLead", "\xE6\xE6\x97\xA5", L"\uFFFD\u65E5"},
                                         Sample{"OverlongTwoByte", "\xC0\xAF", L"\uFFFD\uFFFD"},
                                         Sample{"OverlongThreeByte", "\xE0\x80\xAF", L"\uFFFD\uFFFD\uFFFD"},
                                         Sample{"EncodedSurrogate", "\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},
                                         Sample{"AboveHighestCodePoint", "\xF4\x90\x80\x80",
                                                L"\uFFFD\uFFFD\uFFFD\uFFFD"},
                                         Sample{"Latin1Text", "K\xF6ln", L"K\uFFFDln"}),
                         [](const testing::TestParamInfo<Sample>& info) { return std::string(info.param.name); });

TEST(Utf8FromWstringTest, InvalidCodePointsBecomeReplacementCharacters)
{
    std::wstring text = L"a";
    text += static_cast<wchar_t>(0xD800);
    text += L'b';
    text += static_cast<wchar_t>(0x110000);
    text += static_cast<wchar_t>(-1);
    EXPECT_EQ(Utf8FromWstring(text), "a\xEF\xBF\xBD"
                                     "b\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(StringConversionTest, EveryScalarValueRoundTrips)
{
    std::wstring all;
    for (wchar_t ch = 1; ch <= 0x10FFFF; ++ch) {
        if (ch < 0xD800 || ch > 0xDFFF) {
            all += ch;
        }
    }
    EXPECT_EQ(WstringFromUtf8(Utf8FromWstring(all)), all);
}

} // namespace
} // namespace Core
} // namespace Korvel
