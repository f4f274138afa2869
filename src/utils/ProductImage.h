#pragma once

#include <boost/filesystem/path.hpp>

#include <string>

namespace Korvel {
namespace Util {

// A product image is a gzip'd tar archive holding one folder named by the
// product id, followed by its signature:
//   payload || signature || signature length (8 bytes, big-endian) || "~Korvel image signature appended~\n"
// The signature is RSA-SHA256 (PKCS#1 v1.5) over the payload.

// True when the image carries a valid signature of the payload by the key
// (a PEM public key) and its archive holds the folder named by the product
// id (the id of the configuration, not of the image) and nothing beside it,
// with folders, files and symbolic links only. Logs why an image is refused;
// never throws.
bool VerifyProductImage(const boost::filesystem::path& image, const boost::filesystem::path& publicKey,
                        const std::string& productId);

// The public key that product images must be signed for:
// <resources>/resources/keys/product-signing.pem
boost::filesystem::path GetProductSigningKeyPath();

} // namespace Util
} // namespace Korvel
