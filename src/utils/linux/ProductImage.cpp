/*
 * Decides whether a product image may be used: its signature must match the given public key, and
 * the archive it carries must stay inside the product's own folder. An image is laid out as
 * payload, signature and fixed-size trailer, so the code works back from the end of the file to
 * learn where the payload stops. It then reads the payload twice from offset 0, once to hash it
 * and once to list it as a gzip'd tar. Both passes share one open stream, and the listing runs
 * only after the signature has matched. Nothing is unpacked here; a refusal is logged and reaches
 * the caller as false.
 */
#include "utils/ProductImage.h"

#include "utils/Utils.h"

#include <archive.h>
#include <archive_entry.h>
#include <glog/logging.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace Korvel {
namespace Util {
namespace {

using ProductImageFormat::kMagicLine;
using ProductImageFormat::kMaxSignatureSize;
using ProductImageFormat::kSignatureLengthSize;
using ProductImageFormat::kTrailerSize;

// 65536 bytes, the most that is read at once both for hashing and for libarchive, so memory use
// does not grow with the image.
constexpr std::size_t kChunkSize = 1 << 16;

// This deleter and the three below let unique_ptr release the C library handles on every early
// return.
struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct DigestDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct ArchiveDeleter {
    void operator()(struct archive* archive) const { archive_read_free(archive); }
};

// Takes the oldest error in OpenSSL's per-thread queue and drops the rest, so that a later message
// does not report a leftover of this failure.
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
    // The PEM reader accepts other key types too. The check below sets no padding or other
    // options, so it relies on OpenSSL's defaults for RSA.
    if (!EVP_PKEY_is_a(key.get(), "RSA")) {
        LOG(INFO) << "Product signing key " << path << " is not an RSA key";
        return nullptr;
    }
    return key;
}

// A short read counts as failure. It also leaves the stream in a failed state, so callers give up
// on the image instead of reading on.
bool ReadAt(std::ifstream& file, std::uint64_t offset, char* data, std::uint64_t size)
{
    file.seekg(static_cast<std::streamoff>(offset));
    file.read(data, static_cast<std::streamsize>(size));
    return static_cast<std::uint64_t>(file.gcount()) == size;
}

// The part of the image before its signature block, and the signature.
struct SignedPayload {
    // Counted from offset 0. It bounds both the hashing and what libarchive gets to see.
    std::uint64_t payloadSize = 0;
    std::vector<unsigned char> signature;
};

std::optional<SignedPayload> ReadSignatureBlock(std::ifstream& file, const boost::filesystem::path& image)
{
    file.seekg(0, std::ios::end);
    const auto end = file.tellg();
    // tellg gives -1 on a failed stream; the cast below would turn that into a huge size.
    if (end < 0) {
        LOG(INFO) << "Cannot read product image " << image;
        return std::nullopt;
    }
    const auto size = static_cast<std::uint64_t>(end);
    // Keeps size - kTrailerSize from wrapping around in the unsigned arithmetic below.
    if (size < kTrailerSize) {
        LOG(INFO) << "Product image " << image << " carries no signature";
        return std::nullopt;
    }

    std::string trailer(kTrailerSize, '\0');
    if (!ReadAt(file, size - kTrailerSize, trailer.data(), kTrailerSize)) {
        LOG(INFO) << "Cannot read product image " << image;
        return std::nullopt;
    }
    // The trailer is the signature's length followed by the magic line, which is thus the very end
    // of the file.
    if (std::string_view(trailer).substr(kSignatureLengthSize) != kMagicLine) {
        LOG(INFO) << "Product image " << image << " carries no signature";
        return std::nullopt;
    }
    // The length is big-endian: final bytes 01 80 after zeros give (1 << 8) | 128 = 384. The cast
    // to unsigned char keeps a byte such as 80 from being sign-extended.
    std::uint64_t signatureSize = 0;
    for (std::size_t i = 0; i < kSignatureLengthSize; ++i) {
        signatureSize = (signatureSize << 8) | static_cast<unsigned char>(trailer[i]);
    }
    // The last condition leaves at least one byte of payload, so the subtraction below cannot
    // wrap. The upper limit is tested before the length is used to allocate memory.
    if (signatureSize == 0 || signatureSize > kMaxSignatureSize || signatureSize >= size - kTrailerSize) {
        LOG(INFO) << "Product image " << image << " has a malformed signature block";
        return std::nullopt;
    }
    SignedPayload payload;
    payload.payloadSize = size - kTrailerSize - signatureSize;
    payload.signature.resize(signatureSize);
    if (!ReadAt(file, payload.payloadSize, reinterpret_cast<char*>(payload.signature.data()), signatureSize)) {
        LOG(INFO) << "Cannot read product image " << image;
        return std::nullopt;
    }
    return payload;
}

// Hashes the payload with SHA-256 piece by piece and compares the result with the signature at the
// end. The trailer and the signature itself are not part of the hash.
bool SignatureIsValid(std::ifstream& file, const SignedPayload& payload, EVP_PKEY* key,
                      const boost::filesystem::path& image)
{
    std::unique_ptr<EVP_MD_CTX, DigestDeleter> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key) != 1) {
        LOG(INFO) << "Cannot start the signature check: " << OpenSslError();
        return false;
    }
    // Reading the signature block left the stream near the end of the file.
    file.seekg(0);
    std::vector<char> buffer(kChunkSize);
    std::uint64_t left = payload.payloadSize;
    while (left > 0) {
        // A payload of 150000 bytes is read as 65536, 65536 and 18928; the last piece stops right
        // before the signature.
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
    // The result is 1 for a match, 0 for a mismatch and may be negative for other errors, so only
    // 1 is accepted.
    if (EVP_DigestVerifyFinal(context.get(), payload.signature.data(), payload.signature.size()) != 1) {
        LOG(INFO) << "Product image " << image << " has an invalid signature: " << OpenSslError();
        return false;
    }
    return true;
}

