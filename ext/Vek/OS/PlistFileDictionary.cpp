/*
 * Reads and writes plist files through libplist, with a parsed copy in memory that answers
 * GetString. SetString loads the file afresh, changes one key, replaces the file by rename and
 * only then adopts the result as its copy. WritePlistDictionary works without the class: it builds
 * a whole dictionary and skips the write when the file already has the same bytes. Failed writes
 * are thrown, except in the Create constructor, which leaves the report to the first SetString.
 */
#include "Vek/OS/PlistFileDictionary.h"

#include "Vek/OS/UniqueFd.h"

#include <boost/filesystem/operations.hpp>

#include <plist/plist.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace Korvel {
namespace Util {

namespace {

namespace fs = boost::filesystem;

struct PlistDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

struct XmlDeleter {
    void operator()(char* xml) const { plist_to_xml_free(xml); }
};

std::runtime_error SystemError(const std::string& what, const fs::path& path, int error)
{
    return std::runtime_error(what + " " + path.string() + ": " + std::strerror(error));
}

// SetString decides by this state whether to merge, start empty or refuse. The Open constructor
// takes over only a Dictionary and shows the other states as empty.
enum class FileState {
    Missing,    // no file: an empty dictionary
    Dictionary, // a plist whose root is a dictionary
    NotPlist,   // readable, but no plist dictionary: may be replaced
    Unreadable, // exists, but cannot be read: never replaced
};

struct LoadedFile {
    FileState state = FileState::Missing;
    // Set only in the Dictionary state, null in the others.
    PlistPtr dictionary;
};

LoadedFile Load(const fs::path& path)
{
    LoadedFile result;
    // An empty path reads like a missing file; WriteAtomically is what refuses to write to it.
    if (path.empty()) {
        return result;
    }
    boost::system::error_code error;
    const fs::file_status status = fs::status(path, error);
    // Comes before the error test because Boost can set the error code for a missing file as well.
    if (status.type() == fs::file_not_found) {
        return result;
    }
    // Folders, FIFOs and devices stop here, before the open below, which could block on a FIFO.
    if (error || status.type() != fs::regular_file) {
        result.state = FileState::Unreadable;
        return result;
    }

    std::ifstream in(path.string(), std::ios::binary);
    std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // libplist takes a 32-bit length, so a larger file would be cut short by the cast below.
    if (!in.is_open() || in.bad() || data.size() > std::numeric_limits<uint32_t>::max()) {
        result.state = FileState::Unreadable;
        return result;
    }

    // Stays null for an empty file or failed parsing, which then counts as NotPlist and may be
    // replaced.
    plist_t root = nullptr;
    if (!data.empty()) {
        plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &root);
    }
    // Owned before its type is checked, so a root that is an array, say, is freed too.
    PlistPtr owned(root);
    if (owned && plist_get_node_type(owned.get()) == PLIST_DICT) {
        result.state = FileState::Dictionary;
        result.dictionary = std::move(owned);
    } else {
        result.state = FileState::NotPlist;
    }
    return result;
}

void WriteAll(int fd, const char* data, size_t size, const fs::path& path)
{
    while (size > 0) {
        // write may take only part of the data: if 10 of 30 bytes went out, the next round sends
        // the other 20. EINTR means that nothing was written yet, so the same bytes are tried
        // again.
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw SystemError("Cannot write", path, errno);
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
}

std::string XmlOf(plist_t dictionary, const fs::path& path)
{
    char* rawXml = nullptr;
    uint32_t length = 0;
    plist_to_xml(dictionary, &rawXml, &length);
    // The buffer belongs to libplist and goes back through its own free function, even if making
    // the string copy throws.
    std::unique_ptr<char, XmlDeleter> xml(rawXml);
    if (!xml) {
        throw std::runtime_error("Cannot serialize plist " + path.string());
    }
    return std::string(xml.get(), length);
}

// Writes the XML plist next to the target and renames it into place, so
// readers see either the old or the new file, never a part.
void WriteAtomically(const fs::path& path, const std::string& xml)
{
    // Without this test an empty path would fall back to "." below and leave a file in the current
    // directory.
    if (path.empty()) {
        throw std::runtime_error("No plist file to write: the user has no home folder (HOME unset or not absolute)");
    }
    // A bare file name has no parent path, yet the folder is needed for the temporary file and the
    // final sync. Both names must share a folder because rename cannot cross file systems.
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    boost::system::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        throw std::runtime_error("Cannot create folder " + folder.string() + ": " + error.message());
    }

    // A hidden name, so that nobody listing the folder for plists picks it up.
    std::string tempName = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    // mkostemp replaces the X's inside tempName itself, so the later steps see the real name.
    UniqueFd fd(::mkostemp(tempName.data(), O_CLOEXEC));
    if (fd.get() < 0) {
        throw SystemError("Cannot create temporary file for", path, errno);
    }
    bool renamed = false;
    // Removes the temporary file when a later step throws. It holds a reference to the flag, so it
    // sees the value at the end of the function, not the one at its creation.
    struct TempRemover {
        const std::string& name;
        const bool& renamed;
        ~TempRemover()
        {
            if (!renamed) {
                ::unlink(name.c_str());
            }
        }
    } remover{tempName, renamed};

    struct stat old {};
    // mkostemp makes the file 0600, and a new plist keeps that. For an existing one its permission
    // bits are requested on the replacement, since rename does not carry them over.
    if (::stat(path.c_str(), &old) == 0) {
        ::fchmod(fd.get(), old.st_mode & 07777);
    }

    WriteAll(fd.get(), xml.data(), xml.size(), path);
    // Synced before the rename, so that after a crash the plist's name does not lead to data that
    // never reached the disk. Closing is checked because it can report a late write error.
    if (::fsync(fd.get()) != 0 || !fd.close()) {
        throw SystemError("Cannot write", path, errno);
    }
    if (::rename(tempName.c_str(), path.c_str()) != 0) {
        throw SystemError("Cannot replace", path, errno);
    }
    renamed = true;

    // Make the rename itself durable; a failure here leaves a complete file.
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) {
        ::fsync(dir.get());
    }
}

