#include "RunnerTestSupport.h"

#include "utils/ProductImage.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <functional>

namespace Korvel {
namespace {

namespace support = ::Korvel::Test;

namespace fs = boost::filesystem;

class ProductImageTest : public ::testing::Test {
protected:
    ProductImageTest()
    {
        const fs::path folder = support::MakeProductFolder(m_work.Path() / "src", "demo", "echo demo", "data");
        support::MakeProductImage(folder, Good());
    }

    fs::path Good() const { return m_work.Path() / "good.img"; }
    fs::path Work() const { return m_work.Path(); }

    support::ScratchFolder m_work;
};

TEST_F(ProductImageTest, ImageSignedWithTheKeyPasses)
{
    EXPECT_TRUE(Util::VerifyProductImage(Good(), support::DevSigningPublicKey()));
}

TEST_F(ProductImageTest, DamagedOrForeignImagesAreRefused)
{
    const std::string good = support::ReadFile(Good());
    const std::string trailer = "~Korvel image signature appended~\n";
    struct Case {
        const char* name;
        std::function<std::string()> image;
    };
    const Case cases[] = {
        {"empty", [] { return std::string(); }},
        {"unsigned archive", [&] { return good.substr(0, 100); }},
        {"payload byte changed",
         [&] {
             std::string image = good;
             image[20] = static_cast<char>(image[20] ^ 0x01);
             return image;
         }},
        {"signature byte changed",
         [&] {
             std::string image = good;
             const auto at = image.size() - trailer.size() - 8 - 10;
             image[at] = static_cast<char>(image[at] ^ 0x01);
             return image;
         }},
        {"payload cut short", [&] { return good.substr(10); }},
        {"signature length too large",
         [&] {
             std::string image = good;
             image[image.size() - trailer.size() - 8] = '\x7f';
             return image;
         }},
        {"signature length zero",
         [&] {
             std::string image = good;
             std::fill_n(image.end() - static_cast<long>(trailer.size()) - 8, 8, '\0');
             return image;
         }},
        {"magic line changed",
         [&] {
             std::string image = good;
             image[image.size() - 3] = 'X';
             return image;
         }},
        {"extra bytes after the magic line", [&] { return good + "x"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path image = Work() / "bad.img";
        support::WriteFile(image, c.image());
        EXPECT_FALSE(Util::VerifyProductImage(image, support::DevSigningPublicKey()));
    }
}

TEST_F(ProductImageTest, ImageSignedWithAnotherKeyIsRefused)
{
    const fs::path otherKey = Work() / "other-key.pem";
    const fs::path otherPublic = Work() / "other.pem";
    ASSERT_EQ(support::RunProgram("/usr/bin/openssl", {"genpkey", "-algorithm", "RSA", "-pkeyopt",
                                                    "rsa_keygen_bits:2048", "-out", otherKey.string()})
                  .exitCode,
              0);
    ASSERT_EQ(support::RunProgram("/usr/bin/openssl", {"pkey", "-in", otherKey.string(), "-pubout", "-out",
                                                    otherPublic.string()})
                  .exitCode,
              0);

    EXPECT_FALSE(Util::VerifyProductImage(Good(), otherPublic));

    const fs::path foreign = Work() / "foreign.img";
    support::MakeProductImage(Work() / "src" / "demo", foreign, otherKey);
    EXPECT_TRUE(Util::VerifyProductImage(foreign, otherPublic));
    EXPECT_FALSE(Util::VerifyProductImage(foreign, support::DevSigningPublicKey()));
}

TEST_F(ProductImageTest, MissingFilesAreRefused)
{
    EXPECT_FALSE(Util::VerifyProductImage(Work() / "missing.img", support::DevSigningPublicKey()));
    EXPECT_FALSE(Util::VerifyProductImage(Good(), Work() / "missing.pem"));
    support::WriteFile(Work() / "garbage.pem", "not a key");
    EXPECT_FALSE(Util::VerifyProductImage(Good(), Work() / "garbage.pem"));
}

TEST_F(ProductImageTest, SigningKeyIsInTheResourcesKeysFolder)
{
    const fs::path key = Util::GetProductSigningKeyPath();
    EXPECT_EQ(key.filename(), "product-signing.pem");
    EXPECT_EQ(key.parent_path().filename(), "keys");
    EXPECT_EQ(key.parent_path().parent_path().filename(), "resources");
}

TEST(BundleSigningKeyTest, BundleCarriesThePublicKeyOfTheBuild)
{
    const fs::path bundled = support::BinaryDir() / "bundle" / "installer.app" / "Contents" / "Resources" /
                             "resources" / "keys" / "product-signing.pem";
    ASSERT_TRUE(fs::exists(bundled));
    if (support::ReadFile(bundled) != support::ReadFile(support::DevSigningPublicKey())) {
        GTEST_SKIP() << "the build bundles a deployment key";
    }
    support::ScratchFolder work;
    const fs::path folder = support::MakeProductFolder(work.Path(), "demo", "echo demo", "data");
    support::MakeProductImage(folder, work.Path() / "demo.img");
    EXPECT_TRUE(Util::VerifyProductImage(work.Path() / "demo.img", bundled));
}

} // namespace
} // namespace Korvel
