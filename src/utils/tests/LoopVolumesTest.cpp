/*
 * Checks how loop devices and the mount table are rendered as text shaped like hdiutil's output,
 * and how the distribution name is found from that text. Most tests build a small tree of sys and
 * proc files in a scratch folder and pass it as the root, so they need no real devices. The last
 * test loop-mounts a real image under /Volumes; it needs root and works in a private mount
 * namespace, where small RAII types undo the mounts and the folder in reverse order.
 */
#include "utils/linux/LoopVolumes.h"
#include "Vek/OS/UniqueFd.h"
#include "utils/PlatformFactsDetail.h"
#include "utils/Utils.h"
#include "utils/linux/Mutex.h"

#include "support/ScratchFolder.h"

#include <boost/filesystem/operations.hpp>
#include <boost/process.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Korvel {
namespace {

namespace bp = boost::process;
namespace fs = boost::filesystem;
using Test::ScratchFolder;
using Util::Linux::RenderLoopVolumes;
using Util::Linux::UnescapeMountInfoField;

// loop0: the installer image; loop1: unbound; loop2: mounted twice; loop10:
// partitioned, its second partition mounted; vda: no loop device.
void WriteFixture(const ScratchFolder& root)
{
    // A dev file holds the major:minor pair that the third field of a mountinfo line repeats,
    // which ties a mount to its device: 259:1 leads from "Data Disk" to loop10p2.
    root.Write("sys/block/loop0/dev", "7:0\n");
    root.Write("sys/block/loop0/loop/backing_file", "/home/jo/Downloads/KorvelZentaro_SetupS_W42.dmg\n");
    root.Write("sys/block/loop1/dev", "7:1\n");
    root.Write("sys/block/loop2/dev", "7:2\n");
    root.Write("sys/block/loop2/loop/backing_file", "/tmp/x.img (deleted)\n");
    root.Write("sys/block/loop10/dev", "7:10\n");
    root.Write("sys/block/loop10/loop/backing_file", "/srv/images/disk.img\n");
    root.Write("sys/block/loop10/loop10p1/dev", "259:0\n");
    root.Write("sys/block/loop10/loop10p2/dev", "259:1\n");
    root.Write("sys/block/vda/dev", "254:0\n");
    // "\\040" puts the four characters \040 into the file, the kernel's octal escape for a space.
    // Some lines have optional fields before the lone "-" (shared:50, or master:1 shared:2) and
    // others have none, so the file system type has no fixed position.
    root.Write("proc/self/mountinfo",
               "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
               "101 28 7:0 / /Volumes/Korvel\\040Zentaro\\040Installer ro,relatime shared:50 - ext2 /dev/loop0 ro\n"
               "102 28 259:1 / /Volumes/Data\\040Disk rw,relatime - ext4 /dev/loop10p2 rw\n"
               "103 28 7:2 / /mnt/a rw - ext2 /dev/loop2 rw\n"
               "104 28 7:2 / /Volumes/Second rw master:1 shared:2 - ext2 /dev/loop2 rw\n");
}

TEST(RenderLoopVolumesTest, WritesHdiutilShapedBlocksInDeviceOrder)
{
    ScratchFolder root;
    WriteFixture(root);
    // The order is numeric: loop10 follows loop2, where a text sort would put it first. loop1 has
    // no backing file and vda is no loop device, so neither appears. A device or partition that is
    // not mounted keeps its line, with both fields after the name empty.
    EXPECT_EQ(RenderLoopVolumes(root.Path()), "================================================\n"
                                              "image-path      : /home/jo/Downloads/KorvelZentaro_SetupS_W42.dmg\n"
                                              "/dev/loop0\text2\t/Volumes/Korvel Zentaro Installer\n"
                                              "================================================\n"
                                              "image-path      : /tmp/x.img (deleted)\n"
                                              "/dev/loop2\text2\t/mnt/a\n"
                                              "/dev/loop2\text2\t/Volumes/Second\n"
                                              "================================================\n"
                                              "image-path      : /srv/images/disk.img\n"
                                              "/dev/loop10\t\t\n"
                                              "/dev/loop10p1\t\t\n"
                                              "/dev/loop10p2\text4\t/Volumes/Data Disk\n");
}

TEST(RenderLoopVolumesTest, ParsesIntoTheInstallerImageAndItsDistribName)
{
    ScratchFolder root;
    WriteFixture(root);
    const Util::VolumesInfo volumes = Util::ParseVolumesInfo(RenderLoopVolumes(root.Path()));
    ASSERT_EQ(volumes.size(), 4u);
    // The first entry is passed over. The other three are the mounts under /Volumes; /mnt/a, which
    // the rendered text has between the first two of them, does not come between them here.
    auto it = std::next(volumes.begin());
    EXPECT_EQ(it->at("mount-point"), "/Volumes/Korvel Zentaro Installer");
    EXPECT_EQ((++it)->at("mount-point"), "/Volumes/Second");
    EXPECT_EQ((++it)->at("mount-point"), "/Volumes/Data Disk");
    EXPECT_EQ(Util::Detail::DistribNameFromVolumes(volumes), "KorvelZentaro_SetupS_W42");
}

TEST(RenderLoopVolumesTest, IsEmptyWithoutLoopDevicesOrSources)
{
    ScratchFolder root;
    EXPECT_EQ(RenderLoopVolumes(root.Path()), "");
    // A device without a backing_file is unbound and gives the same empty text as no device at
    // all.
    root.Write("sys/block/loop0/dev", "7:0\n");
    EXPECT_EQ(RenderLoopVolumes(root.Path()), "");
}

TEST(RenderLoopVolumesTest, ListsImagesWithoutAMountTable)
{
    ScratchFolder root;
    root.Write("sys/block/loop0/dev", "7:0\n");
    root.Write("sys/block/loop0/loop/backing_file", "/a/b.dmg\n");
    EXPECT_EQ(RenderLoopVolumes(root.Path()), "================================================\n"
                                              "image-path      : /a/b.dmg\n"
                                              "/dev/loop0\t\t\n");
}

TEST(RenderLoopVolumesTest, LeavesOutLinesThatALineFeedWouldSplit)
{
    ScratchFolder root;
    root.Write("sys/block/loop0/dev", "7:0\n");
    // Written out, this name would start a second line that reads like an image-path of its own,
    // so the whole block of loop0 is left out.
    root.Write("sys/block/loop0/loop/backing_file", "/a/b\nimage-path : /forged.dmg\n");
    root.Write("sys/block/loop1/dev", "7:1\n");
    root.Write("sys/block/loop1/loop/backing_file", "/a/c.dmg\n");
    // \012 decodes to a line feed. Here only the mount is dropped: loop1 and its image stay
    // listed, with the type and mount point empty.
    root.Write("proc/self/mountinfo", "101 28 7:1 / /Volumes/X\\012/Volumes/Y rw - ext2 /dev/loop1 rw\n");
    EXPECT_EQ(RenderLoopVolumes(root.Path()), "================================================\n"
                                              "image-path      : /a/c.dmg\n"
                                              "/dev/loop1\t\t\n");
}

TEST(UnescapeMountInfoFieldTest, DecodesThreeDigitOctalEscapesOnly)
{
    // 040 is 4 * 8 = 32, a space. An escape with too few digits (\04), with digits that are not
    // octal (\089) or with none stays as it is. \134 gives a backslash.
    const std::pair<std::string, std::string> cases[] = {
        {"/Volumes/Korvel\\040Zentaro", "/Volumes/Korvel Zentaro"},
        {"a\\011b\\012c\\134d", "a\tb\nc\\d"},
        {"plain", "plain"},
        {"a\\04", "a\\04"},
        {"a\\089", "a\\089"},
        {"a\\", "a\\"},
        {"\\040\\040", "  "},
    };
    for (const auto& [field, expected] : cases) {
        SCOPED_TRACE(field);
        EXPECT_EQ(UnescapeMountInfoField(field), expected);
    }
}

// Runs a program quietly; its exit code, or -1 when it cannot be started.
int RunQuietly(const std::string& program, const std::vector<std::string>& arguments)
{
    // An empty path means that the program is not in PATH. The callers compare with 0, so a
    // missing program counts like one that failed.
    const fs::path executable = bp::search_path(program);
    if (executable.empty()) {
        return -1;
    }
    // With an error code passed in, a failed start is reported through it instead of by an
    // exception.
    std::error_code error;
    const int code = bp::system(executable, bp::args(arguments), bp::std_out > bp::null, bp::std_err > bp::null,
                                bp::std_in < bp::null, error);
    return error ? -1 : code;
}

// Makes a folder when it is missing and removes it at the end only then.
class FolderIfMissing {
public:
    // m_path is declared before m_made and so is ready when mkdir reads it. If mkdir fails, as it
    // does for a folder that exists, m_made is false and the destructor leaves the folder alone.
    explicit FolderIfMissing(fs::path path) : m_path(std::move(path)), m_made(::mkdir(m_path.c_str(), 0755) == 0) {}
    ~FolderIfMissing()
    {
        // rmdir removes only an empty folder, so whatever is mounted on it must be gone first.
        if (m_made) {
            ::rmdir(m_path.c_str());
        }
    }
    FolderIfMissing(const FolderIfMissing&) = delete;
    FolderIfMissing& operator=(const FolderIfMissing&) = delete;

private:
    fs::path m_path;
    bool m_made;
};

// A mount of this process's own mount namespace, undone at the end.
class Mount {
public:
    // The caller has already tried the mount and passes the result; after a failed mount there is
    // nothing to undo.
    Mount(fs::path mountPoint, bool mounted) : m_mountPoint(std::move(mountPoint)), m_mounted(mounted) {}
    ~Mount()
    {
        // A plain unmount fails while something still uses the mount. MNT_DETACH then takes it out
        // of the tree at once and the kernel finishes when the last use ends.
        if (m_mounted && ::umount2(m_mountPoint.c_str(), 0) != 0) {
            ::umount2(m_mountPoint.c_str(), MNT_DETACH);
        }
    }
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;
    bool Mounted() const { return m_mounted; }

private:
    fs::path m_mountPoint;
    bool m_mounted;
};

// Mounts made in a private mount namespace: other processes (tests running at
// the same time among them) never see the installer volume, and the kernel
// drops the mounts and the loop device if this process dies.
bool EnterPrivateMountNamespace()
{
    // A new namespace alone can still pass mounts on to the old one where they are shared, so
    // everything from / down is made private as well. Nothing here goes back: the caller stays in
    // the new namespace.
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

TEST(LoopVolumesOfThisMachine, NameTheImageLoopMountedAtTheInstallerVolume)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "loop mounts need root";
    }
    ScratchFolder scratch;
    const fs::path image = scratch.Path() / "KorvelZentaro_SetupS_W42.dmg";
    // The file starts empty and grows to 4 * 1024 * 1024 = 4194304 bytes, to give mkfs room for a
    // file system.
    fs::resize_file(scratch.Write(image.filename().string(), ""), 4 * 1024 * 1024);
    if (RunQuietly("mkfs.ext2", {"-q", "-F", image.string()}) != 0) {
        GTEST_SKIP() << "mkfs.ext2 is not available";
    }
    if (!EnterPrivateMountNamespace()) {
        GTEST_SKIP() << "this machine allows no private mount namespace";
    }
    // Runs of this test at the same time (several build trees) would otherwise
    // race on making and removing /Volumes. Root's processes of the whole
    // machine share the lock: it lives in the shared temporary folder, which
    // the installer's own lock avoids.
    const fs::path lockFile = fs::temp_directory_path() / Util::Mutex::LockFileName("korvel-test-volumes", ::geteuid());
    // O_NOFOLLOW refuses a link under this name in the shared folder. O_CLOEXEC keeps the
    // descriptor from the programs started below; an inherited one would share the lock and could
    // outlast this test. Declared before the folder and the mounts, the lock is let go after they
    // are undone.
    const Util::UniqueFd volumesLock(::open(lockFile.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    ASSERT_TRUE(volumesLock);
    ASSERT_EQ(::flock(volumesLock.get(), LOCK_EX), 0);
    // An empty file system over /Volumes: what the machine keeps there stays untouched.
    const FolderIfMissing volumesFolder("/Volumes");
    // Declared after the folder, so it is unmounted before the folder is removed. The installer's
    // mount comes later still and goes first.
    const Mount volumes("/Volumes", ::mount("tmpfs", "/Volumes", "tmpfs", 0, "size=1m") == 0);
    if (!volumes.Mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs on /Volumes";
    }
    const fs::path mountPoint = "/Volumes/Korvel Zentaro Installer";
    fs::create_directory(mountPoint);
    // The loop option has mount bind a free loop device to the image. The mount point lies in the
    // tmpfs and vanishes with it.
    const Mount installer(mountPoint, RunQuietly("mount", {"-o", "loop,ro", image.string(), mountPoint.string()}) == 0);
    if (!installer.Mounted()) {
        GTEST_SKIP() << "this machine does not allow loop mounts";
    }
    // Neither call takes a root folder, so the answers come from the machine's own state. The
    // expected tag is the middle part of the image's name, KorvelZentaro_SetupS_W42.
    EXPECT_EQ(Util::GetDistribName(), "KorvelZentaro_SetupS_W42");
    const auto browser = Util::GetPreferredBrowserInfo();
    EXPECT_EQ(browser.name, "Safari");
    EXPECT_EQ(browser.tag, "SetupS");
}

} // namespace
} // namespace Korvel
