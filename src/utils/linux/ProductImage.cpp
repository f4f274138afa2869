#include "utils/ProductImage.h"

#include "utils/Utils.h"

#include <glog/logging.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace Korvel {
namespace Util {
namespace {

const std::string kMagic = "~Korvel image signature appended~\n";
constexpr std::uint64_t kLengthSize = 8;
// Far above any RSA signature; keeps a forged length from asking for a huge buffer.
constexpr std::uint64_t kMaxSignatureSize = 64 * 1024;

struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct DigestDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

std::string OpenSslError()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) {
        return "no details";
    }
    std::array<char, 256> text{};
    ERR_error_string_n(code, text.data(), text.size());
    return text.data();
}

std::unique_ptr<EVP_PKEY, KeyDeleter> ReadPublicKey(const boost::filesystem::path& path)
{
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new_file(path.c_str(), "r"));
    if (!bio) {
        LOG(INFO) << "Cannot open product signing key " << path << ": " << OpenSslError();
        return nullptr;
    }
    std::unique_ptr<EVP_PKEY, KeyDeleter> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    if (!key) {
        LOG(INFO) << "Cannot read product signing key " << path << ": " << OpenSslError();
        return nullptr;
    }
    if (!EVP_PKEY_is_a(key.get(), "RSA")) {
        LOG(INFO) << "Product signing key " << path << " is not an RSA key";
        return nullptr;
    }
    return key;
}

bool ReadAt(std::ifstream& file, std::uint64_t offset, char* data, std::uint64_t size)
{
    file.seekg(static_cast<std::streamoff>(offset));
    file.read(data, static_cast<std::streamsize>(size));
    return static_cast<std::uint64_t>(file.gcount()) == size;
}

bool Verify(const boost::filesystem::path& image, const boost::filesystem::path& publicKey)
{
    auto key = ReadPublicKey(publicKey);
    if (!key) {
        return false;
    }
    std::ifstream file(image.string(), std::ios::binary);
    if (!file) {
        LOG(INFO) << "Cannot open product image " << image;
        return false;
    }
    file.seekg(0, std::ios::end);
    const auto end = file.tellg();
    if (end < 0) {
        LOG(INFO) << "Cannot read product image " << image;
        return false;
    }
    const auto size = static_cast<std::uint64_t>(end);
    const std::uint64_t trailerSize = kLengthSize + kMagic.size();
    if (size < trailerSize) {
        LOG(INFO) << "Product image " << image << " carries no signature";
        return false;
    }

    std::string trailer(trailerSize, '\0');
    if (!ReadAt(file, size - trailerSize, trailer.data(), trailerSize)) {
        LOG(INFO) << "Cannot read product image " << image;
        return false;
    }
    if (trailer.compare(kLengthSize, std::string::npos, kMagic) != 0) {
        LOG(INFO) << "Product image " << image << " carries no signature";
        return false;
    }
    std::uint64_t signatureSize = 0;
    for (std::uint64_t i = 0; i < kLengthSize; ++i) {
        signatureSize = (signatureSize << 8) | static_cast<unsigned char>(trailer[i]);
    }
    if (signatureSize == 0 || signatureSize > kMaxSignatureSize || signatureSize >= size - trailerSize) {
        LOG(INFO) << "Product image " << image << " has a malformed signature block";
        return false;
    }
    const std::uint64_t payloadSize = size - trailerSize - signatureSize;

    std::vector<unsigned char> signature(signatureSize);
    if (!ReadAt(file, payloadSize, reinterpret_cast<char*>(signature.data()), signatureSize)) {
        LOG(INFO) << "Cannot read product image " << image;
        return false;
    }

    std::unique_ptr<EVP_MD_CTX, DigestDeleter> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
        LOG(INFO) << "Cannot start the signature check: " << OpenSslError();
        return false;
    }
    file.seekg(0);
    std::vector<char> buffer(1 << 16);
    std::uint64_t left = payloadSize;
    while (left > 0) {
        const auto chunk = std::min<std::uint64_t>(left, buffer.size());
        file.read(buffer.data(), static_cast<std::streamsize>(chunk));
        if (static_cast<std::uint64_t>(file.gcount()) != chunk) {
            LOG(INFO) << "Cannot read product image " << image;
            return false;
        }
        if (EVP_DigestVerifyUpdate(context.get(), buffer.data(), chunk) != 1) {
            LOG(INFO) << "Signature check failed: " << OpenSslError();
            return false;
        }
        left -= chunk;
    }
    if (EVP_DigestVerifyFinal(context.get(), signature.data(), signature.size()) != 1) {
        LOG(INFO) << "Product image " << image << " has an invalid signature: " << OpenSslError();
        return false;
    }
    return true;
}

} // namespace

bool VerifyProductImage(const boost::filesystem::path& image, const boost::filesystem::path& publicKey)
{
    try {
        const bool valid = Verify(image, publicKey);
        LOG(INFO) << "Signature check of product image " << image << (valid ? " passed" : " failed");
        return valid;
    } catch (const std::exception& error) {
        LOG(INFO) << "Signature check of product image " << image << " failed: " << error.what();
        return false;
    }
}

boost::filesystem::path GetProductSigningKeyPath()
{
    return GetResourcesPath() / "resources" / "keys" / "product-signing.pem";
}

} // namespace Util
} // namespace Korvel
