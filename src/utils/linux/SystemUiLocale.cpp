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

// The first language the user prefers, as gettext-based desktop programs read it:
// the first entry of LANGUAGE, else the locale of messages.
std::string PreferredPosixLocaleName()
{
    std::istringstream languages(Util::EnvironmentValue("LANGUAGE"));
    for (std::string entry; std::getline(languages, entry, ':');) {
        if (!entry.empty()) {
            return entry;
        }
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const std::string value = Util::EnvironmentValue(name);
        if (!value.empty()) {
            return value;
        }
    }
    return {};
}

} // namespace

std::string GetSystemUiLocale()
{
    return LocaleCodeFromPosixName(PreferredPosixLocaleName());
}

} // namespace Korvel::Translater
