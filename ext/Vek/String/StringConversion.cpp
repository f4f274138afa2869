#include "Vek/String/StringConversion.h"

#include <cstdint>

namespace Korvel {
namespace Core {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kMaxCodePoint = 0x10FFFF;

static_assert(sizeof(wchar_t) == 4, "wide strings hold UTF-32 code points on this platform");

bool IsContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

bool IsSurrogate(char32_t codePoint)
{
    return codePoint >= 0xD800 && codePoint <= 0xDFFF;
}

void AppendUtf8(std::string& out, char32_t codePoint)
{
    if (codePoint > kMaxCodePoint || IsSurrogate(codePoint)) {
        codePoint = kReplacement;
    }
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

} // namespace

// Decodes well-formed UTF-8 as the Unicode standard defines it (no overlong
// forms, no surrogates, nothing above U+10FFFF). Each maximal ill-formed
// subsequence becomes one U+FFFD, the replacement practice that browsers and
// ICU follow, so a broken byte never swallows the valid text after it.
std::wstring WstringFromUtf8(const std::string& text)
{
    std::wstring out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    size_t i = 0;
    while (i < size) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            out += static_cast<wchar_t>(lead);
            ++i;
            continue;
        }

        size_t length = 0;
        char32_t codePoint = 0;
        // Bounds of the second byte; they exclude overlong forms, surrogates
        // and values above U+10FFFF.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            codePoint = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            codePoint = lead & 0x0F;
            if (lead == 0xE0) {
                low = 0xA0;
            } else if (lead == 0xED) {
                high = 0x9F;
            }
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            codePoint = lead & 0x07;
            if (lead == 0xF0) {
                low = 0x90;
            } else if (lead == 0xF4) {
                high = 0x8F;
            }
        } else {
            // A continuation byte without lead, or a byte that never occurs in UTF-8.
            out += static_cast<wchar_t>(kReplacement);
            ++i;
            continue;
        }

        size_t consumed = 1;
        bool valid = true;
        for (; consumed < length; ++consumed) {
            if (i + consumed >= size) {
                valid = false;
                break;
            }
            const unsigned char byte = bytes[i + consumed];
            const bool inRange = consumed == 1 ? (byte >= low && byte <= high) : IsContinuation(byte);
            if (!inRange) {
                valid = false;
                break;
            }
            codePoint = (codePoint << 6) | (byte & 0x3F);
        }
        out += static_cast<wchar_t>(valid ? codePoint : kReplacement);
        i += consumed;
    }
    return out;
}

std::string Utf8FromWstring(const std::wstring& text)
{
    std::string out;
    out.reserve(text.size());
    for (const wchar_t ch : text) {
        AppendUtf8(out, static_cast<char32_t>(static_cast<std::uint32_t>(ch)));
    }
    return out;
}

} // namespace Core
} // namespace Korvel
