// Util::VerifyProductImage on any file, held to a plain in-memory reading of
// the format: an image is accepted only when it ends in the magic line, its
// signature length lies in range and leaves a payload, and the signature over
// exactly the bytes before it verifies with the key. The seeds are images of
// the product "demo" signed with the fuzz-only test key of keys/, their
// trailers made malformed in the ways a forger would try, and images with a
// hard link inside the product's folder and one climbing out of it
// (product-image-seeds.sh makes every signed one).
#include "utils/ProductImage.h"

#include <glog/logging.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <unistd.h>

namespace {

// The public half of keys/fuzz-only-test-key.pem (CMake gives its path).
const char kPublicKey[] = KORVEL_FUZZ_PUBLIC_KEY;
using Korvel::Util::ProductImageFormat::kMagicLine;
using Korvel::Util::ProductImageFormat::kMaxSignatureSize;
using Korvel::Util::ProductImageFormat::kTrailerSize;

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct DigestDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

std::string g_folder;
std::string g_image;
EVP_PKEY* g_publicKey = nullptr;

void Check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

void WriteFile(const std::string& path, const void* data, std::size_t size)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    Check(file != nullptr);
    Check(std::fwrite(data, 1, size, file) == size);
    std::fclose(file);
}

void RemoveFolder()
{
    ::unlink(g_image.c_str());
    ::rmdir(g_folder.c_str());
}

// The format read the simple way, the whole image in memory.
bool SignatureValid(const std::string& image)
{
    if (image.size() <= kTrailerSize ||
        std::string_view(image).substr(image.size() - kMagicLine.size()) != kMagicLine) {
        return false;
    }
    std::uint64_t length = 0;
    for (std::size_t i = image.size() - kTrailerSize; i < image.size() - kMagicLine.size(); ++i) {
        length = (length << 8) | static_cast<unsigned char>(image[i]);
    }
    const std::uint64_t rest = image.size() - kTrailerSize;
    if (length == 0 || length > kMaxSignatureSize || length >= rest) {
        return false;
    }
    const std::size_t payload = static_cast<std::size_t>(rest - length);
    std::unique_ptr<EVP_MD_CTX, DigestDeleter> context(EVP_MD_CTX_new());
    Check(context != nullptr);
    Check(EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, g_publicKey) == 1);
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(image.data() + payload),
                            static_cast<std::size_t>(length), reinterpret_cast<const unsigned char*>(image.data()),
                            payload) == 1;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The checker logs why it refuses; that does not help here.
    FLAGS_minloglevel = google::GLOG_FATAL;

    std::unique_ptr<BIO, BioDeleter> bio(BIO_new_file(kPublicKey, "r"));
    Check(bio != nullptr);
    g_publicKey = PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
    Check(g_publicKey != nullptr);

    char folder[] = "/tmp/korvel-fuzz-image-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    g_folder = folder;
    g_image = g_folder + "/image";
    std::atexit(RemoveFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    WriteFile(g_image, data, size);
    const bool accepted = Korvel::Util::VerifyProductImage(g_image, kPublicKey, "demo");
    // Accepted only with a valid signature; the archive check may refuse more.
    Check(!accepted || SignatureValid(std::string(reinterpret_cast<const char*>(data), size)));
    return 0;
}
