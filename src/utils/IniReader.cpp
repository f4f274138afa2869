#include "utils/Utils.h"

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/throw_exception.hpp>

#include <istream>
#include <locale>
#include <string>
#include <string_view>

namespace Korvel {
namespace Util {

namespace {

using boost::property_tree::ini_parser_error;
using boost::property_tree::ptree;

// White space in the sense of the stream's locale, removed at both ends.
std::string TrimInLocale(const std::string& text, const std::locale& loc)
{
    std::string::size_type begin = 0;
    std::string::size_type end = text.size();
    while (begin < end && std::isspace(text[begin], loc)) {
        ++begin;
    }
    while (end > begin && std::isspace(text[end - 1], loc)) {
        --end;
    }
    return text.substr(begin, end - begin);
}

// The UTF-8 byte order mark that editors on other systems put at the start.
constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

[[noreturn]] void Fail(const char* message, unsigned long line)
{
    // The file name stays empty: what() then names "<unspecified file>".
    BOOST_THROW_EXCEPTION(ini_parser_error(message, std::string(), line));
}

} // namespace

// Boost's INI grammar, except that a section name may occur more than once:
// each occurrence becomes a section of its own, and a UTF-8 byte order mark
// at the very start of the text is not part of it.
void ReadIni(std::istream& stream, ptree& tree)
{
    const char lbracket = stream.widen('[');
    const char rbracket = stream.widen(']');
    const char semicolon = stream.widen(';');
    const char hash = stream.widen('#');
    const char equals = stream.widen('=');
    const char newline = stream.widen('\n');
    const std::locale loc = stream.getloc();

    ptree local;
    ptree* section = nullptr;
    unsigned long lineNo = 0;
    std::string line;

    while (stream.good()) {
        ++lineNo;
        std::getline(stream, line, newline);
        if (!stream.good() && !stream.eof()) {
            Fail("read error", lineNo);
        }
        if (lineNo == 1 && line.compare(0, kUtf8ByteOrderMark.size(), kUtf8ByteOrderMark) == 0) {
            line.erase(0, kUtf8ByteOrderMark.size());
        }

        line = TrimInLocale(line, loc);
        if (line.empty() || line[0] == semicolon || line[0] == hash) {
            continue;
        }

        if (line[0] == lbracket) {
            // A section without keys is not kept; it is always the last child.
            if (section != nullptr && section->empty()) {
                local.pop_back();
                section = nullptr;
            }
            const std::string::size_type end = line.find(rbracket);
            if (end == std::string::npos) {
                Fail("unmatched '['", lineNo);
            }
            const std::string name = TrimInLocale(line.substr(1, end - 1), loc);
            section = &local.push_back(std::make_pair(name, ptree()))->second;
            continue;
        }

        ptree& container = section != nullptr ? *section : local;
        const std::string::size_type eqpos = line.find(equals);
        if (eqpos == 0) {
            Fail("key expected", lineNo);
        }
        if (eqpos == std::string::npos) {
            Fail("'=' character not found in line", lineNo);
        }
        const std::string key = TrimInLocale(line.substr(0, eqpos), loc);
        const std::string value = TrimInLocale(line.substr(eqpos + 1), loc);
        if (container.find(key) != container.not_found()) {
            Fail("duplicate key name", lineNo);
        }
        container.push_back(std::make_pair(key, ptree(value)));
    }

    if (section != nullptr && section->empty()) {
        local.pop_back();
    }
    tree.swap(local);
}

} // namespace Util
} // namespace Korvel
