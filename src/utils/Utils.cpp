/*
 * Holds the string helpers, name and URL rules and the life of the per-run temporary folder.
 * GetTempDir makes a randomly numbered folder on its first call and locks it; CreateTempPath draws
 * names from the same number sequence. CleanupTempDir walks the system's temporary folder and
 * removes this run's folder together with those whose lock it can take. The remembered path
 * outlives that cleanup and GetTempDir does not make the folder again, so cleanup belongs after
 * the last use of the folder.
 */
#include "utils/Utils.h"

#include "Vek/OS/UniqueFd.h"
#include "Vek/String/StringConversion.h"
#include "utils/TempFolderMarker.h"
#include "utils/TreeRemover.h"

#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/operations.hpp>
#include <glog/logging.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace Korvel {
namespace Util {

namespace fs = boost::filesystem;

namespace {

// Built at program start in this order; every draw advances the one sequence.
std::random_device g_rd("/dev/urandom");
std::mt19937 g_gen(g_rd());
// Both bounds are inclusive; starting at 0 keeps a minus sign out of the names.
std::uniform_int_distribution<int> g_range(0, 2147483647);
// Held while the run folder is made and while cleanup removes it, so the path and the marker
// change under one lock.
std::mutex g_tempPathGuard;
// The lock on this run's folder, held until the folder is cleaned up or the
// process ends. Guarded by g_tempPathGuard.
TempFolderMarker g_tempFolderMarker;

const char kTempFolderPrefix[] = "KorvelWebInstaller-";
// Without the terminating NUL: 19 characters, not 20.
const std::string::size_type kTempFolderPrefixLength = sizeof(kTempFolderPrefix) - 1;

bool IsCSpace(char c)
{
    // isspace is undefined for a negative char. Bytes from 128 up are parts of UTF-8 sequences and
    // never count as space, whatever the C locale says: the second byte of "à" (C3 A0) would be a
    // space in Latin-1.
    const unsigned char byte = static_cast<unsigned char>(c);
    return byte < 128 && std::isspace(byte) != 0;
}

// Makes a fresh, private per-run folder; a name that is taken is never adopted.
fs::path MakeRunFolder()
{
    const fs::path base = fs::temp_directory_path();
    for (;;) {
        const fs::path candidate = base / (kTempFolderPrefix + std::to_string(g_range(g_gen)));
        // mkdir tests and creates in one step, so two runs that draw the same number cannot both
        // get the folder. A taken name draws the next number; any other error would repeat for
        // each name, so it is thrown.
        if (::mkdir(candidate.c_str(), 0700) != 0) {
            const int error = errno;
            if (error == EEXIST) {
                continue;
            }
            throw fs::filesystem_error("Cannot create the temporary folder", candidate,
                                       boost::system::error_code(error, boost::system::system_category()));
        }
        try {
            if (g_tempFolderMarker.CreateAndLock(candidate)) {
                return candidate;
            }
        } catch (...) {
            // The caller never learns this path when the marker throws, so the folder is removed
            // here before the error goes on.
            RemoveTreeAt(AT_FDCWD, candidate.string());
            throw;
        }
        // Another run's cleanup took the folder between our mkdir and our lock.
    }
}

// The prefixed entry `name` of the temporary folder, opened when it is a
// folder of this user; a link is never followed and a folder of another user
// never touched.
UniqueFd OpenOwnFolder(int baseFd, const std::string& name)
{
    struct stat entry {};
    if (::fstatat(baseFd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(entry.st_mode) ||
        entry.st_uid != ::geteuid()) {
        return {};
    }
    // O_NOFOLLOW makes this fail when the name has become a link since the check above; another
    // folder put in its place would still open, which the device and inode comparison catches.
    UniqueFd folder(::openat(baseFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened {};
    // What was opened must still be what was checked.
    if (!folder || ::fstat(folder.get(), &opened) != 0 || opened.st_dev != entry.st_dev ||
        opened.st_ino != entry.st_ino || opened.st_uid != ::geteuid()) {
        return {};
    }
    return folder;
}

// Empties the folder through its descriptor, then removes its now empty entry.
void RemoveRunFolder(int baseFd, const std::string& name, int folderFd)
{
    // When something inside could not be removed, the entry stays for a later cleanup to try
    // again.
    if (RemoveFolderContents(folderFd)) {
        ::unlinkat(baseFd, name.c_str(), AT_REMOVEDIR);
    }
}

void RemoveIfStale(int baseFd, const std::string& name)
{
    const UniqueFd folder = OpenOwnFolder(baseFd, name);
    if (!folder) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(g_tempPathGuard);
        // This run's own folder is emptied while its lock is still held; releasing first would let
        // another run's cleanup work on it at the same time.
        if (g_tempFolderMarker.Owns(folder.get())) {
            RemoveRunFolder(baseFd, name, folder.get());
            g_tempFolderMarker.Release();
            return;
        }
    }
    TempFolderMarker marker;
    // Any result but Locked leaves the folder alone, as its run may still be going.
    if (marker.TryLock(folder.get()) == TempFolderMarker::Probe::Locked) {
        // Removed while we hold the lock, so a run creating it now cannot adopt it.
        RemoveRunFolder(baseFd, name, folder.get());
    }
}

// A link of this user with the prefix is no run's folder: only the link goes.
void RemoveOwnLinkToFolder(int baseFd, const std::string& name)
{
    // link describes the entry itself, target what it leads to. A dangling link, or one to a file,
    // stays.
    struct stat link {};
    struct stat target {};
    if (::fstatat(baseFd, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode) &&
        link.st_uid == ::geteuid() && ::fstatat(baseFd, name.c_str(), &target, 0) == 0 && S_ISDIR(target.st_mode)) {
        ::unlinkat(baseFd, name.c_str(), 0);
    }
}

} // namespace

std::string GetSelvidTag()
{
    return "_W";
}

std::string GetStagingTag()
{
    return "_STG";
}

// The first occurrence of the tag counts: "App_W123_x" with "_W" finds it at 3, starts at 5, meets
// the next "_" at 8 and gives "123". An empty tag takes the text before the first "_", here "App".
std::string GetTaggedValue(const std::string& name, const std::string& tag)
{
    std::string::size_type start = 0;
    if (!tag.empty()) {
        const std::string::size_type found = name.find(tag);
        if (found == std::string::npos) {
            return std::string();
        }
        start = found + tag.size();
    }
    // A value that runs to the end of the name is not taken.
    const std::string::size_type end = name.find('_', start);
    if (end == std::string::npos) {
        return std::string();
    }
    return name.substr(start, end - start);
}

std::string GetTaggedValueFromFilename(const std::string& tag)
{
    return GetTaggedValue(GetDistribName(), tag);
}

// Adds the parameter and also fills the first "-key-" placeholder: "/get/-id-?a=1" with "id" and
// "7" gives "/get/7?a=1&id=7". Key and value go in as they are, without percent-encoding.
std::string AddUrlQueryParameter(const std::string& url, const std::string& key, const std::string& value)
{
    const char* separator = url.find('?') == std::string::npos ? "?" : "&";
    std::string result = url + separator + key + "=" + value;
    const std::string placeholder = "-" + key + "-";
    const std::string::size_type at = result.find(placeholder);
    if (at != std::string::npos) {
        result.replace(at, placeholder.size(), value);
    }
    return result;
}

std::string AppendStagingValue(const std::string& url, const std::string& value)
{
    if (value.empty()) {
        return url;
    }
    // Compiled once. It matches inside longer words too: "/releases/a" with "x" becomes
    // "/staging/xs/a".
    static const std::regex release("release");
    return std::regex_replace(url, release, "staging/" + value);
}

const fs::path& GetTempDir()
{
    std::lock_guard<std::mutex> lock(g_tempPathGuard);
    static fs::path s_tempPath;
    // When MakeRunFolder throws, the path stays empty and the next call tries again.
    if (s_tempPath.empty()) {
        s_tempPath = MakeRunFolder();
    }
    return s_tempPath;
}

fs::path CreateTempPath(const fs::path& dir, const fs::path& extension, const std::string& suffix)
{
    for (;;) {
        fs::path candidate = dir / (std::to_string(g_range(g_gen)) + suffix);
        // This replaces an extension the suffix already has: 42 with "_v1.2" and "zip" gives
        // "42_v1.zip".
        candidate.replace_extension(extension);
        if (!fs::exists(candidate)) {
            return candidate;
        }
    }
}

void CleanupTempDir()
{
    // Runs at shutdown: nothing may leave it.
    try {
        const fs::path base = fs::temp_directory_path();
        const UniqueFd baseFd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        boost::system::error_code ec;
        // A folder that cannot be listed ends the cleanup quietly through ec; a later failure
        // while stepping throws and is logged below.
        fs::directory_iterator it(base, ec);
        if (!baseFd || ec) {
            return;
        }
        // Others may write to the temporary folder: every step below goes
        // through descriptors relative to it and touches only this user's entries.
        for (; it != fs::directory_iterator(); ++it) {
            const std::string name = it->path().filename().string();
            if (name.size() < kTempFolderPrefixLength ||
                name.compare(0, kTempFolderPrefixLength, kTempFolderPrefix) != 0) {
                continue;
            }
            // The two calls divide the work: this one acts on links only, the next on real folders
            // only.
            RemoveOwnLinkToFolder(baseFd.get(), name);
            RemoveIfStale(baseFd.get(), name);
        }
    } catch (const std::exception& e) {
        LOG(WARNING) << "Temporary folder cleanup stopped: " << e.what();
    } catch (...) {
        LOG(WARNING) << "Temporary folder cleanup stopped";
    }
}

// Empty pieces are dropped: "a,,b," gives "a" and "b".
std::vector<std::string> Split(const std::string& text, char delimiter)
{
    std::vector<std::string> pieces;
    std::string::size_type start = 0;
    // After a trailing delimiter start equals the size; that last round adds nothing and moves
    // start past the end, which stops the loop.
    while (start <= text.size()) {
        std::string::size_type end = text.find(delimiter, start);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (end > start) {
            pieces.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return pieces;
}

std::string ReplaceAll(const std::string& text, const std::string& from, const std::string& to)
{
    // An empty `from` would match at every position without end. An empty `to` also returns the
    // text unchanged, so this cannot delete text.
    if (text.empty() || from.empty() || to.empty()) {
        return text;
    }
    std::string result = text;
    std::string::size_type at = 0;
    while ((at = result.find(from, at)) != std::string::npos) {
        result.replace(at, from.size(), to);
        // Continues behind the inserted text, so replacing "a" with "aa" ends.
        at += to.size();
    }
    return result;
}

// Changes the first dash only: "zh-Hans-CN" becomes "zh_Hans-CN".
std::string FixLocaleName(const std::string& locale)
{
    std::string fixed = locale;
    const std::string::size_type dash = fixed.find('-');
    if (dash != std::string::npos) {
        fixed[dash] = '_';
    }
    return fixed;
}

std::wstring ToWide(const std::string& text)
{
    return Core::WstringFromUtf8(text);
}

std::string ToMultiByte(const std::wstring& text)
{
    return Core::Utf8FromWstring(text);
}

void Trim(std::string& text)
{
    std::string::size_type begin = 0;
    while (begin < text.size() && IsCSpace(text[begin])) {
        ++begin;
    }
    text.erase(0, begin);
    // Taken after the front is erased; a text of spaces only is already empty here.
    std::string::size_type end = text.size();
    while (end > 0 && IsCSpace(text[end - 1])) {
        --end;
    }
    text.erase(end);
}

// The result points into the caller's characters, so it is valid only as long as they are.
std::string_view Trim(std::string_view text)
{
    std::string_view::size_type begin = 0;
    while (begin < text.size() && IsCSpace(text[begin])) {
        ++begin;
    }
    std::string_view::size_type end = text.size();
    while (end > begin && IsCSpace(text[end - 1])) {
        --end;
    }
    return text.substr(begin, end - begin);
}

std::string ToLower(const std::string& text)
{
    std::string result = text;
    for (char& c : result) {
        // Works byte by byte in the current C locale, so the length stays the same. The cast keeps
        // negative chars, for which tolower is undefined, out of the call.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return result;
}

std::string ToUpper(const std::string& text)
{
    std::string result = text;
    for (char& c : result) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return result;
}

// An empty prefix matches every text.
bool StartsWith(const std::string& text, const std::string& prefix)
{
    return prefix.size() <= text.size() && text.compare(0, prefix.size(), prefix) == 0;
}

std::string EnvironmentValue(const char* name)
{
    const char* value = std::getenv(name);
    // A variable that is set but empty looks the same as one that is not set.
    return value ? value : "";
}

// With the prefix "%", an escaped "/" (0x2F) becomes "%2F". The result can be decoded without
// doubt only if `escaped` also covers the prefix's own character.
std::string EscapeBytes(const std::string& text, bool (*escaped)(unsigned char byte), const char* prefix)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        // Unsigned, so that the shift below gives an index from 0 to 15 for bytes above 127 too.
        const auto byte = static_cast<unsigned char>(c);
        if (escaped(byte)) {
            result += prefix;
            result += digits[byte >> 4];
            result += digits[byte & 0x0f];
        } else {
            result += c;
        }
    }
    return result;
}

} // namespace Util
} // namespace Korvel
