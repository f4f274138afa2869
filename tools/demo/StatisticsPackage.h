#pragma once

// Reads the statistics packages that the installer posts, with an XML parser
// (Qt's): one <package tracker=".."> of <event name=".."> elements, each with
// <param name=".." type=".." value=".."/> elements; every entity and
// character reference in them is decoded. The one reader of packages: the
// demo service prints what it received with it, the tests check with it.

#include <string>
#include <vector>

namespace Korvel {
namespace Demo {

struct StatisticsParam {
    std::string name;
    std::string type;
    std::string value;
};

struct StatisticsEvent {
    std::string name;
    // In the order of the package, the fixed parameters first.
    std::vector<StatisticsParam> params;

    // The value of the first parameter of that name, "" when absent.
    std::string Param(const std::string& key) const;
    bool HasParam(const std::string& key) const;
    std::vector<std::string> ParamNames() const;
};

struct StatisticsPackage {
    // What makes the text no package ("" for a well-formed one); the events
    // before the fault are kept.
    std::string error;
    // The XML declaration's version and encoding, and the tracker's version.
    std::string version;
    std::string encoding;
    std::string tracker;
    std::vector<StatisticsEvent> events;

    std::vector<std::string> EventNames() const;
};

StatisticsPackage ReadStatisticsPackage(const std::string& text);

// One line for a person: the event name and the parameters that are not
// common to every event.
std::string DescribeEvent(const StatisticsEvent& event);

} // namespace Demo
} // namespace Korvel
