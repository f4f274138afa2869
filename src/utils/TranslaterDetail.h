#pragma once

#include "utils/Translater.h"

#include <functional>
#include <map>
#include <string>

// Pieces of the window-text functions that are kept apart so they can be tested
// without the process-wide, computed-once default locale.
namespace Korvel::Translater::Detail {

// The supported locale that a system language such as "pt-PT" maps to:
// the exact code, else the first code that begins with the language part,
// else "en-US".
std::string ChooseDefaultLocale(const std::string& systemLocale);

// ChooseDefaultLocale of what systemLocale() gives; a std::exception on the way
// ends in "en-US" with one line on standard output.
std::string ComputeDefaultLocale(const std::function<std::string()>& systemLocale);

// The whole text table: locale code to (id to text), exactly as built in.
const std::map<std::string, std::map<TranslaterText, std::string>>& Dictionary();

} // namespace Korvel::Translater::Detail
