#pragma once

#include "utils/ILockableSync.h"

#include <boost/filesystem/path.hpp>
#include <boost/property_tree/ptree_fwd.hpp>

#include <cstdint>
#include <iosfwd>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace Korvel {
namespace Util {

// ---- Tags of the distribution name, URLs, temporary folders, strings ----

// "_W"
std::string GetSelvidTag();
// "_STG"
std::string GetStagingTag();
// The text between the tag and the next "_" in the distribution name.
std::string GetTaggedValueFromFilename(const std::string& tag);
// The same rule applied to a given name: "" without the tag or without a later "_".
std::string GetTaggedValue(const std::string& name, const std::string& tag);

std::string AddUrlQueryParameter(const std::string& url, const std::string& key, const std::string& value);
// Every "release" in the URL becomes "staging/" + value; an empty value changes nothing.
std::string AppendStagingValue(const std::string& url, const std::string& value);

// The per-run temporary folder "KorvelWebInstaller-<n>", made on the first call.
const boost::filesystem::path& GetTempDir();
// A path in dir, named by a random number and the suffix, with the extension; not created.
boost::filesystem::path CreateTempPath(const boost::filesystem::path& dir, const boost::filesystem::path& extension,
                                       const std::string& suffix);
// Removes the per-run folders of this and earlier runs, except those of
// installers that are still running.
void CleanupTempDir();

std::vector<std::string> Split(const std::string& text, char delimiter);
std::string ReplaceAll(const std::string& text, const std::string& from, const std::string& to);
// "en-US" -> "en_US"
std::string FixLocaleName(const std::string& locale);
std::wstring ToWide(const std::string& text);
std::string ToMultiByte(const std::wstring& text);
void Trim(std::string& text);
std::string_view Trim(std::string_view text);
std::string ToLower(const std::string& text);
std::string ToUpper(const std::string& text);
bool StartsWith(const std::string& text, const std::string& prefix);
// The value of an environment variable; "" when it is not set.
std::string EnvironmentValue(const char* name);
// The text with every byte for which `escaped` is true written as `prefix`
// and two upper-case hex digits; every other byte stays as it is.
std::string EscapeBytes(const std::string& text, bool (*escaped)(unsigned char byte), const char* prefix);

// ---- INI ----

// Reads INI text into a tree; a section name may repeat, and a UTF-8 byte
// order mark at the start of what is read is skipped. Throws
// boost::property_tree::ini_parser_error and leaves the tree unchanged on error.
void ReadIni(std::istream& stream, boost::property_tree::ptree& tree);

// ---- Product locale ----

// Writes the locale into the product's plist (UserFile::ProductPlist:
// <home>/Library/Preferences/<bundleId>.plist, the home from HOME, USERPROFILE
// or HOMEDRIVE+HOMEPATH) with `defaults`; false without a home.
bool SetLocale(const std::string& locale, const std::string& bundleId);

// ---- Names from outside that become paths ----

// True for a text that names exactly one entry inside a folder: not empty,
// no "/", no NUL, and neither "." nor "..". Product ids, start item ids and
// file names from the configuration or the network pass this before they are
// joined to a folder.
bool IsSafePathComponent(const std::string& name);

// ---- Installation folders ----

// The local applications folder that products are installed into: /opt, or
// the KORVEL_INSTALL_ROOT environment variable (an absolute path, for tests
// and demos) when the installation runs as root directly. That is the
// installation script's rule: the process runs as root (real and effective
// user id 0) and was not started through pkexec (no PKEXEC_UID), so the
// launcher runs the script with these same ids and this environment; a
// normal user's installation goes through pkexec, where the variable never
// counts.
boost::filesystem::path GetApplicationsFolder();
// The same for a process with these user ids (lets tests take a normal
// user's part).
boost::filesystem::path GetApplicationsFolder(uid_t realUserId, uid_t effectiveUserId);
// The folder of a product's configuration files, in this installer's folder
// of the user's configuration home: <config home>/korvel/products/<id>; empty
// when the id is not a safe path component or no home is known.
boost::filesystem::path GetProductConfigFolder(const std::string& productId);
// Appends the text to the file of that name in the product's configuration
// folder, making the folders (0700) and the file (0600) when missing. Never
// follows a symbolic link below the configuration home, never writes into
// what another user owns. False, logged, when it cannot.
bool AppendToProductConfigFile(const std::string& productId, const std::string& fileName, const std::string& text);

// ---- Platform facts ----

struct PreferredBrowserInfo {
    std::string name;
    std::string tag;
};

using VolumesInfo = std::list<std::map<std::string, std::string>>;

extern const std::map<std::string, std::string> g_browsers;

std::string SystemName();
std::string SystemVersion(const std::string& separator);
std::string OSName();
std::string OSBits();
std::string OSEdition();
std::string OSVersion();
bool isRunningOnRosetta();
std::string GetExecutablePath();
boost::filesystem::path GetResourcesPath();
std::string ReadEula(const std::string& locale);
std::unique_ptr<ILockableSync> CreateMutexInstance(const char* name);
std::uint64_t GetDiscSpaceAvailableBytes(const boost::filesystem::path& path);
std::string LaunchCommandWithStdout(const std::string& commandLine);
VolumesInfo GetVolumesInfo();
// Parses `hdiutil info`-shaped text into one map per block.
VolumesInfo ParseVolumesInfo(const std::string& text);
std::string GetDistribName();
PreferredBrowserInfo GetPreferredBrowserInfo();
void OpenFileImpl(const boost::filesystem::path& path);
std::string getWebView2Version();

} // namespace Util
} // namespace Korvel
