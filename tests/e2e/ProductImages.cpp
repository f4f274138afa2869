/*
 * Makes product images on disk for the tests: an ordinary one, one without its program, one with a
 * changed byte and one with a second top-level folder. Apart from the changed copy, which starts
 * from a finished image, each begins with a product folder under the work folder, which is then
 * packed. That folder is not emptied first, so files from an earlier call with the same work
 * folder and id stay in it.
 */
#include "ProductImages.h"

#include "support/BuildTree.h"
#include "support/ProductSigning.h"

#include <boost/filesystem/operations.hpp>
#include <boost/process/args.hpp>
#include <boost/process/io.hpp>
#include <boost/process/search_path.hpp>
#include <boost/process/system.hpp>

#include <fstream>
#include <random>
#include <stdexcept>

namespace bp = boost::process;
namespace fs = boost::filesystem;

namespace Korvel {
namespace E2e {
namespace {

// <work>/products/<id>/<id>, the demo's product program.
fs::path MakeProductFolder(const fs::path& work, const std::string& id, std::size_t padding)
{
    const fs::path folder = work / "products" / id;
    fs::create_directories(folder);
    fs::copy_file(Test::SourceDir() / "tools/demo/product.sh", folder / id, fs::copy_option::overwrite_if_exists);
    fs::permissions(folder / id, fs::owner_all | fs::group_read | fs::group_exe | fs::others_read | fs::others_exe);
    if (padding > 0) {
        // Seeded with the size, so equal sizes give equal bytes; random bytes hardly compress,
        // which keeps the packed image about as large as the padding.
        std::mt19937 random(static_cast<unsigned>(padding));
        std::ofstream out((folder / "resources.bin").string(), std::ios::binary);
        for (std::size_t i = 0; i < padding; ++i) {
            out.put(static_cast<char>(random()));
        }
    }
    return folder;
}

} // namespace

fs::path MakeProductImage(const fs::path& work, const std::string& id, std::size_t padding)
{
    const fs::path folder = MakeProductFolder(work, id, padding);
    const fs::path image = work / (id + ".img");
    Test::MakeProductImage(folder, image);
    return image;
}

fs::path MakeImageWithoutProgram(const fs::path& work, const std::string& id)
{
    const fs::path folder = MakeProductFolder(work, id, 0);
    fs::remove(folder / id);
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // folder is packed.
    std::ofstream((folder / "readme.txt").string()) << "no program here\n";
    const fs::path image = work / (id + "-without-program.img");
    Test::MakeProductImage(folder, image);
    return image;
}

fs::path TamperedCopy(const fs::path& image)
{
    const fs::path copy = image.string() + ".tampered";
    fs::copy_file(image, copy, fs::copy_option::overwrite_if_exists);
    // Opening for both reading and writing keeps the contents; out alone would truncate the copy.
    std::fstream file(copy.string(), std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(100);
    const char byte = static_cast<char>(file.get());
    // get() moved the position on to 101, and a stream needs a seek between reading and writing.
    file.seekp(100);
    // XOR with a nonzero value changes whatever byte is there, 0x00 to 0x5a for instance, and the
    // file size stays the same.
    file.put(static_cast<char>(byte ^ 0x5a));
    return copy;
}

fs::path MakeImageWithStrayFolder(const fs::path& work, const std::string& id)
{
    const fs::path folder = MakeProductFolder(work, id, 0);
    fs::create_directories(folder.parent_path() / "stray");
    const fs::path image = work / (id + "-stray.img");
    // An archive of two folders, which the tool would not make from a folder.
    const fs::path archive = work / (id + "-stray.tgz");
    // -C makes the entry names relative to the products folder, and "--" keeps an id with a
    // leading dash from being read as an option.
    const int packed = bp::system(bp::search_path("tar"),
                                  bp::args({"-czf", archive.string(), "-C", folder.parent_path().string(), "--owner=0",
                                            "--group=0", "--numeric-owner", "--", id, "stray"}),
                                  bp::std_in < bp::null);
    if (packed != 0) {
        throw std::runtime_error("tar failed with " + std::to_string(packed));
    }
    Test::SignArchive(archive, image);
    fs::remove(archive);
    return image;
}

} // namespace E2e
} // namespace Korvel
