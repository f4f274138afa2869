#pragma once

// The names of the parameters that every statistics event carries, as the
// tracker writes them; readers of its packages (the demo service, the tests)
// take them from here too.

#include <array>

namespace Korvel {
namespace StatisticsParameter {

inline constexpr const char* kBuildName = "BUILD_NAME";
inline constexpr const char* kBundleId = "BUNDLE_ID";
inline constexpr const char* kModuleName = "MODULE_NAME";
inline constexpr const char* kVersion = "VERSION";
inline constexpr const char* kProductVersion = "PRODUCT_VERSION";
inline constexpr const char* kDateTime = "DATE_TIME";
inline constexpr const char* kHuid = "HUID";
inline constexpr const char* kSelvid = "SELVID";
inline constexpr const char* kLanguage = "LANGUAGE";
inline constexpr const char* kOsBits = "OS_BITS";
inline constexpr const char* kOsEdition = "OS_EDITION";
inline constexpr const char* kOsName = "OS_NAME";
inline constexpr const char* kOsVersion = "OS_VERSION";
inline constexpr const char* kSid = "SID";
inline constexpr const char* kUniqueId = "UNIQUE_ID";
inline constexpr const char* kPreviousEvent = "PREVIOUS_EVENT";
inline constexpr const char* kPreviousUniqueId = "PREVIOUS_UNIQUE_ID";
inline constexpr const char* kBundleName = "BUNDLE_NAME";
inline constexpr const char* kBundleVersion = "BUNDLE_VERSION";

// Every event starts with these, in this order; the event's own follow.
inline constexpr std::array<const char*, 19> kFixed = {
    kBuildName, kBundleId, kModuleName, kVersion,   kProductVersion, kDateTime,         kHuid,
    kSelvid,    kLanguage, kOsBits,     kOsEdition, kOsName,         kOsVersion,        kSid,
    kUniqueId,  kPreviousEvent, kPreviousUniqueId, kBundleName, kBundleVersion};

} // namespace StatisticsParameter
} // namespace Korvel
