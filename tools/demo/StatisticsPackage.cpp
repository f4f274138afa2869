/*
 * Reads a package with Qt's streaming XML reader in a single forward pass, collecting the
 * document's version, encoding and tracker along with its events. Problems do not throw: they end
 * up as text in the package's error field, next to whatever was read before them. The events can
 * then be searched by parameter name or described in one line.
 */
#include "StatisticsPackage.h"

#include "logic/tracker/StatisticsNames.h"

#include <QByteArray>
#include <QLatin1String>
#include <QXmlStreamReader>

#include <algorithm>

namespace Korvel {
namespace Demo {
namespace {

// A missing attribute gives "", the same as an empty one.
std::string Attribute(const QXmlStreamReader& reader, const char* name)
{
    return reader.attributes().value(QLatin1String(name)).toString().toStdString();
}

} // namespace

// The first parameter of that name wins when there are several.
std::string StatisticsEvent::Param(const std::string& key) const
{
    for (const StatisticsParam& param : params) {
        if (param.name == key) {
            return param.value;
        }
    }
    return {};
}

bool StatisticsEvent::HasParam(const std::string& key) const
{
    return std::any_of(params.begin(), params.end(), [&](const StatisticsParam& param) { return param.name == key; });
}

std::vector<std::string> StatisticsEvent::ParamNames() const
{
    std::vector<std::string> names;
    for (const StatisticsParam& param : params) {
        names.push_back(param.name);
    }
    return names;
}

std::vector<std::string> StatisticsPackage::EventNames() const
{
    std::vector<std::string> names;
    for (const StatisticsEvent& event : events) {
        names.push_back(event.name);
    }
    return names;
}

StatisticsPackage ReadStatisticsPackage(const std::string& text)
{
    StatisticsPackage package;
    QXmlStreamReader reader(QByteArray::fromStdString(text));
    // Stops at the first problem, whether found by the reader or below; events read up to then
    // stay in the package.
    while (!reader.atEnd() && package.error.empty()) {
        reader.readNext();
        if (reader.isStartDocument()) {
            package.version = reader.documentVersion().toString().toStdString();
            package.encoding = reader.documentEncoding().toString().toStdString();
        } else if (reader.isStartElement()) {
            // A param before the first event fails the test for an open event and so falls through
            // to the error branch, as does an unknown element.
            const std::string element = reader.name().toString().toStdString();
            if (element == "package") {
                package.tracker = Attribute(reader, "tracker");
            } else if (element == "event") {
                package.events.push_back({Attribute(reader, "name"), {}});
            } else if (element == "param" && !package.events.empty()) {
                package.events.back().params.push_back(
                    {Attribute(reader, "name"), Attribute(reader, "type"), Attribute(reader, "value")});
            } else {
                package.error = "unexpected element " + element;
            }
        }
    }
    // Malformed XML replaces any message set in the loop. If the loop stopped at an unexpected
    // element the reader itself has no error, so that message stays.
    if (reader.hasError()) {
        package.error = reader.errorString().toStdString();
    }
    return package;
}

// Leaves out parameters listed in kFixed and keeps the others in package order: an event "start"
// with one further parameter A of value 1 gives "start A=1".
std::string DescribeEvent(const StatisticsEvent& event)
{
    const auto& common = StatisticsParameter::kFixed;
    std::string line = event.name;
    for (const StatisticsParam& param : event.params) {
        if (std::find(common.begin(), common.end(), param.name) == common.end()) {
            line += " " + param.name + "=" + param.value;
        }
    }
    return line;
}

} // namespace Demo
} // namespace Korvel
