// Util::ReadIni on any bytes: no crash, no read out of bounds, and the
// promises of its interface hold for every input:
//   - on error it throws ini_parser_error and leaves the tree as it was;
//   - on success every top-level entry is either a key with a value or a
//     section holding keys only; no section is empty; keys are not empty;
//     names and values carry no white space at either end; a key occurs
//     once per section;
//   - a UTF-8 byte order mark put in front of a text that has none changes
//     nothing: the same tree, or the same error on the same line.
#include "utils/Utils.h"

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

namespace {

using boost::property_tree::ptree;

void Check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

bool Trimmed(const std::string& text)
{
    const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    return text.empty() || (!space(text.front()) && !space(text.back()));
}

void CheckKeys(const ptree& section)
{
    std::set<std::string> seen;
    for (const auto& [key, value] : section) {
        Check(!key.empty() && Trimmed(key) && Trimmed(value.data()));
        Check(value.empty());
        Check(seen.insert(key).second);
    }
}

// The tree as read, or the error's message and line.
struct Outcome {
    ptree tree;
    std::string error;
    unsigned long line = 0;

    bool operator==(const Outcome& other) const
    {
        return tree == other.tree && error == other.error && line == other.line;
    }
};

Outcome Read(const std::string& text)
{
    std::istringstream stream(text);
    Outcome outcome;
    try {
        Korvel::Util::ReadIni(stream, outcome.tree);
    } catch (const boost::property_tree::ini_parser_error& e) {
        outcome.error = e.message();
        outcome.line = e.line();
    }
    return outcome;
}

void CheckByteOrderMarkIsSkipped(const std::string& text)
{
    const std::string mark = "\xEF\xBB\xBF";
    if (text.compare(0, mark.size(), mark) != 0) {
        Check(Read(mark + text) == Read(text));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    CheckByteOrderMarkIsSkipped(text);

    std::istringstream stream(text);
    ptree tree;
    tree.put("before.reading", "kept on error");
    const ptree before = tree;
    try {
        Korvel::Util::ReadIni(stream, tree);
    } catch (const boost::property_tree::ini_parser_error&) {
        Check(tree == before);
        return 0;
    }

    std::set<std::string> topLevelKeys;
    for (const auto& [name, child] : tree) {
        Check(Trimmed(name));
        if (child.empty()) {
            // A key before the first section.
            Check(!name.empty() && Trimmed(child.data()));
            Check(topLevelKeys.insert(name).second);
        } else {
            Check(child.data().empty());
            CheckKeys(child);
        }
    }
    return 0;
}
