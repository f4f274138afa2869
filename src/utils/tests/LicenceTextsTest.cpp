// Every locale of the window texts ships a licence text in the bundle resources.
#include "utils/Translater.h"

#include "support/BuildTree.h"
#include "support/Files.h"

#include <gtest/gtest.h>

#include <string>

namespace Korvel {
namespace {

using Test::ReadFile;
using Test::SourceDir;

TEST(LicenceTextsTest, EachLocaleHasAPlainUtf8LicenceOfTheProduct)
{
    for (const std::string& locale : Translater::GetLocales()) {
        SCOPED_TRACE(locale);
        const std::string text = ReadFile(SourceDir() / "resources" / "licenses" / (locale + ".txt"));
        ASSERT_FALSE(text.empty());
        EXPECT_NE(text.rfind("\xEF\xBB\xBF", 0), 0u) << "no byte-order mark";
        EXPECT_EQ(text.rfind("KORVEL ZENTARO\n", 0), 0u);
        EXPECT_NE(text.find("Korvel Zentaro"), std::string::npos);
        EXPECT_EQ(text.back(), '\n');
    }
}

} // namespace
} // namespace Korvel
