/*
 * Creates a short-lived certificate authority and a server certificate signed by it, using
 * OpenSSL, and stores them as PEM files in a fresh folder. The TestCa constructor does all of this
 * in a fixed order, because the server certificate takes its issuer name and signature from the
 * CA's certificate and key. The CA's private key is not written out, so it is gone once the
 * constructor ends. ScopedCaBundle then names a CA file in CURL_CA_BUNDLE for its own lifetime.
 */
#include "support/TestCa.h"

#include <boost/filesystem/operations.hpp>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace Korvel {
namespace Test {
namespace {

// These deleters let unique_ptr release the C objects on every way out, including when Check
// throws.
struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct FileDeleter {
    void operator()(FILE* file) const { std::fclose(file); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

// Takes a plain condition because the calls report success differently: some return 1, some a
// non-null pointer, and X509_sign a positive size.
void Check(bool ok, const char* what)
{
    if (!ok) {
        throw std::runtime_error(std::string("test CA: ") + what + " failed");
    }
}

Key MakeKey()
{
    Key key(EVP_EC_gen("P-256"));
    Check(key != nullptr, "EVP_EC_gen");
    return key;
}

void AddExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The context gives the extension code its certificates: "hash" is computed from the subject's
    // public key, and "keyid" is read from the issuer.
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    Check(extension != nullptr, "X509V3_EXT_conf_nid");
    // X509_add_ext adds a copy at the end (-1), so the original is freed here, before the check
    // that may throw.
    const int added = X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
    Check(added == 1, "X509_add_ext");
}

// A certificate for subjectKey, signed by issuerKey; issuer null means self-signed.
Cert MakeCertificate(const std::string& commonName, EVP_PKEY* subjectKey, X509* issuer, EVP_PKEY* issuerKey, bool isCa)
{
    Cert cert(X509_new());
    Check(cert != nullptr, "X509_new");
    // The field counts from zero: 2 means X.509 version 3, the one that allows extensions.
    Check(X509_set_version(cert.get(), 2) == 1, "X509_set_version");

    unsigned char serial[16];
    Check(RAND_bytes(serial, sizeof serial) == 1, "RAND_bytes");
    // With the top bit clear, the encoded integer needs no leading zero byte and stays within 16
    // bytes: a first byte of 0xc5 becomes 0x45.
    serial[0] &= 0x7f;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    Check(number != nullptr, "BN_bin2bn");
    // Writes into the certificate's own serial number, so the result belongs to the certificate
    // and must not be freed; only the BIGNUM is temporary.
    ASN1_INTEGER* serialNumber = BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
    BN_free(number);
    Check(serialNumber != nullptr, "BN_to_ASN1_INTEGER");

    // An hour back, so clocks that differ slightly do not matter.
    Check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr, "notBefore");
    // Seven days from now, 604800 seconds; with the hour before, the certificate is valid for
    // seven days and one hour.
    Check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600) != nullptr, "notAfter");
    Check(X509_set_pubkey(cert.get(), subjectKey) == 1, "X509_set_pubkey");

    X509_NAME* name = X509_get_subject_name(cert.get());
    Check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Korvel test"), -1,
                                     -1, 0) == 1,
          "subject O");
    Check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0) == 1,
          "subject CN");
    // A self-signed certificate is its own issuer, so its subject name must be complete before it
    // is copied as the issuer name here.
    X509* signer = issuer != nullptr ? issuer : cert.get();
    Check(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) == 1, "X509_set_issuer_name");

    // Needs the public key set above. The CA gets this identifier too, because "keyid:always"
    // below fails when the issuer has none.
    AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    if (isCa) {
        AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
        AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        AddExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    }
    // Comes last because the signature covers everything set before it.
    Check(X509_sign(cert.get(), issuerKey, EVP_sha256()) > 0, "X509_sign");
    return cert;
}

std::unique_ptr<FILE, FileDeleter> OpenForWriting(const boost::filesystem::path& path)
{
    std::unique_ptr<FILE, FileDeleter> file(std::fopen(path.c_str(), "wb"));
    Check(file != nullptr, "fopen");
    return file;
}

void WriteCertificate(const boost::filesystem::path& path, X509* cert)
{
    auto file = OpenForWriting(path);
    Check(PEM_write_X509(file.get(), cert) == 1, "PEM_write_X509");
}

void WriteKey(const boost::filesystem::path& path, EVP_PKEY* key)
{
    auto file = OpenForWriting(path);
    // No cipher is given, so the key is stored unencrypted and can be loaded without a passphrase.
    Check(PEM_write_PrivateKey(file.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "PEM_write_PrivateKey");
}

} // namespace

TestCa::TestCa()
    : m_folder(boost::filesystem::temp_directory_path() /
               boost::filesystem::unique_path("korvel-test-ca-%%%%-%%%%-%%%%"))
{
    boost::filesystem::create_directories(m_folder);
    try {
        Key caKey = MakeKey();
        // A null issuer and the CA's own key make this one self-signed.
        Cert caCert = MakeCertificate("Korvel Test CA", caKey.get(), nullptr, caKey.get(), true);
        Key serverKey = MakeKey();
        Cert serverCert = MakeCertificate("127.0.0.1", serverKey.get(), caCert.get(), caKey.get(), false);
        WriteCertificate(CaFile(), caCert.get());
        WriteCertificate(ServerCertFile(), serverCert.get());
        WriteKey(ServerKeyFile(), serverKey.get());
    } catch (...) {
        // The destructor does not run when the constructor throws, so the folder is removed here;
        // the original exception is then passed on.
        boost::system::error_code ignored;
        boost::filesystem::remove_all(m_folder, ignored);
        throw;
    }
}

TestCa::~TestCa()
{
    boost::system::error_code ignored;
    boost::filesystem::remove_all(m_folder, ignored);
}

std::string TestCa::CaFile() const
{
    return (m_folder / "ca.pem").string();
}

std::string TestCa::ServerCertFile() const
{
    return (m_folder / "server.pem").string();
}

std::string TestCa::ServerKeyFile() const
{
    return (m_folder / "server-key.pem").string();
}

ScopedCaBundle::ScopedCaBundle(const TestCa& ca) : ScopedCaBundle(ca.CaFile()) {}

ScopedCaBundle::ScopedCaBundle(const std::string& file) : m_variable("CURL_CA_BUNDLE", file) {}

ScopedCaBundle::~ScopedCaBundle() = default;

} // namespace Test
} // namespace Korvel
