/*
 * Runs the make-product-image script as a child process and names the key pair in the build tree.
 * MakeProductImage and SignArchive differ only in the arguments they pass to RunTool, which waits
 * for the script and turns a nonzero exit code into an exception.
 */
#include "support/ProductSigning.h"

#include "support/BuildTree.h"

#include <boost/process/args.hpp>
#include <boost/process/child.hpp>
#include <boost/process/exe.hpp>
#include <boost/process/io.hpp>
#include <boost/process/pipe.hpp>

#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace Korvel {
namespace Test {

namespace bp = boost::process;
namespace fs = boost::filesystem;

namespace {

// Runs tools/make-product-image through sh (so its execute bit does not
// matter) and throws with its output when it fails.
void RunTool(const std::vector<std::string>& arguments)
{
    // The script's path must come first: sh runs its first argument and hands the rest to the
    // script as parameters.
    std::vector<std::string> args{(SourceDir() / "tools" / "make-product-image" / "make-product-image").string()};
    args.insert(args.end(), arguments.begin(), arguments.end());
    bp::ipstream output;
    bp::child tool(bp::exe = "/bin/sh", bp::args = args, bp::std_in<bp::null, (bp::std_out & bp::std_err)> output);
    // Reads until the tool closes its output, and only then waits: waiting first could block for
    // good once the pipe is full.
    const std::string text{std::istreambuf_iterator<char>(output), std::istreambuf_iterator<char>()};
    tool.wait();
    if (tool.exit_code() != 0) {
        throw std::runtime_error("make-product-image failed: " + text);
    }
}

} // namespace

fs::path DevSigningKey()
{
    return BinaryDir() / "keys" / "product-signing-key.pem";
}

fs::path DevSigningPublicKey()
{
    return BinaryDir() / "keys" / "product-signing.pem";
}

void MakeProductImage(const fs::path& folder, const fs::path& image, const fs::path& key)
{
    RunTool({folder.string(), key.string(), image.string()});
}

void SignArchive(const fs::path& archive, const fs::path& image, const fs::path& key)
{
    RunTool({"--archive", archive.string(), key.string(), image.string()});
}

} // namespace Test
} // namespace Korvel
