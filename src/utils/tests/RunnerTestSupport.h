#pragma once

// Helpers of the process runner, locale writer and product image tests.
// Whole files, the build's folders and signed images come from tests/support.

#include "support/BuildTree.h"
#include "support/Files.h"
#include "support/LogCapture.h"
#include "support/ProductSigning.h"
#include "support/ScopedEnvironment.h"
#include "support/ScratchFolder.h"

#include <boost/filesystem/path.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

namespace Korvel {
namespace Test {

// Whether a captured line holds the text.
bool LogContains(const LogCapture& log, const std::string& text);
// The captured lines that begin with the prefix, in order.
std::vector<std::string> LogLinesStartingWith(const LogCapture& log, const std::string& prefix);

// A shell script with the given body, executable.
void WriteScript(const boost::filesystem::path& path, const std::string& body);
// Arguments written by a script as printf '%s\0' "$@".
std::vector<std::string> ReadArguments(const boost::filesystem::path& path);

// True when no process of that id is left (a zombie counts as gone).
bool ProcessGone(pid_t pid);
// True when the process has ended and waits for this process to collect it.
bool ZombieChildOfThisProcess(pid_t pid);
pid_t ReadPid(const boost::filesystem::path& path);

struct ProgramResult {
    int exitCode = -1;
    std::string output; // standard output and error together
};
// Runs a program directly (no shell) with extra environment values; waits for it.
ProgramResult RunProgram(const boost::filesystem::path& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& environment = {});

// The bundle's program and resources folders.
boost::filesystem::path BundleProgramDir();
boost::filesystem::path BundleScriptsDir();

// Makes a product folder <parent>/<id> whose program <id>/<id> is a shell
// script with the body, plus a data file holding the text.
boost::filesystem::path MakeProductFolder(const boost::filesystem::path& parent, const std::string& id,
                                          const std::string& programBody, const std::string& data);

// One entry of a crafted archive: any path, any type (S_IFREG, S_IFDIR,
// S_IFLNK, S_IFCHR, S_IFIFO, ...), any mode, written as given.
struct ArchiveEntry {
    std::string path;
    mode_t type = S_IFREG;
    mode_t mode = 0644;
    std::string content; // a file's data, a link's target
    // When not empty, the entry is a hard link to this path (type and content unused).
    std::string hardLink;
};
// Writes the entries as a gzip'd tar archive, the format of product images.
void WriteArchive(const boost::filesystem::path& file, const std::vector<ArchiveEntry>& entries);

} // namespace Test
} // namespace Korvel
