// The built-in window-text table: which texts each locale has, and that every
// translation keeps the English text's placeholders and line breaks.
#include "utils/Translater.h"
#include "utils/TranslaterDetail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace Korvel {
namespace {

using T = TranslaterText;
using Texts = std::map<TranslaterText, std::string>;

// The order matters: the lists are compared element by element, so a new locale has to be inserted
// at its sorted place.
const std::vector<std::string> kLocales = {"de-DE", "en-US", "es-ES", "fr-FR", "it-IT", "ja-JP", "ko-KR",
                                           "nl-NL", "pl-PL", "pt-BR", "ru-RU", "tr-TR", "zh-CN", "zh-TW"};

// The placeholder test counts each of these by name. A new placeholder must be added here, or only
// its underscores are compared.
const char* const kPlaceholders[] = {"__PRODUCT_DISPLAY_NAME__", "__PLATFORM__", "__RETRY_PRODUCT__",
                                     "__REQUIRED_SPACE__",       "__PERCENT__",  "__PRODUCT_VERSION__"};

// The text expected for EnterPassword in the German table, where it stands in English.
const char kPasswordSentence[] = "Please enter your password to continue the installation";

// at() throws for an unknown locale, which fails the test instead of adding an empty entry. The
// result is a reference into the table, not a copy.
const Texts& TextsOf(const std::string& locale)
{
    return Translater::Detail::Dictionary().at(locale);
}

// Counts without overlap by resuming after each match, so "____" holds "__" twice. part must not
// be empty: the search would then find the same position again and again and never end.
std::size_t Count(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// Strict UTF-8: no stray continuation bytes, no overlong or surrogate forms.
bool IsUtf8(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        // Plain char may be signed; the cast keeps bytes from 0x80 up from turning negative in the
        // comparisons.
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07;
        } else {
            // Reached by a continuation byte with no lead before it and by 0xF8 and above, which
            // start no valid sequence.
            return false;
        }
        // Has to come before the loop below, which would otherwise read past the end of a text cut
        // off inside a character.
        if (i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (next & 0x3F);
        }
        // Indexed by length; the first two entries are only fillers. A code below its entry was
        // written with more bytes than it needs: C0 80 decodes to 0, which is less than 0x80, so
        // it is refused.
        const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

// Plain integers make a mismatch readable, since the test output then lists the ids as numbers.
std::set<int> IdsOf(const Texts& texts)
{
    std::set<int> ids;
    for (const auto& entry : texts) {
        ids.insert(static_cast<int>(entry.first));
    }
    return ids;
}

TEST(TranslaterTableTest, HoldsTheFourteenLocalesInCodeOrder)
{
    // The public list and the table itself are checked separately, so neither can gain, lose or
    // reorder a locale unnoticed.
    EXPECT_EQ(Translater::GetLocales(), kLocales);
    std::vector<std::string> tableCodes;
    for (const auto& entry : Translater::Detail::Dictionary()) {
        tableCodes.push_back(entry.first);
    }
    EXPECT_EQ(tableCodes, kLocales);
}

TEST(TranslaterTableTest, EachLocaleHasExactlyItsIds)
{
    // Ids 1 to 41 without 38 make 40 common ids. Italian lacks PleaseWait and so has 39; German
    // has EnterPassword in addition and so has 41.
    std::set<int> common;
    for (int id = 1; id <= 41; ++id) {
        if (id != 38) {
            common.insert(id);
        }
    }
    std::set<int> italian = common;
    italian.erase(static_cast<int>(T::PleaseWait));
    std::set<int> german = common;
    german.insert(static_cast<int>(T::EnterPassword));

    std::size_t total = 0;
    for (const std::string& locale : kLocales) {
        SCOPED_TRACE(locale);
        const std::set<int> ids = IdsOf(TextsOf(locale));
        const std::set<int>& expected = locale == "it-IT" ? italian : locale == "de-DE" ? german : common;
        EXPECT_EQ(ids, expected);
        total += ids.size();
    }
    // Twelve locales with 40 texts, plus 39 and 41, make 480 + 80 = 560. The sum also confirms
    // that the Italian and German exceptions really change their sets: inserting an id that was
    // already common would give 559.
    EXPECT_EQ(total, 560u);
    EXPECT_EQ(TextsOf("de-DE").at(T::EnterPassword), kPasswordSentence);
}

TEST(TranslaterTableTest, TranslationsKeepPlaceholdersAndLineBreaksOfEnglish)
{
    const Texts& english = TextsOf("en-US");
    for (const std::string& locale : kLocales) {
        for (const auto& [id, text] : TextsOf(locale)) {
            SCOPED_TRACE(locale + " id " + std::to_string(static_cast<int>(id)) + ": " + text);
            EXPECT_FALSE(text.empty());
            EXPECT_TRUE(IsUtf8(text));
            const auto original = english.find(id);
            // The checks for empty text and valid UTF-8 stand before this exit, so they cover the
            // German-only text as well.
            if (original == english.end()) {
                continue; // the password sentence has no English entry
            }
            EXPECT_EQ(Count(text, "\n"), Count(original->second, "\n"));
            // An intact placeholder holds two "__", so losing one underscore, as in "__PERCENT_",
            // leaves a count of 1 instead of 2. A wrong name between intact underscores passes
            // here and is caught by the loop below.
            EXPECT_EQ(Count(text, "__"), Count(original->second, "__")) << "a misspelt placeholder";
            for (const char* placeholder : kPlaceholders) {
                EXPECT_EQ(Count(text, placeholder), Count(original->second, placeholder)) << placeholder;
            }
        }
    }
}

TEST(TranslaterTableTest, EnglishTextsAreVerbatim)
{
    // Several ids share one wording, so these two texts are written once; changing one here
    // changes the expectation for all of its ids.
    const std::string somethingWrong = "Something went wrong\nPlease try again or contact our Support Center.";
    const std::string cancelled =
        "Installation canceled\nYou've stopped the installation but you can restart it any time.";
    // The bytes E2 80 A6 are the single ellipsis character in UTF-8, whereas PleaseWait ends in
    // three separate dots; the comparison is exact, so the two are not interchangeable.
    const Texts expected = {
        {T::AcceptEula, "I accept the EULA"},
        {T::AlmostDone, "Almost done. Getting everything ready"},
        {T::InstallerAlreadyRunning, "Installer for bundle __PRODUCT_DISPLAY_NAME__ already running.\n"
                                     "Please wait for previous installer completion"},
        {T::CloseProductToContinue, "Close __PRODUCT_DISPLAY_NAME__ to continue installation"},
        {T::Cancel, "Cancel"},
        {T::NoConnection, "You need to be connected to the Internet to download the program."},
        {T::Install, "Install"},
        {T::InstallationFolder, "Installation folder:"},
        {T::InstallingPercent, "Installing, please wait (__PERCENT__% finished)"},
        {T::InstallingPleaseWait, "Installing, please wait\xE2\x80\xA6"},
        {T::CopyingFiles, "Copying files, please wait\xE2\x80\xA6"},
        {T::Welcome, "Welcome to the Korvel Software Installer"},
        {T::Version, "Version __PRODUCT_VERSION__"},
        {T::LanguageName, "English"},
        {T::No, "No"},
        {T::Ok, "OK"},
        {T::PlatformRequired, "Sorry, this product will not work on your PC.\n"
                              "Installation requires a __PLATFORM__-bit version of Windows."},
        {T::TryAgain, "Try Again"},
        {T::SelectFolder, "Select folder"},
        {T::SelectLanguage, "Select a language:"},
        {T::InstallationSettings, "Installation settings"},
        {T::Skip, "Skip"},
        {T::CancelInstallationQuestion, "Cancel the installation?"},
        {T::UnknownError, somethingWrong},
        {T::InstallerPreparationCancelled, cancelled},
        {T::InstallerRetryCancelled, cancelled},
        {T::ProgramIsRunning, "Installation paused\nTo continue, close __RETRY_PRODUCT__ and try again."},
        {T::ProductStartedOnUninstall,
         "Uninstall paused\nTo continue, close __RETRY_PRODUCT__ and restart the process."},
        {T::InstallerError, somethingWrong},
        {T::UninstallerError, somethingWrong},
        {T::IncorrectPath,
         "Couldn't find this folder\nCheck the path, make sure you have write access, and try again."},
        {T::Start, "Start!"},
        {T::EulaOk, "OK"},
        {T::Back, "Back"},
        {T::CancelInstallationQuestionAlt, "Cancel the installation?"},
        {T::YesAlt, "Yes"},
        {T::PleaseWait, "Please wait..."},
        {T::Yes, "Yes"},
        {T::Continue, "Continue"},
        {T::NotEnoughDiskSpace,
         "There is not enough space on drive. Please free up at least __REQUIRED_SPACE__ MB and try again"},
    };
    const Texts& english = TextsOf("en-US");
    for (const auto& [id, text] : expected) {
        SCOPED_TRACE(static_cast<int>(id));
        // Stops with a clear failure before at() would throw on a missing id.
        ASSERT_EQ(english.count(id), 1u);
        EXPECT_EQ(english.at(id), text);
    }
    // The loop shows that each expected id is present; equal sizes then rule out extra ones in the
    // table.
    EXPECT_EQ(english.size(), expected.size());
}

TEST(TranslaterTableTest, EachLocaleNamesItsOwnLanguage)
{
    // The names are compared byte by byte with UTF-8 text, so the compiler has to take this source
    // as UTF-8.
    const std::map<std::string, std::string> names = {
        {"de-DE", "Deutsch"},  {"en-US", "English"},
        {"es-ES", "Español"},  {"fr-FR", "Français"},
        {"it-IT", "Italiano"}, {"ja-JP", "日本語"},
        {"ko-KR", "한국어"},   {"nl-NL", "Nederlands"},
        {"pl-PL", "Polski"},   {"pt-BR", "Português Brasileiro"},
        {"ru-RU", "Русский"},  {"tr-TR", "Türkçe"},
        {"zh-CN", "简体中文"}, {"zh-TW", "繁體中文"},
    };
    for (const auto& [locale, name] : names) {
        SCOPED_TRACE(locale);
        EXPECT_EQ(TextsOf(locale).at(T::LanguageName), name);
        // The lookup function must give the same text as the table for a locale passed explicitly.
        EXPECT_EQ(Translater::GetLocalizedText(T::LanguageName, locale), name);
    }
}

TEST(TranslaterTableTest, LicenceButtonDiffersFromOkWhereTheLanguageSaysSo)
{
    // Two ids serve the two buttons because some languages word them differently; merging them
    // would lose these texts.
    EXPECT_EQ(TextsOf("es-ES").at(T::EulaOk), "Aceptar");
    EXPECT_EQ(TextsOf("es-ES").at(T::Ok), "OK");
    EXPECT_EQ(TextsOf("ja-JP").at(T::EulaOk), "了解");
    EXPECT_EQ(TextsOf("ja-JP").at(T::Ok), "OK");
}

TEST(TranslaterTableTest, FrenchCancelQuestionsDifferOnlyByTheSpaceBeforeTheQuestionMark)
{
    const std::string question = TextsOf("fr-FR").at(T::CancelInstallationQuestion);
    const std::string alternative = TextsOf("fr-FR").at(T::CancelInstallationQuestionAlt);
    ASSERT_NE(question, alternative);
    // The test does not fix which of the two questions has the space; the longer one is taken as
    // the spaced one.
    const std::string& spaced = question.size() > alternative.size() ? question : alternative;
    const std::string& tight = question.size() > alternative.size() ? alternative : question;
    // Must hold before the erase below: without a match, find returns npos and erase would throw.
    // A no-break space before the mark would fail here too, as only a plain space counts.
    ASSERT_EQ(Count(spaced, " ?"), 1u);
    std::string withoutSpace = spaced;
    // Erases one character at the match, the space, and leaves the question mark, so any other
    // difference between the two texts still shows.
    withoutSpace.erase(withoutSpace.find(" ?"), 1);
    EXPECT_EQ(withoutSpace, tight);
}

// The name is written out in the welcome text, not filled in from a placeholder, so the
// placeholder test would not notice a translated or misspelt one.
TEST(TranslaterTableTest, TranslationsKeepTheBrandName)
{
    for (const std::string& locale : kLocales) {
        SCOPED_TRACE(locale);
        EXPECT_NE(TextsOf(locale).at(T::Welcome).find("Korvel Software Installer"), std::string::npos);
    }
}

} // namespace
} // namespace Korvel
