#pragma once

#include <boost/filesystem/path.hpp>

#include <memory>
#include <string>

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

// $HOME/Library/Preferences
boost::filesystem::path GetPlistDirectory();
// "com.korvel."
const std::string& GetKorvelPlistPrefix();
// ".plist"
const char* GetPlistExtension();

// Opens the plist at the path; a missing file gives a usable empty dictionary.
std::unique_ptr<IPlistDictionary> OpenPlistDictionary(const boost::filesystem::path& path);
// Creates a new, empty plist at the path.
std::unique_ptr<IPlistDictionary> CreatePlistDictionary(const boost::filesystem::path& path);

} // namespace Util
} // namespace Korvel
