/*
 * Feeds small INI texts to ReadIni and checks the tree it builds or the error it raises. Render
 * flattens a tree to one line, so two case tables can state accepted and rejected texts as plain
 * strings. The tests after the tables cover what depends on the stream or on entries the tree
 * already had. A successful read replaces the whole tree, while a syntax error leaves it as it
 * was.
 */
#include "utils/Utils.h"

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>
#include <string>

namespace {

using boost::property_tree::ini_parser_error;
using boost::property_tree::ptree;

// The tree as one line: "[section]" for a section, "key=value" for a key line.
std::string Render(const ptree& tree)
{
    std::string out;
    // The bar goes between pieces, so an empty tree gives an empty string.
    auto add = [&out](const std::string& piece) { out += out.empty() ? piece : "|" + piece; };
    for (const auto& child : tree) {
        // A child without children counts as a key line. A section [a] left in the tree without
        // keys would therefore show up as "a=" and fail the cases that expect empty sections to be
        // dropped.
        if (child.second.empty()) {
            add(child.first + "=" + child.second.data());
            continue;
        }
        add("[" + child.first + "]");
        for (const auto& entry : child.second) {
            add(entry.first + "=" + entry.second.data());
        }
    }
    return out;
}

std::string Parse(const std::string& text)
{
    std::istringstream in(text);
    ptree tree;
    Korvel::Util::ReadIni(in, tree);
    return Render(tree);
}

struct IniCase {
    // Becomes part of the gtest name, so it must be unique in its table and hold just letters,
    // digits and underscores.
    const char* name;
    const char* text;
    const char* tree;
};

void PrintTo(const IniCase& c, std::ostream* os)
{
    *os << c.name;
}

class IniReaderGrammarTest : public ::testing::TestWithParam<IniCase> {};

TEST_P(IniReaderGrammarTest, ReadsTextIntoTree)
{
    EXPECT_EQ(Parse(GetParam().text), GetParam().tree);
}

// A repeated section gets a node of its own and is not merged into the first. The byte order mark
// before a=1 stands in a literal of its own because a hex escape takes in every hex digit that
// follows, and "a" is one.
const IniCase kGrammarCases[] = {
    {"EmptyInput", "", ""},
    {"OnlyBlanksCommentsAndEmptySections", "\n  \n; note\n# other\n[a]\n[b]\n\n", ""},
    {"LastLineWithoutLineEnd", "[s]\nk=v", "[s]|k=v"},
    {"BlanksTrimmedInsideKept", "  [ sec name ]  \n\t key one  =  value  two \t\n", "[sec name]|key one=value  two"},
    {"KeyWithEmptyValue", "[s]\nk=\n", "[s]|k="},
    {"TextAfterClosingBracketIgnored", "[a] trailing ] text\nk=v\n", "[a]|k=v"},
    {"EmptySectionNameKeptWithKeys", "[]\nk=v\n", "[]|k=v"},
    {"RepeatedSectionsInFileOrder", "[s]\na=1\n[t]\nb=2\n[s]\na=3\n", "[s]|a=1|[t]|b=2|[s]|a=3"},
    {"KeysDifferingInCaseBothKept", "[s]\nKey=1\nkey=2\n", "[s]|Key=1|key=2"},
    {"KeyLinesBeforeFirstHeaderAtRoot", "a=1\nb=2\n[s]\nc=3\n", "a=1|b=2|[s]|c=3"},
    {"CommentOnlySectionsDropped", "[a]\n;c\n[b]\nk=v\n[c]\n# x\n", "[b]|k=v"},
    {"LaterEqualsBelongsToValue", "[s]\nk=a=b\n", "[s]|k=a=b"},
    {"CommentMarksInsideLineAreText", "[s]\na#b=c ; d\n", "[s]|a#b=c ; d"},
    {"CrLfLineEndsLeaveNoTrace", "[s]\r\nk=v\r\n\r\n", "[s]|k=v"},
    {"ValuesTakenByteForByte", "[s]\nk=\"quoted\" %41 \xc3\xa9\n", "[s]|k=\"quoted\" %41 \xc3\xa9"},
    {"ByteOrderMarkSkipped", "\xef\xbb\xbf[s]\nk=v\n", "[s]|k=v"},
    {"ByteOrderMarkWithCrLfSkipped", "\xef\xbb\xbf[s]\r\nk=v\r\n", "[s]|k=v"},
    {"ByteOrderMarkBeforeKeyAtRoot",
     "\xef\xbb\xbf"
     "a=1\n[s]\nk=v\n",
     "a=1|[s]|k=v"},
    {"ByteOrderMarkThenBlanksAndComment", "\xef\xbb\xbf  ; note\r\n[s]\r\nk=v", "[s]|k=v"},
    {"OnlyAByteOrderMark", "\xef\xbb\xbf", ""},
    {"ByteOrderMarkLaterIsText", "[s]\n\xef\xbb\xbfk=v\n", "[s]|\xef\xbb\xbfk=v"},
};

INSTANTIATE_TEST_SUITE_P(Cases, IniReaderGrammarTest, ::testing::ValuesIn(kGrammarCases),
                         [](const ::testing::TestParamInfo<IniCase>& info) { return std::string(info.param.name); });

struct IniErrorCase {
    const char* name;
    const char* text;
    const char* message;
    // Counted from 1 with comments and blank lines included: two comments and two empty lines put
    // the bad line at 5.
    unsigned long line;
};

void PrintTo(const IniErrorCase& c, std::ostream* os)
{
    *os << c.name;
}

class IniReaderErrorTest : public ::testing::TestWithParam<IniErrorCase> {};

TEST_P(IniReaderErrorTest, RaisesParserErrorWithLineAndLeavesTreeUnchanged)
{
    const IniErrorCase& c = GetParam();
    std::istringstream in(c.text);
    ptree tree;
    // An entry from before the call, to show that nothing read ahead of the error reaches the
    // tree.
    tree.put("kept", "yes");
    try {
        Korvel::Util::ReadIni(in, tree);
        FAIL() << "no error";
    } catch (const ini_parser_error& e) {
        EXPECT_EQ(e.message(), c.message);
        EXPECT_EQ(e.filename(), "");
        EXPECT_EQ(e.line(), c.line);
        // Boost writes "<unspecified file>" into what() when the file name is empty, as it is for
        // a plain stream.
        EXPECT_EQ(std::string(e.what()), "<unspecified file>(" + std::to_string(c.line) + "): " + c.message);
    }
    EXPECT_EQ(Render(tree), "kept=yes");
}

// A byte order mark counts just once and at the very start. Doubled, after a blank or cut to two
// bytes it is ordinary text, so the line no longer starts with a bracket and lacks an equals sign.
const IniErrorCase kErrorCases[] = {
    {"DuplicateKeyInSection", "[s]\nk=1\nk=2\n", "duplicate key name", 3},
    {"DuplicateKeyBeforeFirstHeader", "a=1\na=2\n", "duplicate key name", 2},
    {"UnmatchedBracketOnFifthLine", "\n; c\n[s]\nk=v\n[bad\n", "unmatched '['", 5},
    {"LineStartingWithEquals", "=v\n", "key expected", 1},
    {"BlanksThenEquals", "[s]\n  \t= v\n", "key expected", 2},
    {"LineWithoutEquals", "[s]\nnovalue\n", "'=' character not found in line", 2},
    {"CommentsAndBlankLinesCounted", ";c\n#c\n\n\nx\n", "'=' character not found in line", 5},
    {"ByteOrderMarkOnlyOnce", "\xef\xbb\xbf\xef\xbb\xbf[s]\nk=v\n", "'=' character not found in line", 1},
    {"ByteOrderMarkAfterBlanks", " \xef\xbb\xbf[s]\nk=v\n", "'=' character not found in line", 1},
    {"PartOfAByteOrderMark", "\xef\xbb[s]\nk=v\n", "'=' character not found in line", 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, IniReaderErrorTest, ::testing::ValuesIn(kErrorCases),
                         [](const ::testing::TestParamInfo<IniErrorCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(IniReaderTest, SameKeyInRepeatedSectionsIsNoError)
{
    // Keys must be unique under one header; a second [s] starts afresh.
    EXPECT_EQ(Parse("[s]\nk=1\n[s]\nk=2\n"), "[s]|k=1|[s]|k=2");
}

TEST(IniReaderTest, SuccessReplacesWholeTree)
{
    std::istringstream in("[s]\nk=v\n");
    ptree tree;
    tree.put("old", "value");
    Korvel::Util::ReadIni(in, tree);
    EXPECT_EQ(Render(tree), "[s]|k=v");
}

TEST(IniReaderTest, StreamNotGoodGivesEmptyTreeWithoutError)
{
    std::istringstream in("[s]\nk=v\n");
    // A stream that has already failed reads like an empty text, so the old entry goes without an
    // error.
    in.setstate(std::ios::failbit);
    ptree tree;
    tree.put("old", "value");
    EXPECT_NO_THROW(Korvel::Util::ReadIni(in, tree));
    EXPECT_TRUE(tree.empty());
}

TEST(IniReaderTest, ReadsFromCurrentPosition)
{
    std::istringstream in("skipped line\n[s]\nk=v\n");
    std::string first;
    // Takes off a line that would be an error if the reader saw it, as it has no equals sign.
    std::getline(in, first);
    ptree tree;
    Korvel::Util::ReadIni(in, tree);
    EXPECT_EQ(Render(tree), "[s]|k=v");
}

// Serves its text, then fails as a broken device would.
class FailingBuffer : public std::streambuf {
public:
    explicit FailingBuffer(std::string text) : m_text(std::move(text))
    {
        // The whole text is the get area, so underflow is not called before the last character is
        // used up. The pointers refer to m_text, which must not change afterwards.
        setg(m_text.data(), m_text.data(), m_text.data() + m_text.size());
    }

protected:
    // Formatted and unformatted istream reads turn this exception into badbit and, with the
    // default exception mask, do not pass it on.
    int_type underflow() override { throw std::ios_base::failure("device gone"); }

private:
    std::string m_text;
};

TEST(IniReaderTest, FailingStreamRaisesReadErrorOnThatLine)
{
    FailingBuffer buffer("[s]\nk=v\npartial");
    std::istream in(&buffer);
    ptree tree;
    try {
        Korvel::Util::ReadIni(in, tree);
        FAIL() << "no error";
    } catch (const ini_parser_error& e) {
        EXPECT_EQ(e.message(), "read error");
        // The text breaks off in the third line. "partial" must be reported as a read error and
        // not as a line without an equals sign.
        EXPECT_EQ(e.line(), 3u);
    }
    EXPECT_TRUE(tree.empty());
}

} // namespace