// True when the path names a regular file whose bytes are exactly `text`.
bool RegularFileHolds(const fs::path& path, const std::string& text)
{
    boost::system::error_code error;
    // The link itself is examined, not its target, so a symbolic link never counts as equal.
    // Comparing sizes first saves reading a file that must differ.
    if (fs::symlink_status(path, error).type() != fs::regular_file || error ||
        fs::file_size(path, error) != text.size() || error) {
        return false;
    }
    std::ifstream in(path.string(), std::ios::binary);
    std::string data(text.size(), '\0');
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    // The count also catches a file that shrank after its size was taken.
    return in && in.gcount() == static_cast<std::streamsize>(text.size()) && data == text;
}

} // namespace

void WritePlistDictionary(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& strings)
{
    PlistPtr dictionary(plist_new_dict());
    if (!dictionary) {
        throw std::bad_alloc();
    }
    for (const auto& [key, value] : strings) {
        // The dictionary takes ownership of the new string node and frees the one it replaces when
        // a key comes twice.
        plist_dict_set_item(dictionary.get(), key.c_str(), plist_new_string(value.c_str()));
    }
    // The comparison is by bytes, so a binary plist with the same strings is still rewritten as
    // XML.
    const std::string xml = XmlOf(dictionary.get(), path);
    // Nothing to write, nothing to make durable: a write costs two fsyncs.
    if (RegularFileHolds(path, xml)) {
        return;
    }
    WriteAtomically(path, xml);
}

class PlistFileDictionary::Impl {
public:
    fs::path path;
    PlistPtr dictionary{plist_new_dict()};
    // Set while the file on disk is not (yet) ours to merge with: a created
    // plist whose first write failed must not take up the old file's keys.
    bool replaceOnWrite = false;
};

PlistFileDictionary::PlistFileDictionary(fs::path path, Mode mode) : m_impl(std::make_unique<Impl>())
{
    m_impl->path = std::move(path);
    if (mode == Mode::Create) {
        try {
            WriteAtomically(m_impl->path, XmlOf(m_impl->dictionary.get(), m_impl->path));
        } catch (const std::exception&) {
            // Reported by the first SetString, which tries again.
            m_impl->replaceOnWrite = true;
        }
        return;
    }

    LoadedFile loaded = Load(m_impl->path);
    if (loaded.state == FileState::Dictionary) {
        m_impl->dictionary = std::move(loaded.dictionary);
    }
}

PlistFileDictionary::~PlistFileDictionary() = default;

// Reads the copy in memory, so changes by others show up only after this object's next successful
// SetString. A missing key, a value of another type and an empty string all give an empty result.
std::string PlistFileDictionary::GetString(const std::string& key) const
{
    plist_t node = plist_dict_get_item(m_impl->dictionary.get(), key.c_str());
    if (!node || plist_get_node_type(node) != PLIST_STRING) {
        return {};
    }
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    return text ? std::string(text, static_cast<size_t>(length)) : std::string();
}

void PlistFileDictionary::SetString(const std::string& key, const std::string& value)
{
    PlistPtr merged;
    if (m_impl->replaceOnWrite) {
        merged.reset(plist_new_dict());
    } else {
        // Loaded again so that keys stored by others since the last read survive this write.
        LoadedFile current = Load(m_impl->path);
        switch (current.state) {
        case FileState::Dictionary:
            merged = std::move(current.dictionary);
            break;
        case FileState::Missing:
        case FileState::NotPlist:
            merged.reset(plist_new_dict());
            break;
        case FileState::Unreadable:
            throw std::runtime_error("Cannot read plist " + m_impl->path.string() + "; left unchanged");
        }
    }
    if (!merged) {
        throw std::bad_alloc();
    }

    plist_dict_set_item(merged.get(), key.c_str(), plist_new_string(value.c_str()));
    // The write comes before the two assignments: if it throws, GetString still gives the earlier
    // values, and replaceOnWrite stays set for the next try.
    WriteAtomically(m_impl->path, XmlOf(merged.get(), m_impl->path));
    m_impl->dictionary = std::move(merged);
    m_impl->replaceOnWrite = false;
}

} // namespace Util
} // namespace Korvel
