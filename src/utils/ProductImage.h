#pragma once

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Korvel {
namespace Util {

// A product image is a gzip'd tar archive holding one folder named by the
// product id, followed by its signature:
//   payload || signature || signature length (8 bytes, big-endian) || magic line
// The signature is RSA-SHA256 (PKCS#1 v1.5) over the payload.
namespace ProductImageFormat {

// The image's last line.
inline constexpr std::string_view kMagicLine = "~Korvel image signature appended~\n";
// The signature's length, big-endian, just before the magic line.
inline constexpr std::size_t kSignatureLengthSize = 8;
// The length bytes and the magic line.
inline constexpr std::size_t kTrailerSize = kSignatureLengthSize + kMagicLine.size();
// Far above any RSA signature; keeps a forged length from asking for a huge buffer.
inline constexpr std::uint64_t kMaxSignatureSize = 64 * 1024;

} // namespace ProductImageFormat

// True when the image carries a valid signature of the payload by the key
// (a PEM public key) and its archive holds the folder named by the product
// id (the id of the configuration, not of the image) and nothing beside it,
// with folders, files, symbolic links and hard links to an earlier file or
// link of that folder only. Logs why an image is refused; never throws.
bool VerifyProductImage(const boost::filesystem::path& image, const boost::filesystem::path& publicKey,
                        const std::string& productId);

// The public key that product images must be signed for:
// <resources>/resources/keys/product-signing.pem
boost::filesystem::path GetProductSigningKeyPath();

} // namespace Util
} // namespace Korvel
