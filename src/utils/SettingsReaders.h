#pragma once

// Typed reads of Settings. Every key holds one type (see Settings::ID); each
// reader's name says what it gives for an unset key and for a value of
// another type than the one asked for:
//
//   StrictSetting<T>(id)                unset: T();         another type: throws std::bad_any_cast
//   StrictSettingOr<T>(id, whenUnset)   unset: whenUnset;   another type: throws std::bad_any_cast
//   LenientSettingOr<T>(id, otherwise)  unset or another type: otherwise
//
// Strict is the rule. Lenient is for the few readers that must go on whatever
// the store holds (a switch that only a stored true turns on, a log line, the
// program's start and end outside every handler).
//
// T is always named at the call: a fallback such as "" must not choose it.

#include "utils/Settings.h"

#include <any>
#include <type_traits>

namespace Korvel {

template <typename T>
T StrictSettingOr(Settings::ID id, const std::common_type_t<T>& whenUnset)
{
    const std::any value = Settings::Get(id);
    return value.has_value() ? std::any_cast<T>(value) : whenUnset;
}

template <typename T>
T StrictSetting(Settings::ID id)
{
    return StrictSettingOr<T>(id, T());
}

template <typename T>
T LenientSettingOr(Settings::ID id, const std::common_type_t<T>& otherwise)
{
    const std::any value = Settings::Get(id);
    const T* typed = std::any_cast<T>(&value);
    return typed != nullptr ? *typed : otherwise;
}

} // namespace Korvel
