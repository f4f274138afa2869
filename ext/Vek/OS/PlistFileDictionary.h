#pragma once

#include "Vek/OS/PlistDictionary.h"

#include <memory>

namespace Korvel {
namespace Util {

// A plist file on disk seen as a dictionary of strings.
//
// Every SetString is written through at once: the file is read again, the one
// key is changed, and the whole dictionary is written as XML to a temporary
// file in the same folder that then replaces the plist by rename. So values
// are on disk as soon as SetString returns, a crash never leaves half a plist,
// and keys (of any type) that others stored meanwhile are kept.
//
// A file that exists but holds no plist dictionary reads as empty and is left
// alone until a SetString replaces it; a file that cannot be read at all is
// never replaced (SetString throws std::runtime_error), so a user's file is
// not lost to a passing permission problem.
class PlistFileDictionary : public IPlistDictionary {
public:
    enum class Mode {
        Open,
        Create
    };

    PlistFileDictionary(boost::filesystem::path path, Mode mode);
    ~PlistFileDictionary() override;
    PlistFileDictionary(const PlistFileDictionary&) = delete;
    PlistFileDictionary& operator=(const PlistFileDictionary&) = delete;

    std::string GetString(const std::string& key) const override;
    // Throws std::runtime_error when the file cannot be written.
    void SetString(const std::string& key, const std::string& value) override;

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace Util
} // namespace Korvel
