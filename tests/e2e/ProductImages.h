#pragma once

// Signed product images for the whole-program tests, made with the tools a
// release uses (tools/make-product-image and the build's development key).
// Each product is the demo's product program as <id>/<id>: when started it
// writes a line to $KORVEL_DEMO_PRODUCT_LOG.

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <string>

namespace Korvel {
namespace E2e {

// The image of product `id`, with `padding` random bytes beside the program.
boost::filesystem::path MakeProductImage(const boost::filesystem::path& work, const std::string& id,
                                         std::size_t padding = 0);
// A copy of the image with one byte of its archive changed after signing.
boost::filesystem::path TamperedCopy(const boost::filesystem::path& image);
// A correctly signed image of the product without its program <id>/<id>:
// it installs, but cannot be started.
boost::filesystem::path MakeImageWithoutProgram(const boost::filesystem::path& work, const std::string& id);
// A correctly signed image whose archive holds a second folder beside the
// product's: the bundle's install script refuses to install it.
boost::filesystem::path MakeImageWithStrayFolder(const boost::filesystem::path& work, const std::string& id);

} // namespace E2e
} // namespace Korvel
