/*
 * Finds the loop devices under sys/block, keeps those with a backing file and prints each with its
 * partitions and their mounts. The mount table is read once and keyed by device number, the same
 * "major:minor" text that a device's dev file holds, so the two sources are joined by comparing
 * strings. What cannot be read is left out rather than reported, so a root without these folders
 * gives empty text.
 */
#include "utils/linux/LoopVolumes.h"

#include "utils/linux/WholeFile.h"

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <map>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

namespace Korvel {
namespace Util {
namespace Linux {
namespace {

namespace fs = boost::filesystem;

const char kSeparator[] = "================================================";

struct Mount {
    std::string fileSystem;
    std::string mountPoint;
};

// Mounts by device number ("7:0"), in mount table order.
using MountTable = std::multimap<std::string, Mount>;

// A file's text without the line feed that ends it.
std::optional<std::string> ReadValue(const fs::path& path)
{
    std::optional<std::string> value = ReadWholeFile(path);
    // Only one line feed goes: a file name that itself ends in one keeps it, and RenderLoopVolumes
    // can still see it.
    if (value && !value->empty() && value->back() == '\n') {
        value->pop_back();
    }
    return value;
}

bool IsOctalDigit(char c)
{
    return c >= '0' && c <= '7';
}

// mountinfo: id parent major:minor root mount-point options [optional...] - type source super-options
MountTable ReadMountTable(const fs::path& root)
{
    MountTable mounts;
    const auto text = ReadValue(root / "proc/self/mountinfo");
    if (!text) {
        return mounts;
    }
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
        // Splitting at blanks works because the kernel writes blanks inside a path as octal
        // escapes; decoding has to wait until the fields are apart.
        std::istringstream in(line);
        std::vector<std::string> fields;
        for (std::string field; in >> field;) {
            fields.push_back(field);
        }
        const auto dash = std::find(fields.begin(), fields.end(), "-");
        // Six fields come before the optional ones, so the dash has index 6 or higher, and a type
        // must follow it. In "36 25 7:0 / /mnt/a ro - iso9660 /dev/loop0 ro" the key is "7:0", the
        // mount point "/mnt/a" and the type "iso9660".
        if (fields.size() < 6 || dash == fields.end() || dash - fields.begin() < 6 || dash + 1 == fields.end()) {
            continue;
        }
        mounts.emplace(fields[2], Mount{*(dash + 1), UnescapeMountInfoField(fields[4])});
    }
    return mounts;
}

// "loop12" -> 12; names of other shapes are not loop devices.
std::optional<unsigned long> LoopNumber(const std::string& name)
{
    const std::string prefix = "loop";
    // A bare "loop" is refused too, so stoul gets at least one digit.
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.find_first_not_of("0123456789", prefix.size()) != std::string::npos) {
        return std::nullopt;
    }
    return std::stoul(name.substr(prefix.size()));
}

std::vector<std::string> SortedEntries(const fs::path& folder)
{
    std::vector<std::string> names;
    boost::system::error_code error;
    // A folder that cannot be opened gives an empty list; an error midway ends the list with the
    // names read so far.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The device itself, then its partitions ("loop0p1", ...), each with its number.
std::vector<std::pair<std::string, std::string>> DevicesOf(const fs::path& blockFolder, const std::string& name)
{
    std::vector<std::pair<std::string, std::string>> devices;
    if (const auto number = ReadValue(blockFolder / "dev")) {
        devices.emplace_back(name, *number);
    }
    // The "p" keeps out the folder's other entries, such as "queue".
    const std::string partitionPrefix = name + "p";
    for (const auto& entry : SortedEntries(blockFolder)) {
        if (entry.compare(0, partitionPrefix.size(), partitionPrefix) != 0) {
            continue;
        }
        if (const auto number = ReadValue(blockFolder / entry / "dev")) {
            devices.emplace_back(entry, *number);
        }
    }
    return devices;
}

} // namespace

std::string UnescapeMountInfoField(const std::string& field)
{
    std::string text;
    text.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        // A backslash without three octal digits after it is copied as it stands. "\040" gives (0
        // << 6) | (4 << 3) | 0 = 32, a space.
        if (field[i] == '\\' && i + 3 < field.size() && IsOctalDigit(field[i + 1]) && IsOctalDigit(field[i + 2]) &&
            IsOctalDigit(field[i + 3])) {
            text.push_back(
                static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0')));
            // The loop's own increment steps over the fourth character.
            i += 3;
        } else {
            text.push_back(field[i]);
        }
    }
    return text;
}

std::string RenderLoopVolumes(const fs::path& root)
{
    const fs::path block = root / "sys/block";
    std::vector<std::pair<unsigned long, std::string>> loops;
    for (const auto& name : SortedEntries(block)) {
        if (const auto number = LoopNumber(name)) {
            loops.emplace_back(*number, name);
        }
    }
    // By number: the name order so far puts loop10 before loop2.
    std::sort(loops.begin(), loops.end());

    const MountTable mounts = ReadMountTable(root);
    std::string text;
    for (const auto& loop : loops) {
        const fs::path folder = block / loop.second;
        const auto backingFile = ReadValue(folder / "loop/backing_file");
        // A line feed in the path could not be told from the next line.
        if (!backingFile || backingFile->empty() || backingFile->find('\n') != std::string::npos) {
            continue;
        }
        text += kSeparator;
        text += "\nimage-path      : " + *backingFile + "\n";
        for (const auto& [device, number] : DevicesOf(folder, loop.second)) {
            const auto range = mounts.equal_range(number);
            // Set only when a line is written, so a device whose mount points were all skipped
            // still gets its line below.
            bool mounted = false;
            for (auto it = range.first; it != range.second; ++it) {
                if (it->second.mountPoint.find('\n') != std::string::npos) {
                    continue;
                }
                text += "/dev/" + device + "\t" + it->second.fileSystem + "\t" + it->second.mountPoint + "\n";
                mounted = true;
            }
            if (!mounted) {
                // Both tabs stay, so the line has three fields even when nothing is mounted.
                text += "/dev/" + device + "\t\t\n";
            }
        }
    }
    return text;
}

} // namespace Linux
} // namespace Util
} // namespace Korvel
