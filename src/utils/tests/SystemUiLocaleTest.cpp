/*
 * Checks how the preferred interface language is derived from the environment variables of the
 * process. Each case sets or removes all four variables through ScopedEnvironment objects, so the
 * settings of the machine running the test do not matter, and then compares the result of
 * GetSystemUiLocale with the expected tag. A second test passes that function on to
 * ComputeDefaultLocale and checks the locale finally chosen.
 */
#include "utils/Translater.h"
#include "utils/TranslaterDetail.h"

#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace Korvel {
namespace {

using Test::ScopedEnvironment;

// Listed in order of precedence. The values of a case use the same indexes, so the two have to
// stay in step.
const char* const kVariables[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

struct EnvironmentCase {
    const char* name;
    // Values of LANGUAGE, LC_ALL, LC_MESSAGES, LANG; nullptr leaves the variable unset.
    const char* values[4];
    const char* expected;
};

// Lets GoogleTest show the case by name in its messages instead of dumping the bytes of the
// struct.
void PrintTo(const EnvironmentCase& c, std::ostream* os)
{
    *os << c.name;
}

// Keeps unset and empty apart: a null pointer becomes nullopt, which removes the variable, while
// "" sets it to an empty text.
std::optional<std::string> Value(const char* value)
{
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

class SystemUiLocaleTest : public testing::TestWithParam<EnvironmentCase> {};

TEST_P(SystemUiLocaleTest, ReadsThePreferredLanguageFromTheEnvironment)
{
    const auto& values = GetParam().values;
    // The objects have to live until the comparison below is done, since they hold the environment
    // in place only for their own lifetime.
    const ScopedEnvironment environment[] = {{kVariables[0], Value(values[0])},
                                             {kVariables[1], Value(values[1])},
                                             {kVariables[2], Value(values[2])},
                                             {kVariables[3], Value(values[3])}};
    EXPECT_EQ(Translater::GetSystemUiLocale(), GetParam().expected);
}

// Encoding and modifier are cut off and underscores become hyphens: "de_DE.UTF-8@euro" gives
// "de-DE". Empty variables are passed over, but C is an answer: in LC_ALL it gives an empty result
// although LANG names German. A bare language is completed only in LANGUAGE, where "pt" becomes
// "pt-BR"; in LC_ALL it stays "pt". The first non-empty entry decides, so "uk:ja" gives "uk" and
// does not move on to Japanese.
INSTANTIATE_TEST_SUITE_P(
    Environments, SystemUiLocaleTest,
    testing::ValuesIn(std::vector<EnvironmentCase>{
        {"NothingSet", {nullptr, nullptr, nullptr, nullptr}, ""},
        {"AllEmpty", {"", "", "", ""}, ""},
        {"LangOnly", {nullptr, nullptr, nullptr, "de_DE.UTF-8"}, "de-DE"},
        {"EncodingAndModifierStripped", {nullptr, nullptr, nullptr, "de_DE.UTF-8@euro"}, "de-DE"},
        {"ModifierWithoutEncoding", {nullptr, nullptr, nullptr, "sr_RS@latin"}, "sr-RS"},
        {"BareLanguageOfLangStays", {nullptr, nullptr, nullptr, "ja"}, "ja"},
        {"BareLanguageOfLcAllStays", {nullptr, "pt", nullptr, nullptr}, "pt"},
        {"LcMessagesBeforeLang", {nullptr, nullptr, "fr_FR.UTF-8", "de_DE.UTF-8"}, "fr-FR"},
        {"LcAllBeforeLcMessages", {nullptr, "pt_BR.UTF-8", "fr_FR.UTF-8", "de_DE.UTF-8"}, "pt-BR"},
        {"LanguageBeforeEverything", {"nl_NL", "pt_BR.UTF-8", "fr_FR.UTF-8", "de_DE.UTF-8"}, "nl-NL"},
        {"FirstEntryOfLanguageList", {"zh_TW:zh_CN:en", nullptr, nullptr, "en_US.UTF-8"}, "zh-TW"},
        {"EmptyEntriesOfLanguageListSkipped", {"::ko_KR:en", nullptr, nullptr, nullptr}, "ko-KR"},
        {"EmptyLanguageFallsThrough", {"", nullptr, nullptr, "tr_TR.UTF-8"}, "tr-TR"},
        {"EmptyLcAllFallsThrough", {nullptr, "", nullptr, "it_IT.UTF-8"}, "it-IT"},
        {"CLocaleHasNoLanguage", {nullptr, nullptr, nullptr, "C"}, ""},
        {"CUtf8LocaleHasNoLanguage", {nullptr, nullptr, nullptr, "C.UTF-8"}, ""},
        {"PosixLocaleHasNoLanguage", {nullptr, nullptr, nullptr, "POSIX"}, ""},
        {"CInLcAllHidesLang", {nullptr, "C", nullptr, "de_DE.UTF-8"}, ""},
        {"ScriptTagKept", {"zh_Hant_TW", nullptr, nullptr, nullptr}, "zh-Hant-TW"},
        // A bare entry of LANGUAGE gets the region of the first locale of its language.
        {"BareLanguageEntryGetsItsRegion", {"ja", nullptr, nullptr, nullptr}, "ja-JP"},
        {"BareLanguageEntryBeforeLang", {"pt:en", nullptr, nullptr, "en_US.UTF-8"}, "pt-BR"},
        {"BareLanguageEntryGetsTheFirstLocaleOfItsLanguage", {"zh", nullptr, nullptr, nullptr}, "zh-CN"},
        {"BareLanguageEntryWithEncoding", {"de.UTF-8", nullptr, nullptr, nullptr}, "de-DE"},
        {"RegionOfLanguageEntryKept", {"zh_TW:zh", nullptr, nullptr, nullptr}, "zh-TW"},
        {"UnsupportedBareLanguageEntryStaysBare", {"uk:ja", nullptr, nullptr, "ja_JP.UTF-8"}, "uk"},
        {"BareLanguageEntryIsAWholeLanguage", {"z", nullptr, nullptr, nullptr}, "z"},
        {"CEntryOfLanguageHasNoLanguage", {"C", nullptr, nullptr, "de_DE.UTF-8"}, ""},
    }),
    [](const testing::TestParamInfo<EnvironmentCase>& info) { return std::string(info.param.name); });

// The window's language as the environment chooses it: the preferred language
// through the default-locale rule, whichever variable names it.
TEST(SystemUiLocaleDefault, BareLanguageOfLanguageListFindsItsLocale)
{
    // A null pointer in `language` or `lang` means that the variable is unset.
    struct Case {
        const char* language;
        const char* lang;
        const char* expected;
    };
    // The list in LANGUAGE wins over LANG, so "ja:en" beside an English LANG gives "ja-JP". In
    // "zh_TW:zh" the region of the first entry is kept, although LANG names zh_CN.
    const Case cases[] = {
        {"ja", "ja_JP.UTF-8", "ja-JP"},       {"ja:en", "en_US.UTF-8", "ja-JP"}, {"pt", nullptr, "pt-BR"},
        {"zh_TW:zh", "zh_CN.UTF-8", "zh-TW"}, {nullptr, "ja_JP.UTF-8", "ja-JP"},
    };
    for (const Case& c : cases) {
        // Building a std::string from a null pointer is undefined, hence the replacement text.
        SCOPED_TRACE(std::string(c.language ? c.language : "(unset)") + " / " + (c.lang ? c.lang : "(unset)"));
        // LC_ALL and LC_MESSAGES are removed explicitly, because a value from the surrounding
        // environment would come before LANG.
        const ScopedEnvironment environment[] = {{kVariables[0], Value(c.language)},
                                                 {kVariables[1], std::nullopt},
                                                 {kVariables[2], std::nullopt},
                                                 {kVariables[3], Value(c.lang)}};
        // The function itself is handed over, so the environment is read during this call, while
        // the variables above are in force.
        EXPECT_EQ(Translater::Detail::ComputeDefaultLocale(Translater::GetSystemUiLocale), c.expected);
    }
}

} // namespace
} // namespace Korvel
