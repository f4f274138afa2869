// No child of the installer is ever found through an empty or relative entry
// of PATH: such an entry means the current folder, which may be one where
// others can plant programs.

#include "RunnerTestSupport.h"

#include "support/TempHome.h"
#include "utils/Utils.h"
#include "utils/linux/SearchPath.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <functional>

#include <unistd.h>

namespace Korvel {
namespace {

namespace support = ::Korvel::Test;

namespace fs = boost::filesystem;
using support::ScopedEnvironment;

TEST(SearchPathTest, OnlyAbsoluteFoldersAreKept)
{
    const std::pair<std::string, std::string> cases[] = {
        {"/usr/bin:/bin", "/usr/bin:/bin"}, {":/usr/bin", "/usr/bin"}, {"/usr/local/bin::/bin", "/usr/local/bin:/bin"},
        {"bin:./x:/opt/bin:", "/opt/bin"},  {"", "/usr/bin:/bin"},     {".:relative", "/usr/bin:/bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(Util::AbsoluteSearchPath(c.first), c.second);
    }
}

// A current folder full of planted programs that leave a mark when they run,
// and a PATH whose empty and relative entries lead there.
class PlantedProgramsTest : public ::testing::Test {
protected:
    PlantedProgramsTest()
    {
        for (const char* name : {"xdg-open", "defaults", "korvel-probe"}) {
            for (const fs::path& folder : {m_planted.Path(), m_planted.Path() / "bin"}) {
                support::WriteScript(folder / name, "touch '" + (m_marks.Path() / name).string() + "'");
            }
        }
        m_previous = fs::current_path();
        fs::current_path(m_planted.Path());
    }
    ~PlantedProgramsTest() override { fs::current_path(m_previous); }

    std::vector<std::string> Marks() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_marks.Path())) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    support::ScratchFolder m_planted;
    support::ScratchFolder m_marks;
    ::Korvel::Test::TempHome m_home;
    ScopedEnvironment m_path{"PATH", ":bin:/usr/bin:/bin"};
    fs::path m_previous;
};

TEST_F(PlantedProgramsTest, NoPlantedProgramRuns)
{
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"opener", [] { Util::OpenFileImpl("/tmp"); }},
        {"command",
         [] {
             EXPECT_EQ(Util::LaunchCommandWithStdout("korvel-probe 2>/dev/null; echo \"$PATH\""), "/usr/bin:/bin\n");
         }},
        {"locale writer", [] { EXPECT_FALSE(Util::SetLocale("de", "com.example.B")); }},
        {"program search", [] { EXPECT_EQ(Util::FindInAbsoluteSearchPath("korvel-probe"), fs::path()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        c.second();
        EXPECT_TRUE(Marks().empty());
    }
}

} // namespace
} // namespace Korvel
