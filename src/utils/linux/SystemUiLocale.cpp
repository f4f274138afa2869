#include "utils/Translater.h"
#include "utils/Utils.h"

#include <sstream>
#include <string>

namespace Korvel::Translater {
namespace {

// "de_DE.UTF-8@euro" -> "de-DE"; "C" and "POSIX" name no language and give "".
std::string LocaleCodeFromPosixName(const std::string& name)
{
    std::string code = name.substr(0, name.find_first_of(".@"));
    if (code == "C" || code == "POSIX") {
        return {};
    }
    for (char& c : code) {
        if (c == '_') {
            c = '-';
        }
    }
    return code;
}

// LANGUAGE may name a bare language ("ja"), where LANG and LC_* name a
// language with its region ("ja_JP"). A desktop reports a preferred language
// with its region, so a bare one becomes the first locale of the window's
// texts in that language ("ja" -> "ja-JP"); one the texts lack stays bare.
std::string WithRegion(const std::string& code)
{
    if (code.empty() || code.find('-') != std::string::npos) {
        return code;
    }
    for (const std::string& locale : GetLocales()) {
        if (locale.size() > code.size() && locale.compare(0, code.size(), code) == 0 && locale[code.size()] == '-') {
            return locale;
        }
    }
    return code;
}

} // namespace

// The first language the user prefers, as gettext-based desktop programs read it:
// the first entry of LANGUAGE, else the locale of messages.
std::string GetSystemUiLocale()
{
    std::istringstream languages(Util::EnvironmentValue("LANGUAGE"));
    for (std::string entry; std::getline(languages, entry, ':');) {
        if (!entry.empty()) {
            return WithRegion(LocaleCodeFromPosixName(entry));
        }
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const std::string value = Util::EnvironmentValue(name);
        if (!value.empty()) {
            return LocaleCodeFromPosixName(value);
        }
    }
    return {};
}

} // namespace Korvel::Translater
