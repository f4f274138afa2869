/*
 * Feeds small literal packages to the reader and compares the structs it returns, so the expected
 * values here pin down how references are decoded, how order and duplicates are kept, and what
 * remains of a broken package. The table-driven tests name the running row through SCOPED_TRACE,
 * so a failure shows which text caused it. The last test builds its event by hand and so checks
 * the description without any parsing.
 */
#include "StatisticsPackage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Korvel {
namespace Demo {
namespace {

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

// A package of one event with one parameter, the texts written as given.
std::string PackageWith(const std::string& eventName, const std::string& paramName, const std::string& value)
{
    // Nothing is escaped here: `&lt;` reaches the parser as those four characters, while a bare
    // double quote would end the attribute early.
    return kDeclaration + "<package tracker=\"1.0.0.0\">\n\t<event name=\"" + eventName + "\">\n\t\t<param name=\"" +
           paramName + "\" type=\"text\" value=\"" + value + "\"/>\n\t</event>\n</package>\n";
}

TEST(StatisticsPackageTest, EveryReferenceIsDecodedInNamesAndValues)
{
    struct Case {
        const char* written;
        const char* read;
    };
    // Decimal and hexadecimal forms must agree: `&#233;` and `&#xE9;` are one character, since 14
    // * 16 + 9 = 233, and `&#65;&#x42;` stands for 65 and 66, so "AB".
    const Case cases[] = {
        {"&amp;", "&"},
        {"&lt;", "<"},
        {"&gt;", ">"},
        {"&quot;", "\""},
        {"&apos;", "'"},
        // The tracker writes tab, line feed and carriage return so.
        {"&#9;", "\t"},
        {"&#10;", "\n"},
        {"&#13;", "\r"},
        {"&#x9;", "\t"},
        {"&#xA;", "\n"},
        {"&#xd;", "\r"},
        {"&#65;&#x42;", "AB"},
        {"&#233;&#xE9;", "\u00e9\u00e9"},
        {"&#x1F600;", "\U0001F600"},
        {"first&#10;second&#9;column&#13;&#10;&amp;&lt;end&gt;", "first\nsecond\tcolumn\r\n&<end>"},
        // Written as they are, white space characters are read as spaces.
        {"a\tb\nc", "a b c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        const std::string written = c.written;
        const StatisticsPackage package =
            ReadStatisticsPackage(PackageWith("EVENT" + written, "KEY" + written, written));
        // Fatal checks, because the lines below index the first event and its first parameter. A
        // failure ends the whole test, so the later rows are not run.
        ASSERT_EQ(package.error, "");
        ASSERT_EQ(package.events.size(), 1u);
        EXPECT_EQ(package.events[0].name, std::string("EVENT") + c.read);
        EXPECT_EQ(package.events[0].ParamNames(), std::vector<std::string>{std::string("KEY") + c.read});
        EXPECT_EQ(package.events[0].params[0].value, c.read);
    }
}

TEST(StatisticsPackageTest, ReadsEventsAndParametersInPackageOrder)
{
    const StatisticsPackage package =
        ReadStatisticsPackage(kDeclaration + "<package tracker=\"1.0.0.0\">\n"
                                             "\t<event name=\"FIRST\">\n"
                                             "\t\t<param name=\"OS_BITS\" type=\"numeric\" value=\"64\"/>\n"
                                             "\t\t<param name=\"PRODUCT_NAME\" type=\"text\" value=\"alpha\"/>\n"
                                             "\t\t<param name=\"PRODUCT_NAME\" type=\"text\" value=\"beta\"/>\n"
                                             "\t</event>\n"
                                             "\t<event name=\"SECOND\">\n\t</event>\n"
                                             "</package>\n");
    ASSERT_EQ(package.error, "");
    EXPECT_EQ(package.version, "1.0");
    EXPECT_EQ(package.encoding, "utf-8");
    EXPECT_EQ(package.tracker, "1.0.0.0");
    // The extra parentheses keep the comma inside the braces from splitting the macro's argument.
    EXPECT_EQ(package.EventNames(), (std::vector<std::string>{"FIRST", "SECOND"}));
    const StatisticsEvent& first = package.events[0];
    EXPECT_EQ(first.ParamNames(), (std::vector<std::string>{"OS_BITS", "PRODUCT_NAME", "PRODUCT_NAME"}));
    EXPECT_EQ(first.params[0].type, "numeric");
    EXPECT_EQ(first.params[1].type, "text");
    // The name occurs twice with different values; the first one in the package wins.
    EXPECT_EQ(first.Param("PRODUCT_NAME"), "alpha");
    EXPECT_TRUE(first.HasParam("OS_BITS"));
    EXPECT_FALSE(first.HasParam("ERROR_COUNT"));
    // An absent parameter reads like one with an empty value; HasParam tells the two apart.
    EXPECT_EQ(first.Param("ERROR_COUNT"), "");
    EXPECT_TRUE(package.events[1].params.empty());
}

TEST(StatisticsPackageTest, TextThatIsNoPackageGivesAnErrorAndTheEventsBeforeIt)
{
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> events;
    };
    // An event counts from its start tag on: in CutShort B is kept although the text ends inside
    // its parameter. In UnknownEntity the fault lies in the start tag itself, so no event is kept;
    // `nbsp` comes from HTML and is not one of XML's predefined entities.
    const std::vector<Case> cases = {
        {"Empty", "", {}},
        {"NotXml", "events: FIRST", {}},
        {"OtherElement", "<package><event name=\"A\"/><other/></package>", {"A"}},
        {"ParameterOutsideAnEvent", "<package><param name=\"K\" type=\"text\" value=\"v\"/></package>", {}},
        {"CutShort", "<package><event name=\"A\"></event><event name=\"B\"><param name=\"K\"", {"A", "B"}},
        {"UnknownEntity", "<package><event name=\"A&nbsp;\"/></package>", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StatisticsPackage package = ReadStatisticsPackage(c.text);
        EXPECT_NE(package.error, "");
        EXPECT_EQ(package.EventNames(), c.events);
    }
}

TEST(StatisticsPackageTest, DescriptionLeavesOutTheParametersEveryEventCarries)
{
    // The first three parameters are the common ones, so two of the five are left in the
    // description, in their given order.
    StatisticsEvent event{"PRODUCT_INSTALL_FAILED",
                          {{"BUILD_NAME", "text", "webinstaller"},
                           {"LANGUAGE", "text", "de-DE"},
                           {"BUNDLE_VERSION", "text", "9"},
                           {"PRODUCT_NAME", "text", "alpha"},
                           {"ERROR_COUNT", "text", "2"}}};
    EXPECT_EQ(DescribeEvent(event), "PRODUCT_INSTALL_FAILED PRODUCT_NAME=alpha ERROR_COUNT=2");
}

} // namespace
} // namespace Demo
} // namespace Korvel
