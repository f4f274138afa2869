#pragma once

#include <string>

namespace Korvel {
namespace Core {

// Plain UTF-8 <-> wide conversion. Invalid input sequences become U+FFFD.
std::wstring WstringFromUtf8(const std::string& text);
std::string Utf8FromWstring(const std::wstring& text);

} // namespace Core
} // namespace Korvel