// Feeds libarchive the payload only, never the signature block after it.
struct PayloadReader {
    std::ifstream& file;
    std::uint64_t left;
    // Belongs to the reader because libarchive goes on using the returned block after Read has
    // returned, until it asks for the next one.
    std::vector<char> buffer;

    static la_ssize_t Read(struct archive* /*archive*/, void* self, const void** data)
    {
        auto& reader = *static_cast<PayloadReader*>(self);
        const auto chunk = std::min<std::uint64_t>(reader.left, reader.buffer.size());
        reader.file.read(reader.buffer.data(), static_cast<std::streamsize>(chunk));
        const auto count = static_cast<std::uint64_t>(reader.file.gcount());
        reader.left -= count;
        *data = reader.buffer.data();
        // Once left is 0 the chunk is 0 as well, and a count of 0 tells libarchive that the data
        // has ended.
        return static_cast<la_ssize_t>(count);
    }
};

// True when the entry's path lies in the product's folder: relative, its
// first part is the id, none of its parts is "..".
bool InsideProductFolder(const std::string& path, const std::string& productId)
{
    if (path.empty() || path.front() == '/') {
        return false;
    }
    // Whole parts are compared, not a prefix: for the id "app", "app/bin/run" passes, while
    // "application/run" and "app/../run" do not.
    const std::vector<std::string> parts = Split(path, '/');
    if (parts.empty() || parts.front() != productId) {
        return false;
    }
    return std::find(parts.begin(), parts.end(), "..") == parts.end();
}

