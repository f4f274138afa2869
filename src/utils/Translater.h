#pragma once

#include "utils/IProcessExecutor.h"

#include <string>
#include <vector>

namespace Korvel {

enum class TranslaterText : int {
    NoText = 0,
    AcceptEula = 1,
    AlmostDone = 2,
    InstallerAlreadyRunning = 3,
    CloseProductToContinue = 4,
    Cancel = 5,
    NoConnection = 6,
    Install = 7,
    InstallationFolder = 8,
    InstallingPercent = 9,
    InstallingPleaseWait = 10,
    CopyingFiles = 11,
    Welcome = 12,
    Version = 13,
    LanguageName = 14,
    No = 15,
    Ok = 16,
    PlatformRequired = 17,
    TryAgain = 18,
    SelectFolder = 19,
    SelectLanguage = 20,
    InstallationSettings = 21,
    Skip = 22,
    CancelInstallationQuestion = 23,
    UnknownError = 24,
    InstallerPreparationCancelled = 25,
    InstallerRetryCancelled = 26,
    ProgramIsRunning = 27,
    ProductStartedOnUninstall = 28,
    InstallerError = 29,
    UninstallerError = 30,
    IncorrectPath = 31,
    Start = 32,
    EulaOk = 33,
    Back = 34,
    CancelInstallationQuestionAlt = 35,
    YesAlt = 36,
    PleaseWait = 37,
    EnterPassword = 38,
    Yes = 39,
    Continue = 40,
    NotEnoughDiskSpace = 41,
};

// The window texts, built into the program in 14 locales.
namespace Translater {

// The text in the locale of the Locale setting, falling back to the default locale.
std::string GetText(TranslaterText id);
// The text in the given locale, falling back to the default locale, then to "".
std::string GetLocalizedText(TranslaterText id, const std::string& locale);
// The 14 locale codes, sorted.
std::vector<std::string> GetLocales();
// Chosen once from the system's preferred language; "en-US" otherwise.
const std::string& GetDefaultLocale();
TranslaterText ProcessStateToText(IProcessExecutorObserver::ProcessState state);
// The user's first preferred language as language-region ("de-DE"), or "".
std::string GetSystemUiLocale();

} // namespace Translater
} // namespace Korvel
