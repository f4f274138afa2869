#pragma once

#include <boost/filesystem/path.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Korvel {
namespace Util {

// An open property list whose string values are read and written by key.
// Deleting the object closes the plist; values set through it are on disk by then.
class IPlistDictionary {
public:
    virtual ~IPlistDictionary() = default;
    virtual std::string GetString(const std::string& key) const = 0;
    virtual void SetString(const std::string& key, const std::string& value) = 0;
};

// <home>/Library/Preferences; empty when the user has no home (see
// UserFolders.h): no plist of the user is then read or written.
boost::filesystem::path GetPlistDirectory();
// "com.korvel."
const std::string& GetKorvelPlistPrefix();
// The maker's plist of that name, <plist folder>/com.korvel.<name>.plist;
// empty when the user has no plist folder.
boost::filesystem::path GetKorvelPlistPath(const std::string& name);
// ".plist"
const char* GetPlistExtension();

// Opens the plist at the path; a missing file gives a usable empty dictionary.
// An empty path names no file: it reads as empty and every write throws
// std::runtime_error, and nothing is written anywhere.
std::unique_ptr<IPlistDictionary> OpenPlistDictionary(const boost::filesystem::path& path);
// Creates a new, empty plist at the path.
std::unique_ptr<IPlistDictionary> CreatePlistDictionary(const boost::filesystem::path& path);
// Makes the plist at the path hold exactly these strings (a later value of a
// key replaces an earlier one) in one write, as SetString writes; a regular
// file that holds exactly them already is left as it is. Throws
// std::runtime_error when the file cannot be written.
void WritePlistDictionary(const boost::filesystem::path& path,
                          const std::vector<std::pair<std::string, std::string>>& strings);

} // namespace Util
} // namespace Korvel
