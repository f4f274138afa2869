#include "ProductImages.h"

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

fs::path SourceDir()
{
    return KORVEL_SOURCE_DIR;
}

fs::path SigningKey()
{
    return fs::path(KORVEL_TEST_BINARY_DIR) / "keys/product-signing-key.pem";
}

void RunShell(const std::string& script, const std::vector<std::string>& args)
{
    std::vector<std::string> all{"-euc", script, "sh"};
    all.insert(all.end(), args.begin(), args.end());
    if (bp::system(bp::search_path("sh"), bp::args(all), bp::std_in < bp::null) != 0) {
        throw std::runtime_error("product image step failed: " + script);
    }
}

// <work>/products/<id>/<id>, the demo's product program.
fs::path MakeProductFolder(const fs::path& work, const std::string& id, std::size_t padding)
{
    const fs::path folder = work / "products" / id;
    fs::create_directories(folder);
    fs::copy_file(SourceDir() / "tools/demo/product.sh", folder / id, fs::copy_option::overwrite_if_exists);
    fs::permissions(folder / id, fs::owner_all | fs::group_read | fs::group_exe | fs::others_read | fs::others_exe);
    if (padding > 0) {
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
    RunShell("\"$1\" \"$2\" \"$3\" \"$4\"", {(SourceDir() / "tools/make-product-image/make-product-image").string(),
                                            folder.string(), SigningKey().string(), image.string()});
    return image;
}

fs::path MakeImageWithoutProgram(const fs::path& work, const std::string& id)
{
    const fs::path folder = MakeProductFolder(work, id, 0);
    fs::remove(folder / id);
    std::ofstream((folder / "readme.txt").string()) << "no program here\n";
    const fs::path image = work / (id + "-without-program.img");
    RunShell("\"$1\" \"$2\" \"$3\" \"$4\"", {(SourceDir() / "tools/make-product-image/make-product-image").string(),
                                            folder.string(), SigningKey().string(), image.string()});
    return image;
}

fs::path TamperedCopy(const fs::path& image)
{
    const fs::path copy = image.string() + ".tampered";
    fs::copy_file(image, copy, fs::copy_option::overwrite_if_exists);
    std::fstream file(copy.string(), std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(100);
    const char byte = static_cast<char>(file.get());
    file.seekp(100);
    file.put(static_cast<char>(byte ^ 0x5a));
    return copy;
}

fs::path MakeImageWithStrayFolder(const fs::path& work, const std::string& id)
{
    const fs::path folder = MakeProductFolder(work, id, 0);
    fs::create_directories(folder.parent_path() / "stray");
    const fs::path image = work / (id + "-stray.img");
    // The layout of make-product-image, over an archive of two folders.
    RunShell(R"sh(
        cd "$1"
        tar -czf "$4.payload" --owner=0 --group=0 --numeric-owner -- "$2" stray
        openssl dgst -sha256 -sign "$3" -out "$4.signature" "$4.payload"
        size=$(wc -c <"$4.signature")
        length=""
        for bits in 56 48 40 32 24 16 8 0; do
            length="$length$(printf '\\%03o' $(((size >> bits) & 255)))"
        done
        { cat "$4.payload" "$4.signature"; printf "$length"; printf '%s\n' '~Korvel image signature appended~'; } >"$4"
        rm -f "$4.payload" "$4.signature"
    )sh",
             {folder.parent_path().string(), id, SigningKey().string(), image.string()});
    return image;
}

} // namespace E2e
} // namespace Korvel
