#pragma once

// Signed product images for tests, always made by the release's own tool
// (tools/make-product-image) with the build's development key pair.
//
//   Korvel::Test::MakeProductImage(work / "demo", work / "demo.img");  // the folder <id> as an image
//   Korvel::Test::SignArchive(work / "crafted.tgz", work / "odd.img"); // any prepared archive, signed as it is
//   Util::VerifyProductImage(work / "demo.img", Korvel::Test::DevSigningPublicKey(), "demo");
//
// A test that wants a malformed signature block builds those bytes itself
// from a correctly signed image.

#include <boost/filesystem/path.hpp>

namespace Korvel {
namespace Test {

// The build's development key pair (<build>/keys/).
boost::filesystem::path DevSigningKey();
boost::filesystem::path DevSigningPublicKey();

// Builds the signed image of a product folder (named by the product id).
// Throws std::runtime_error, with the tool's output, when the tool refuses.
void MakeProductImage(const boost::filesystem::path& folder, const boost::filesystem::path& image,
                      const boost::filesystem::path& key = DevSigningKey());
// Signs a prepared payload (any file, usually a crafted gzip'd tar archive)
// into an image; throws like MakeProductImage.
void SignArchive(const boost::filesystem::path& archive, const boost::filesystem::path& image,
                 const boost::filesystem::path& key = DevSigningKey());

} // namespace Test
} // namespace Korvel
