#pragma once

// Reads the statistics packages that the installer posts: one XML text of
// <event name="..."> elements, each with <param name=".." type=".." value=".."/>
// lines. Used by the demo service to print what it received and by the
// whole-program tests to check it.

#include <string>
#include <utility>
#include <vector>

namespace Korvel {
namespace Demo {

struct StatisticsEvent {
    std::string name;
    // In the order of the package, the fixed parameters first.
    std::vector<std::pair<std::string, std::string>> params;

    // The value of the first parameter of that name, "" when absent.
    std::string Param(const std::string& key) const;
    bool HasParam(const std::string& key) const;
};

// The events of one package in package order. A text that is not a package
// gives no events; entity references in names and values are decoded.
std::vector<StatisticsEvent> ParseStatisticsPackage(const std::string& package);

// One line for a person: the event name and the parameters that are not
// common to every event.
std::string DescribeEvent(const StatisticsEvent& event);

} // namespace Demo
} // namespace Korvel