// Why the archive is refused, empty when it holds only the product: gzip'd
// tar holding the folder named by the product id and nothing beside it, with
// folders, files, symbolic links and hard links to an earlier file or link of
// that folder only (the installation script refuses anything else too).
std::string ArchiveRefusal(std::ifstream& file, std::uint64_t payloadSize, const std::string& productId)
{
    std::unique_ptr<struct archive, ArchiveDeleter> archive(archive_read_new());
    // Only built-in decompression: libarchive would otherwise start a gzip
    // program found through PATH.
    if (!archive || archive_read_support_filter_gzip(archive.get()) != ARCHIVE_OK ||
        archive_read_support_format_tar(archive.get()) != ARCHIVE_OK) {
        return "cannot read archives here";
    }
    file.clear();
    file.seekg(0);
    // libarchive keeps the address of this reader, so it must stay in place for as long as entries
    // are read.
    PayloadReader reader{file, payloadSize, std::vector<char>(kChunkSize)};
    if (archive_read_open(archive.get(), &reader, nullptr, &PayloadReader::Read, nullptr) != ARCHIVE_OK) {
        return std::string("holds no readable archive: ") + archive_error_string(archive.get());
    }
    bool any = false;
    // What a hard link may point to: the files and links listed so far.
    std::unordered_set<std::string> linkable;
    struct archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    while ((status = archive_read_next_header(archive.get(), &entry)) == ARCHIVE_OK) {
        const char* name = archive_entry_pathname(entry);
        const std::string path = name != nullptr ? name : "";
        if (!InsideProductFolder(path, productId)) {
            return "holds \"" + path + "\" outside the folder " + productId;
        }
        // libarchive gives a hard link of a tar archive no file type of its own.
        const char* hardLinkTarget = archive_entry_hardlink(entry);
        const auto type = archive_entry_filetype(entry);
        const bool folder = hardLinkTarget == nullptr && type == AE_IFDIR;
        if (hardLinkTarget != nullptr) {
            const std::string target = hardLinkTarget;
            // The target must be spelled exactly like an earlier entry's path. Folders are not in
            // the set, so a hard link to one is refused, as is a link to an entry that comes
            // later.
            if (!InsideProductFolder(target, productId) || linkable.count(target) == 0) {
                return "holds \"" + path + "\", a hard link to \"" + target +
                       "\", which is no earlier file of the folder " + productId;
            }
        } else if (!folder && type != AE_IFREG && type != AE_IFLNK) {
            return "holds \"" + path + "\", a device node, FIFO or socket";
        }
        // A single part here is the product id itself, so a file or link would stand where the
        // product's folder belongs.
        if (!folder && Split(path, '/').size() == 1) {
            return "holds no folder " + productId;
        }
        if (!folder) {
            linkable.insert(path);
        }
        any = true;
    }
    // The loop ends on any status but ARCHIVE_OK, warnings included; only a clean end of the
    // archive with at least one entry is accepted.
    if (status != ARCHIVE_EOF || !any) {
        return "holds no readable archive of the folder " + productId + ": " +
               (status != ARCHIVE_EOF ? archive_error_string(archive.get()) : "no entries");
    }
    return {};
}

// The image's signed payload, once its signature by the key is valid.
std::optional<SignedPayload> SignedPayloadOf(std::ifstream& file, const boost::filesystem::path& image,
                                             const boost::filesystem::path& publicKey)
{
    auto key = ReadPublicKey(publicKey);
    if (!key) {
        return std::nullopt;
    }
    // The caller opened the stream; a failure to open it is first noticed here.
    if (!file) {
        LOG(INFO) << "Cannot open product image " << image;
        return std::nullopt;
    }
    auto payload = ReadSignatureBlock(file, image);
    if (!payload || !SignatureIsValid(file, *payload, key.get(), image)) {
        return std::nullopt;
    }
    return payload;
}

// Logs which check refused the image, or that it passed both.
bool Verify(const boost::filesystem::path& image, const boost::filesystem::path& publicKey,
            const std::string& productId)
{
    std::ifstream file(image.string(), std::ios::binary);
    const auto payload = SignedPayloadOf(file, image, publicKey);
    if (!payload) {
        LOG(INFO) << "Signature check of product image " << image << " failed";
        return false;
    }
    // Only a signed archive is listed.
    const std::string refusal = ArchiveRefusal(file, payload->payloadSize, productId);
    if (!refusal.empty()) {
        LOG(INFO) << "Contents check of product image " << image << " failed: " << refusal;
        return false;
    }
    LOG(INFO) << "Signature and contents checks of product image " << image << " passed";
    return true;
}

} // namespace

bool VerifyProductImage(const boost::filesystem::path& image, const boost::filesystem::path& publicKey,
                        const std::string& productId)
{
    // Exceptions such as a failed allocation count as a refusal, so callers have only the result
    // to look at.
    try {
        return Verify(image, publicKey, productId);
    } catch (const std::exception& error) {
        LOG(INFO) << "Check of product image " << image << " failed: " << error.what();
        return false;
    }
}

boost::filesystem::path GetProductSigningKeyPath()
{
    return GetResourcesPath() / "resources" / "keys" / "product-signing.pem";
}

} // namespace Util
} // namespace Korvel
