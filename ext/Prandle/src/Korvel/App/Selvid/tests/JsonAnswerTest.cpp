/*
 * Takes answers of the service through the two steps that turn them into a value, without a
 * network. curlContentParser is called as libcurl calls a write callback and gathers bytes in
 * content.received; jsonResponseParsed then moves a value from parsed JSON to content.value and
 * sets content.answered. A table of answers runs through one parameterized test, and separate
 * tests pin the exception type and the gathering of pieces. Each test builds its own CurlContent,
 * so no state passes between them.
 */
#include "Korvel/App/Selvid/SelvidUtils.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <variant>
#include <vector>

namespace Korvel {
namespace App {
namespace {

enum class Outcome {
    Taken,
    NotTaken,
    Throws
};

// The kind is a plain int so that the table can also hold 7, for which none of the three known
// keys may be taken.
struct AnswerCase {
    const char* name;
    int kind;
    std::string answer;
    Outcome outcome;
    // Variants are equal only when they hold the same alternative, so this also checks the type a
    // content starts with: false for Exist and Success, an empty string for Id.
    std::variant<std::string, bool> value; // the content's value afterwards
};

CurlContent startingContent(int kind)
{
    return CurlContent(kind);
}

std::vector<AnswerCase> answerCases()
{
    // 128 characters is the longest id that is taken; IdTooLong adds a "b" to make 129 and must
    // throw.
    const std::string longest(128, 'a');
    // A wrong type is handled by kind: exist as text or number is just not taken, while id 42 or
    // success "yes" throws. Expected ids are wrapped in std::string because a bare literal could
    // choose the variant's bool.
    return {
        {"ExistTrue", CurlContent::Exist, R"({"exist": true})", Outcome::Taken, true},
        {"ExistFalse", CurlContent::Exist, R"({"exist": false})", Outcome::Taken, false},
        {"ExistAsText", CurlContent::Exist, R"({"exist": "true"})", Outcome::NotTaken, false},
        {"ExistAsNumber", CurlContent::Exist, R"({"exist": 1})", Outcome::NotTaken, false},
        {"ExistMissing", CurlContent::Exist, R"({})", Outcome::NotTaken, false},
        {"ExistNotAnObject", CurlContent::Exist, R"([true])", Outcome::NotTaken, false},
        {"ExistOtherKey", CurlContent::Exist, R"({"id": "abc"})", Outcome::NotTaken, false},
        {"IdText", CurlContent::Id, R"({"id": "6f1c-42AB"})", Outcome::Taken, std::string("6f1c-42AB")},
        {"IdLongest", CurlContent::Id, R"({"id": ")" + longest + R"("})", Outcome::Taken, longest},
        {"IdTooLong", CurlContent::Id, R"({"id": ")" + longest + R"(b"})", Outcome::Throws, std::string()},
        {"IdEmpty", CurlContent::Id, R"({"id": ""})", Outcome::Throws, std::string()},
        {"IdWithSlash", CurlContent::Id, R"({"id": "../etc"})", Outcome::Throws, std::string()},
        {"IdWithSpace", CurlContent::Id, R"({"id": "a b"})", Outcome::Throws, std::string()},
        {"IdNotAscii", CurlContent::Id, R"({"id": "caf\u00e9"})", Outcome::Throws, std::string()},
        {"IdAsNumber", CurlContent::Id, R"({"id": 42})", Outcome::Throws, std::string()},
        {"IdMissing", CurlContent::Id, R"({"code": "500", "message": "down"})", Outcome::NotTaken, std::string()},
        {"SuccessTrue", CurlContent::Success, R"({"success": true})", Outcome::Taken, true},
        {"SuccessFalse", CurlContent::Success, R"({"success": false})", Outcome::Taken, false},
        {"SuccessAsText", CurlContent::Success, R"({"success": "yes"})", Outcome::Throws, false},
        {"SuccessNotAnObject", CurlContent::Success, R"("success")", Outcome::NotTaken, false},
        {"UnknownKind", 7, R"({"exist": true, "id": "a", "success": true})", Outcome::NotTaken, false},
    };
}

class JsonAnswerTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(JsonAnswerTest, TakesOnlyTheExpectedKeyOfTheRightType)
{
    const AnswerCase& c = GetParam();
    CurlContent content = startingContent(c.kind);
    const auto answer = nlohmann::json::parse(c.answer);
    switch (c.outcome) {
    case Outcome::Taken:
        EXPECT_TRUE(jsonResponseParsed(answer, content));
        EXPECT_TRUE(content.answered);
        break;
    case Outcome::NotTaken:
        EXPECT_FALSE(jsonResponseParsed(answer, content));
        EXPECT_FALSE(content.answered);
        break;
    case Outcome::Throws:
        EXPECT_THROW(jsonResponseParsed(answer, content), std::exception);
        EXPECT_FALSE(content.answered);
        break;
    }
    // Checked after a throw as well: a refused id such as "a b" must not be left behind in the
    // content.
    EXPECT_EQ(content.value, c.value);
}

// The name becomes part of the test's name, so it must be unique in the table and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(Answers, JsonAnswerTest, ::testing::ValuesIn(answerCases()),
                         [](const ::testing::TestParamInfo<AnswerCase>& info) { return info.param.name; });

// The table accepts any std::exception; this pins the JSON library's own type_error for a value of
// the wrong type.
TEST(JsonAnswerTypeTest, WrongTypesRaiseTheJsonTypeError)
{
    CurlContent id = startingContent(CurlContent::Id);
    EXPECT_THROW(jsonResponseParsed(nlohmann::json::parse(R"({"id": 42})"), id), nlohmann::json::type_error);
    CurlContent success = startingContent(CurlContent::Success);
    EXPECT_THROW(jsonResponseParsed(nlohmann::json::parse(R"({"success": 1})"), success), nlohmann::json::type_error);
}

TEST(CurlContentParserTest, CollectsThePiecesOfAnAnswer)
{
    CurlContent content = startingContent(CurlContent::Exist);
    // The cut falls inside the key, so neither piece is valid JSON by itself.
    std::string first = R"({"exi)";
    std::string second = R"(st": true})";
    // libcurl takes any return other than the size it passed as a failure and aborts the transfer,
    // so an accepted piece must return its full size.
    EXPECT_EQ(curlContentParser(first.data(), 1, first.size(), &content), first.size());
    EXPECT_EQ(curlContentParser(second.data(), 1, second.size(), &content), second.size());
    EXPECT_EQ(content.received, first + second);
    // Nothing is taken before the transfer has ended.
    EXPECT_FALSE(content.answered);
}

TEST(CurlContentParserTest, EmptyPieceGivesZero)
{
    CurlContent content = startingContent(CurlContent::Exist);
    char none = 0;
    // Zero equals the size passed in, so libcurl does not see it as a failure.
    EXPECT_EQ(curlContentParser(&none, 1, 0, &content), 0u);
}

TEST(CurlContentParserTest, RefusesAnAnswerFarLargerThanAnyOfTheService)
{
    CurlContent content = startingContent(CurlContent::Id);
    std::string piece(16 * 1024, ' ');
    size_t accepted = 0;
    // Eight pieces of 16 KiB make 128 KiB, and at most four fit under the 64 KiB limit. The loop
    // goes on after a refusal, where libcurl would stop, to show that later pieces cannot push the
    // buffer past the limit.
    for (int i = 0; i < 8; ++i) {
        accepted += curlContentParser(piece.data(), 1, piece.size(), &content);
    }
    EXPECT_LT(accepted, 8 * piece.size());
    EXPECT_LE(content.received.size(), 64u * 1024u);
}

} // namespace
} // namespace App
} // namespace Korvel
