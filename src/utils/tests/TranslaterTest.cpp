/*
 * Checks how a locale is chosen from the system language and how a text is then found in it. The
 * choice itself is tested with a table of examples, while lookups are compared with the raw
 * dictionary, because the default locale depends on the machine that runs the tests. That default
 * is fixed for the life of the process, so effects that need a certain default run in child
 * processes with their own environment. The Locale setting is shared by the whole process too, and
 * the fixture for it clears it after each test.
 */
#include "utils/Translater.h"
#include "utils/Settings.h"
#include "utils/TranslaterDetail.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Korvel {
namespace {

using T = TranslaterText;
using ProcessState = IProcessExecutorObserver::ProcessState;

// The German table gives this English sentence for EnterPassword while en-US has no text of its
// own, so the sentence shows which table a text came from.
const char kPasswordSentence[] = "Please enter your password to continue the installation";

// The raw table text, "" when the locale lacks the id.
std::string TableText(const std::string& locale, TranslaterText id)
{
    // This lookup goes past the fallback of GetLocalizedText, so tests can compare the two. The
    // locale itself must be in the table, as at() does not accept a missing key; a missing id just
    // becomes an empty string.
    const auto& texts = Translater::Detail::Dictionary().at(locale);
    const auto text = texts.find(id);
    return text == texts.end() ? std::string() : text->second;
}

struct DefaultLocaleCase {
    const char* system;
    const char* expected;
};

// GoogleTest finds this function through the namespace of its argument and uses it in failure
// messages. Without it the struct would be shown as raw bytes.
void PrintTo(const DefaultLocaleCase& c, std::ostream* os)
{
    *os << '"' << c.system << "\" -> " << c.expected;
}

class ChooseDefaultLocaleTest : public testing::TestWithParam<DefaultLocaleCase> {};

// An exact code wins, otherwise the part before the first hyphen picks the first code it matches,
// otherwise the result is en-US. For "zh-Hant-TW" no code is equal, the part is "zh" and the first
// such code is zh-CN, so the script plays no role. A code without a hyphen, such as "pt", never
// reaches the second step.
TEST_P(ChooseDefaultLocaleTest, MapsTheSystemLanguageToASupportedLocale)
{
    EXPECT_EQ(Translater::Detail::ChooseDefaultLocale(GetParam().system), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Examples, ChooseDefaultLocaleTest,
                         testing::ValuesIn(std::vector<DefaultLocaleCase>{
                             {"", "en-US"},
                             {"ja-JP", "ja-JP"}, // an exact code
                             {"zh-TW", "zh-TW"}, // exact wins over the first "zh" code
                             {"en-GB", "en-US"}, // same language, other region
                             {"pt-PT", "pt-BR"},
                             {"fr-CA", "fr-FR"},
                             {"zh-Hans-CN", "zh-CN"}, // script subtags: the first code of the language
                             {"zh-Hant-TW", "zh-CN"},
                             {"uk-UA", "en-US"}, // an unsupported language
                             {"ja", "en-US"},    // a bare language does not look for a region
                             {"pt", "en-US"},
                             {"zh", "en-US"},
                             {"uk", "en-US"},
                             {"-x", "de-DE"},    // an empty language part matches the first code
                             {"de-de", "de-DE"}, // exact match is case-sensitive, the language part then matches
                             {"DE-DE", "en-US"}, // ... and so is the language part
                             {"zh-TW-extra", "zh-CN"},
                             {"english-US", "en-US"}, // a language part longer than every code matches none
                         }),
                         [](const testing::TestParamInfo<DefaultLocaleCase>& info) {
                             // A test name may hold letters, digits and underscores, so other
                             // characters become underscores: "zh-TW" gives From_zh_TW. The prefix
                             // gives the empty language a name too. Names must differ within the
                             // suite, so a new example must not equal an old one after this step,
                             // as "a-b" and "a_b" would.
                             std::string name = "From_";
                             for (const char c : std::string(info.param.system)) {
                                 // isalnum is undefined for negative values other than EOF, and a
                                 // plain char may be negative, hence the cast.
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

TEST(TranslaterDefaultLocaleTest, FailureWhileChoosingEndsInEnglishWithALineOnStandardOutput)
{
    // Capturing has to start before the call and end before the checks, so that failure messages
    // still reach the real standard output.
    testing::internal::CaptureStdout();
    const std::string locale =
        Translater::Detail::ComputeDefaultLocale([]() -> std::string { throw std::runtime_error("no language list"); });
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(locale, "en-US");
    EXPECT_EQ(output, "defaultLocale initialization exception: no language list\n");
}

TEST(TranslaterDefaultLocaleTest, ComputeUsesTheSystemLanguage)
{
    EXPECT_EQ(Translater::Detail::ComputeDefaultLocale([] { return std::string("pt-PT"); }), "pt-BR");
}

TEST(TranslaterDefaultLocaleTest, IsOneObjectSharedByAllThreads)
{
    // One slot per thread is made in advance. Each thread writes its own element and the vector
    // does not grow, so no lock is needed.
    std::vector<const std::string*> seen(8, nullptr);
    {
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            // The index is captured by value because the loop changes it while the threads run.
            threads.emplace_back([&seen, i] { seen[i] = &Translater::GetDefaultLocale(); });
        }
        // Joining before seen is read makes the writes of the threads visible here. Destroying a
        // thread that is still joinable would end the process.
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
    for (const std::string* locale : seen) {
        // Addresses are compared, since equal copies would pass a comparison of texts.
        EXPECT_EQ(locale, &Translater::GetDefaultLocale());
    }
    const std::vector<std::string> locales = Translater::GetLocales();
    EXPECT_THAT(locales, testing::Contains(Translater::GetDefaultLocale()));
}

// The default locale is chosen once per process, so its effects are checked in a
// fresh child process that sets the language first. The child reports on stderr.
class TranslaterChildProcessTest : public testing::Test {
protected:
    // The threadsafe style starts the test program anew for the child instead of just forking it.
    // A forked child would inherit a default locale that an earlier test had already caused to be
    // chosen, and the language set in the child would come too late.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

    // Must be called inside the child's block, before the first use of Translater there. The block
    // runs in the child alone, so the parent keeps its own environment.
    static void SetOnlyLanguage(const char* language)
    {
        // An inherited locale variable could otherwise decide the language in place of LANGUAGE.
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            unsetenv(name);
        }
        setenv("LANGUAGE", language, 1);
    }
};

// Italian has no PleaseWait and the fallback is Italian as well, so the search ends with nothing.
// It must not go on to English.
TEST_F(TranslaterChildProcessTest, ItalianDefaultLeavesPleaseWaitEmptyInItalian)
{
    // The pattern is matched against the child's standard error. The square brackets make an empty
    // text visible and are escaped because they are special in a regular expression. The block
    // must leave through exit: one that runs to its end counts as a failure.
    EXPECT_EXIT(
        {
            SetOnlyLanguage("it_IT");
            std::cerr << "default=" << Translater::GetDefaultLocale() << " text=["
                      << Translater::GetLocalizedText(T::PleaseWait, "it-IT") << "]";
            std::exit(0);
        },
        testing::ExitedWithCode(0), "default=it-IT text=\\[\\]");
}

TEST_F(TranslaterChildProcessTest, GermanDefaultLendsThePasswordSentenceToEnglish)
{
    // The sentence can go into the pattern as it is, since it holds just letters and spaces.
    EXPECT_EXIT(
        {
            SetOnlyLanguage("de_DE.UTF-8");
            std::cerr << "default=" << Translater::GetDefaultLocale() << " text=["
                      << Translater::GetLocalizedText(T::EnterPassword, "en-US") << "]";
            std::exit(0);
        },
        testing::ExitedWithCode(0), std::string("default=de-DE text=\\[") + kPasswordSentence + "\\]");
}

// ChooseDefaultLocale maps a bare "ja" to en-US in the table above, whereas the whole path from
// the environment has to give ja-JP. The unsupported xx-XX makes the printed text come from that
// default.
TEST_F(TranslaterChildProcessTest, BareJapaneseGivesJapaneseDefault)
{
    EXPECT_EXIT(
        {
            SetOnlyLanguage("ja");
            std::cerr << "default=" << Translater::GetDefaultLocale() << " text=["
                      << Translater::GetLocalizedText(T::Cancel, "xx-XX") << "]";
            std::exit(0);
        },
        testing::ExitedWithCode(0), "default=ja-JP text=\\[キャンセル\\]");
}

// GetText looks at the Locale setting, so the child removes it to let the system language decide.
// fr_CA has no exact match and ends at fr-FR through its language part.
TEST_F(TranslaterChildProcessTest, TextsWithoutLocaleSettingFollowTheSystemLanguage)
{
    EXPECT_EXIT(
        {
            SetOnlyLanguage("fr_CA.UTF-8");
            Settings::Unset(Settings::Locale);
            std::cerr << "default=" << Translater::GetDefaultLocale() << " text=[" << Translater::GetText(T::Cancel)
                      << "]";
            std::exit(0);
        },
        testing::ExitedWithCode(0), "default=fr-FR text=\\[Annuler\\]");
}

TEST(TranslaterTest, NoTextIsAlwaysEmpty)
{
    for (const std::string& locale : Translater::GetLocales()) {
        EXPECT_EQ(Translater::GetLocalizedText(T::NoText, locale), "") << locale;
    }
    EXPECT_EQ(Translater::GetLocalizedText(T::NoText, ""), "");
}

TEST(TranslaterTest, GivesTheTextOfTheAskedLocale)
{
    EXPECT_EQ(Translater::GetLocalizedText(T::Cancel, "de-DE"), "Abbrechen");
    EXPECT_EQ(Translater::GetLocalizedText(T::Cancel, "en-US"), "Cancel");
    EXPECT_EQ(Translater::GetLocalizedText(T::EulaOk, "es-ES"), "Aceptar");
    EXPECT_EQ(Translater::GetLocalizedText(T::EnterPassword, "de-DE"), kPasswordSentence);
}

// GetLocalizedText matches a locale by its whole code. "de" and "de-de" are therefore unknown to
// it, although ChooseDefaultLocale turns "de-de" into de-DE.
TEST(TranslaterTest, UnknownOrEmptyLocaleGivesTheDefaultLocalesTexts)
{
    // The expected text is read for whatever default this machine has, so the test holds under any
    // system language.
    const std::string& fallback = Translater::GetDefaultLocale();
    for (const char* locale : {"", "xx-XX", "de", "de-de"}) {
        SCOPED_TRACE(locale);
        EXPECT_EQ(Translater::GetLocalizedText(T::Install, locale), TableText(fallback, T::Install));
    }
}

TEST(TranslaterTest, MissingTextFallsBackToTheDefaultLocale)
{
    const std::string& fallback = Translater::GetDefaultLocale();
    // Italian has no PleaseWait; the default locale's text (none when that is Italian) stands in.
    EXPECT_EQ(Translater::GetLocalizedText(T::PleaseWait, "it-IT"), TableText(fallback, T::PleaseWait));
    // Only German has the password sentence.
    EXPECT_EQ(Translater::GetLocalizedText(T::EnterPassword, "en-US"), fallback == "de-DE" ? kPasswordSentence : "");
}

// The ids are cast from plain numbers, so the lookup has to be able to miss, in the asked locale
// as well as in the fallback.
TEST(TranslaterTest, IdOutsideTheTableIsEmpty)
{
    EXPECT_EQ(Translater::GetLocalizedText(static_cast<T>(42), "en-US"), "");
    EXPECT_EQ(Translater::GetLocalizedText(static_cast<T>(-5), "de-DE"), "");
}

class TranslaterSettingTest : public testing::Test {
protected:
    // The setting outlives a test, so a locale left behind would reach later tests that expect the
    // default.
    void TearDown() override { Settings::Unset(Settings::Locale); }
};

// The second Back must come in the new language, so GetText cannot keep the locale of an earlier
// call.
TEST_F(TranslaterSettingTest, GetTextFollowsTheLocaleSettingAtOnce)
{
    Settings::Set(Settings::Locale, std::string("ru-RU"));
    EXPECT_EQ(Translater::GetText(T::Back), "Назад");
    Settings::Set(Settings::Locale, std::string("ja-JP"));
    EXPECT_EQ(Translater::GetText(T::Back), "戻る");
    EXPECT_EQ(Translater::GetText(T::NoText), "");
}

TEST_F(TranslaterSettingTest, GetTextWithoutSettingGivesTheDefaultLocalesText)
{
    Settings::Unset(Settings::Locale);
    EXPECT_EQ(Translater::GetText(T::Yes), TableText(Translater::GetDefaultLocale(), T::Yes));
}

TEST_F(TranslaterSettingTest, GetTextFallsBackForAnUnsupportedSetting)
{
    Settings::Set(Settings::Locale, std::string("uk-UA"));
    EXPECT_EQ(Translater::GetText(T::Continue), TableText(Translater::GetDefaultLocale(), T::Continue));
}

TEST(TranslaterTest, ProcessResultsMapToTheTextsOfTheSameName)
{
    // The states are written as numbers, so a change in the values behind ProcessState is noticed.
    // A number without a text of its own, such as 42, ends at UnknownError, while 0 gives NoText,
    // which is empty in each locale.
    const std::vector<std::pair<int, T>> cases = {
        {-1, T::UnknownError},
        {0, T::NoText},
        {1, T::UnknownError},
        {2, T::InstallerPreparationCancelled},
        {3, T::InstallerRetryCancelled},
        {4, T::ProgramIsRunning},
        {5, T::ProductStartedOnUninstall},
        {6, T::InstallerError},
        {7, T::UninstallerError},
        {8, T::IncorrectPath},
        {9, T::UnknownError}, // AlternativeSuccess has no text of its own
        {42, T::UnknownError},
    };
    for (const auto& [state, text] : cases) {
        SCOPED_TRACE(state);
        EXPECT_EQ(Translater::ProcessStateToText(static_cast<ProcessState>(state)), text);
    }
}

} // namespace
} // namespace Korvel
