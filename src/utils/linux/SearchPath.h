#pragma once

#include <boost/filesystem/path.hpp>

#include <string>

namespace Korvel {
namespace Util {

// The folders of a PATH value without its empty and relative entries (an
// empty entry means the current folder, where anyone who can write there
// could plant a program of any name); "/usr/bin:/bin" when none is left.
std::string AbsoluteSearchPath(const std::string& path);
// The PATH that this process's children get: AbsoluteSearchPath of this
// process's PATH (an unset one counts as empty).
std::string ChildSearchPath();
// The first executable file of that name in the absolute folders of this
// process's PATH; empty when there is none.
boost::filesystem::path FindInAbsoluteSearchPath(const std::string& name);

} // namespace Util
} // namespace Korvel
