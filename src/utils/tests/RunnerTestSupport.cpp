/*
 * Lets tests start real programs, build input for them and check what they leave behind.
 * WriteScript makes small shell programs, alone or as the program of a product folder, and
 * ReadArguments and ReadPid turn files back into values a test can compare. ProcessGone and
 * ZombieChildOfThisProcess share one reader of /proc, so they depend on Linux. RunProgram blocks
 * until its child has ended. No helper keeps state between calls, and WriteArchive reports its
 * failures by throwing.
 */
#include "RunnerTestSupport.h"

#include <archive.h>
#include <archive_entry.h>
#include <boost/filesystem/operations.hpp>
#include <boost/process/args.hpp>
#include <boost/process/child.hpp>
#include <boost/process/env.hpp>
#include <boost/process/environment.hpp>
#include <boost/process/exe.hpp>
#include <boost/process/io.hpp>
#include <boost/process/pipe.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>

#include <signal.h>
#include <unistd.h>

namespace Korvel {
namespace Test {

namespace bp = boost::process;
namespace fs = boost::filesystem;

// ---- Log lines ----

bool LogContains(const LogCapture& log, const std::string& text)
{
    for (const auto& line : log.Lines()) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> LogLinesStartingWith(const LogCapture& log, const std::string& prefix)
{
    std::vector<std::string> found;
    for (const auto& line : log.Lines()) {
        // A line shorter than the prefix compares unequal rather than throwing, and an empty
        // prefix matches each line.
        if (line.compare(0, prefix.size(), prefix) == 0) {
            found.push_back(line);
        }
    }
    return found;
}

// ---- Files ----

void WriteScript(const fs::path& path, const std::string& body)
{
    // The body follows the interpreter line unchanged, so quoting is up to the caller.
    WriteFile(path, "#!/bin/sh\n" + body + "\n");
    fs::permissions(path, fs::owner_all | fs::group_read | fs::group_exe | fs::others_read | fs::others_exe);
}

std::vector<std::string> ReadArguments(const fs::path& path)
{
    const std::string content = ReadFile(path);
    std::vector<std::string> arguments;
    std::size_t begin = 0;
    // Each argument ends with a NUL, so empty ones survive: "a\0\0b\0" gives "a", "" and "b". Text
    // after the last NUL is dropped.
    for (std::size_t end = content.find('\0'); end != std::string::npos; end = content.find('\0', begin)) {
        arguments.push_back(content.substr(begin, end - begin));
        begin = end + 1;
    }
    return arguments;
}

// ---- Processes ----

namespace {

// The state letter and the parent of a process from /proc/<pid>/stat
// ("pid (name) state ppid ..."); nullopt when there is no such process.
struct ProcessStat {
    char state = '?';
    pid_t parent = 0;
};

std::optional<ProcessStat> ReadProcessStat(pid_t pid)
{
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    // The name may itself hold spaces and parentheses, so the fields are counted from the last
    // ')': "12 (a) b) S 1" leaves " S 1", which reads as state S and parent 1.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(stat.substr(close + 1));
    ProcessStat result;
    if (!(fields >> result.state >> result.parent)) {
        return std::nullopt;
    }
    return result;
}

} // namespace

bool ProcessGone(pid_t pid)
{
    // Signal 0 delivers nothing and just checks that the process can be signalled.
    if (::kill(pid, 0) != 0) {
        return true;
    }
    // A zombie waits only for its parent to collect it.
    const auto stat = ReadProcessStat(pid);
    // The process may vanish between the two checks, so a missing stat also counts as gone.
    return !stat || stat->state == 'Z';
}

bool ZombieChildOfThisProcess(pid_t pid)
{
    const auto stat = ReadProcessStat(pid);
    // A child that was already collected has no stat left and gives false, as does a zombie that
    // belongs to another parent.
    return stat && stat->state == 'Z' && stat->parent == ::getpid();
}

pid_t ReadPid(const fs::path& path)
{
    // atol stops at the newline after the number. Text without a leading number gives 0, so the
    // file must be complete before it is read.
    return static_cast<pid_t>(std::atol(ReadFile(path).c_str()));
}

ProgramResult RunProgram(const fs::path& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& environment)
{
    // This is a copy, so the values set below reach the child and leave the test's own environment
    // alone. A name that already exists is replaced.
    bp::environment childEnvironment = boost::this_process::environment();
    for (const auto& value : environment) {
        childEnvironment.set(value.first, value.second); // not [], see ProcessExecutor.cpp
    }
    bp::ipstream output;
    // Each element of args arrives as one argument, spaces included, since no shell splits it.
    // Reading standard input gives the child end of file at once instead of blocking.
    bp::child child(bp::exe = program.string(), bp::args = args,
                    bp::std_in<bp::null, (bp::std_out & bp::std_err)> output, childEnvironment);
    ProgramResult result;
    std::ostringstream text;
    // Reads until the pipe's write end is closed, and must come before wait(): a child with more
    // output than the pipe holds would block on writing while this process waited for it to end.
    text << output.rdbuf();
    child.wait();
    result.output = text.str();
    // The exit code is meaningful only after wait().
    result.exitCode = child.exit_code();
    return result;
}

// ---- Bundle layout ----

fs::path BundleProgramDir()
{
    return BinaryDir() / "bundle" / "installer.app" / "Contents" / "MacOS";
}

fs::path BundleScriptsDir()
{
    return BinaryDir() / "bundle" / "installer.app" / "Contents" / "Resources" / "resources" / "scripts";
}

// ---- Product images ----

fs::path MakeProductFolder(const fs::path& parent, const std::string& id, const std::string& programBody,
                           const std::string& data)
{
    const fs::path folder = parent / id;
    // The program carries the folder's own name: id "a" gives <parent>/a/a beside
    // <parent>/a/data.txt.
    WriteScript(folder / id, programBody);
    WriteFile(folder / "data.txt", data);
    return folder;
}

void WriteArchive(const fs::path& file, const std::vector<ArchiveEntry>& entries)
{
    // The deleter frees the writer on the throwing paths too.
    const std::unique_ptr<struct archive, int (*)(struct archive*)> archive(archive_write_new(), &archive_write_free);
    // libarchive needs the filter and the format chosen before the file is opened.
    if (archive_write_add_filter_gzip(archive.get()) != ARCHIVE_OK ||
        archive_write_set_format_pax_restricted(archive.get()) != ARCHIVE_OK ||
        archive_write_open_filename(archive.get(), file.c_str()) != ARCHIVE_OK) {
        throw std::runtime_error(std::string("cannot write an archive: ") + archive_error_string(archive.get()));
    }
    for (const ArchiveEntry& item : entries) {
        const std::unique_ptr<struct archive_entry, void (*)(struct archive_entry*)> entry(archive_entry_new(),
                                                                                           &archive_entry_free);
        archive_entry_set_pathname(entry.get(), item.path.c_str());
        // A hard link is stored as a regular file whatever type the item names.
        archive_entry_set_filetype(entry.get(), item.hardLink.empty() ? item.type : S_IFREG);
        archive_entry_set_perm(entry.get(), item.mode);
        if (!item.hardLink.empty()) {
            archive_entry_set_hardlink(entry.get(), item.hardLink.c_str());
            // No data follows a hard link, so its size is 0.
            archive_entry_set_size(entry.get(), 0);
        } else if (item.type == S_IFLNK) {
            archive_entry_set_symlink(entry.get(), item.content.c_str());
        } else if (item.type == S_IFREG) {
            archive_entry_set_size(entry.get(), static_cast<la_int64_t>(item.content.size()));
        } else if (item.type == S_IFCHR || item.type == S_IFBLK) {
            // Both device types get the same fixed device number. Folders and FIFOs match no
            // branch and need just the path, type and mode set above.
            archive_entry_set_rdevmajor(entry.get(), 1);
            archive_entry_set_rdevminor(entry.get(), 3);
        }
        // The header must precede the data. archive_write_data returns the number of bytes taken,
        // so a short write counts as a failure, while an empty file passes with 0 equal to 0.
        if (archive_write_header(archive.get(), entry.get()) != ARCHIVE_OK ||
            (item.type == S_IFREG && item.hardLink.empty() &&
             archive_write_data(archive.get(), item.content.data(), item.content.size()) !=
                 static_cast<la_ssize_t>(item.content.size()))) {
            throw std::runtime_error(std::string("cannot write an archive entry: ") +
                                     archive_error_string(archive.get()));
        }
    }
    // Closing writes the rest of the archive. Done here, its failure can be reported, whereas the
    // deleter drops the result.
    if (archive_write_close(archive.get()) != ARCHIVE_OK) {
        throw std::runtime_error(std::string("cannot finish an archive: ") + archive_error_string(archive.get()));
    }
}

} // namespace Test
} // namespace Korvel
