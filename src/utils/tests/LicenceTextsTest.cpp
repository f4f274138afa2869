// Every locale of the window texts ships a licence text in the bundle resources.
#include "utils/Translater.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace Korvel {
namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TEST(LicenceTextsTest, EachLocaleHasAPlainUtf8LicenceOfTheProduct) {
    for (const std::string& locale : Translater::GetLocales()) {
        SCOPED_TRACE(locale);
        const std::string text = ReadFile(std::string(KORVEL_LICENSES_DIR) + "/" + locale + ".txt");
        ASSERT_FALSE(text.empty());
        EXPECT_NE(text.rfind("\xEF\xBB\xBF", 0), 0u) << "no byte-order mark";
        EXPECT_EQ(text.rfind("KORVEL ZENTARO\n", 0), 0u);
        EXPECT_NE(text.find("Korvel Zentaro"), std::string::npos);
        EXPECT_EQ(text.back(), '\n');
    }
}

} // namespace
} // namespace Korvel
