#pragma once

// Names shared by the library's sources. Each source that includes this gets
// its own copy (namespace-scope const has internal linkage); none is exported.

#include <string>

namespace Korvel {
namespace Tracking {
namespace Settings {

// An id equal to this is never linked.
const std::string DEFAULT_VALUE_WEB_USER_ID = "UNDEFINED";
// The plist key that holds an id.
const std::string KEY_TRACKING_WEB_USER_ID = "SELVID";

} // namespace Settings
} // namespace Tracking
} // namespace Korvel
