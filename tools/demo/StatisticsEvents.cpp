/*
 * Extracts events from package text by scanning for tags, without an XML parser. The scan cuts out
 * one tag after another, opens an event for an event tag and adds parameters to the event opened
 * last, so the order of tags alone decides where a parameter belongs. Attribute values are cut at
 * their quotes first and decoded afterwards. The resulting events can be queried by name or turned
 * into a one-line description.
 */
#include "StatisticsEvents.h"

#include <algorithm>
#include <array>

namespace Korvel {
namespace Demo {
namespace {

// Parameters that every event carries; a description leaves them out.
constexpr std::array<const char*, 19> kCommonParams = {
    "BUILD_NAME", "BUNDLE_ID", "MODULE_NAME", "VERSION",    "PRODUCT_VERSION", "DATE_TIME",      "HUID",
    "SELVID",     "LANGUAGE",  "OS_BITS",     "OS_EDITION", "OS_NAME",         "OS_VERSION",     "SID",
    "UNIQUE_ID",  "PREVIOUS_EVENT", "PREVIOUS_UNIQUE_ID", "BUNDLE_NAME", "BUNDLE_VERSION"};

// Decodes in one pass from left to right and does not look at its own output again, so "&amp;lt;"
// becomes "&lt;" and not "<".
std::string DecodeEntities(const std::string& text)
{
    static const std::array<std::pair<const char*, char>, 5> entities = {
        {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}}};
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        bool decoded = false;
        if (text[i] == '&') {
            for (const auto& [entity, character] : entities) {
                const std::string name(entity);
                if (text.compare(i, name.size(), name) == 0) {
                    out.push_back(character);
                    i += name.size();
                    decoded = true;
                    break;
                }
            }
        }
        // An ampersand that starts none of the five entities is copied as it stands, so "&#10;"
        // stays unchanged.
        if (!decoded) {
            out.push_back(text[i++]);
        }
    }
    return out;
}

// The value of attribute `name` inside the tag text, "" when absent.
std::string Attribute(const std::string& tag, const std::string& name)
{
    // The leading space makes the whole attribute name match: looking for "name" does not hit
    // "nickname".
    const std::string key = " " + name + "=\"";
    const std::size_t start = tag.find(key);
    if (start == std::string::npos) {
        return {};
    }
    const std::size_t valueStart = start + key.size();
    const std::size_t end = tag.find('"', valueStart);
    if (end == std::string::npos) {
        return {};
    }
    return DecodeEntities(tag.substr(valueStart, end - valueStart));
}

} // namespace

// A parameter with an empty value gives the same result as a missing one; HasParam tells them
// apart.
std::string StatisticsEvent::Param(const std::string& key) const
{
    for (const auto& [name, value] : params) {
        if (name == key) {
            return value;
        }
    }
    return {};
}

bool StatisticsEvent::HasParam(const std::string& key) const
{
    return std::any_of(params.begin(), params.end(), [&](const auto& param) { return param.first == key; });
}

std::vector<StatisticsEvent> ParseStatisticsPackage(const std::string& package)
{
    std::vector<StatisticsEvent> events;
    if (package.find("<package") == std::string::npos) {
        return events;
    }
    // Attribute values carry no raw '<' or '>' (both are escaped), so a tag
    // ends at the next '>'.
    std::size_t position = 0;
    while ((position = package.find('<', position)) != std::string::npos) {
        const std::size_t end = package.find('>', position);
        // An unfinished tag at the end of the text stops the scan, and the events found so far are
        // returned.
        if (end == std::string::npos) {
            break;
        }
        const std::string tag = package.substr(position, end - position + 1);
        position = end + 1;
        // The space after the name keeps out closing tags and longer names such as "<events".
        if (tag.rfind("<event ", 0) == 0) {
            // Parameters that follow go to this event, as it is now the last; one that comes
            // before the first event is dropped.
            events.push_back(StatisticsEvent{Attribute(tag, "name"), {}});
        } else if (tag.rfind("<param ", 0) == 0 && !events.empty()) {
            events.back().params.emplace_back(Attribute(tag, "name"), Attribute(tag, "value"));
        }
    }
    return events;
}

std::string DescribeEvent(const StatisticsEvent& event)
{
    std::string line = event.name;
    for (const auto& [name, value] : event.params) {
        const bool common = std::any_of(kCommonParams.begin(), kCommonParams.end(),
                                        [&](const char* common) { return name == common; });
        if (!common) {
            line += " " + name + "=" + value;
        }
    }
    return line;
}

} // namespace Demo
} // namespace Korvel
