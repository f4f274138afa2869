#include "Vek/CrashHandler/LineRing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace Korvel {
namespace CrashHandler {
namespace {

using SmallRing = LineRing<3, 8>;

TEST(LineRingTest, KeepsTheLastLinesOldestFirst)
{
    SmallRing ring;
    EXPECT_TRUE(ring.Snapshot().empty());
    for (const char* line : {"one", "two", "three", "four", "five"}) {
        ring.Add(line);
    }
    EXPECT_EQ(ring.Snapshot(), (std::vector<std::string>{"three", "four", "five"}));
}

TEST(LineRingTest, CutsLongLinesAndKeepsEachOnOneLine)
{
    SmallRing ring;
    ring.Add("0123456789abc");
    ring.Add("a\nb\rc");
    EXPECT_EQ(ring.Snapshot(), (std::vector<std::string>{"01234567", "a b c"}));
}

TEST(LineRingTest, WritesTheSameLinesToADescriptor)
{
    SmallRing ring;
    for (const char* line : {"one", "two", "three", "four"}) {
        ring.Add(line);
    }

    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    ring.WriteTo(fileno(file), "> ");
    std::rewind(file);
    char buffer[256] = {};
    const size_t size = std::fread(buffer, 1, sizeof buffer - 1, file);
    std::fclose(file);
    EXPECT_EQ(std::string(buffer, size), "> two\n> three\n> four\n");
}

} // namespace
} // namespace CrashHandler
} // namespace Korvel
