// The two checks of a product image: Util::VerifyProductImage before the
// process runner, and the installation script as root. Both tables below run
// every case against both (the script's half as root only).

#include "RunnerTestSupport.h"

#include "utils/ProductImage.h"

#include <boost/filesystem/operations.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <sstream>

#include <unistd.h>

namespace Korvel {
namespace {

namespace support = ::Korvel::Test;

namespace fs = boost::filesystem;

using Util::ProductImageFormat::kSignatureLengthSize;
using Util::ProductImageFormat::kTrailerSize;

// Fixture for the tests that need a signed image. Each test gets a fresh object, so it starts with
// its own work folder and its own good.img, and can add or overwrite files there without affecting
// another test.
class ProductImageTest : public ::testing::Test {
protected:
    // Leaves the product folder at src/demo under the work folder after packing it. The test with
    // a second key packs that same folder again, so the location matters beyond this constructor.
    ProductImageTest()
    {
        const fs::path folder = support::MakeProductFolder(m_work.Path() / "src", "demo", "echo demo", "data");
        support::MakeProductImage(folder, Good());
    }

    fs::path Good() const { return m_work.Path() / "good.img"; }
    fs::path Work() const { return m_work.Path(); }

    // Fixes the key and the product name, so that in the tables only the image varies. Tests that
    // vary the key or the name call Util::VerifyProductImage directly.
    bool Accepted(const fs::path& image) const
    {
        return Util::VerifyProductImage(image, support::DevSigningPublicKey(), "demo");
    }

    // Whether the bundle's installation script installs the image as the
    // product "demo" (into a folder of the test's own); nothing when not root.
    std::optional<bool> ScriptAccepts(const fs::path& image)
    {
        // An empty optional means "not run", which callers must keep apart from false, "refused".
        // Without root the tables still check the C++ half.
        if (::geteuid() != 0) {
            return std::nullopt;
        }
        const fs::path resources = Work() / "resources";
        // The script and key are laid out once per test and reused by later calls, since a table
        // calls this for each of its cases. The key gets the name and folder that
        // SigningKeyIsInTheResourcesKeysFolder expects.
        if (!fs::exists(resources)) {
            fs::create_directories(resources / "scripts");
            fs::create_directories(resources / "keys");
            fs::copy_file(support::BundleScriptsDir() / "install.sh", resources / "scripts" / "install.sh");
            fs::copy_file(support::DevSigningPublicKey(), resources / "keys" / "product-signing.pem");
        }
        const fs::path root = Work() / "opt";
        // Clears what an earlier case installed. Otherwise the demo/demo left by an accepted image
        // would still be there when the next one is refused, and the comparison with the exit code
        // below would fail.
        fs::remove_all(root);
        const auto result = support::RunProgram(
            "/bin/sh", {(resources / "scripts" / "install.sh").string(), image.string(), Work().string(), "demo"},
            {{"KORVEL_INSTALL_ROOT", root.string()}});
        // The exit code alone is not enough: success must leave demo/demo behind and failure must
        // not. An image the script is expected to accept therefore has to contain demo/demo, or
        // this check fails even though the script exits with 0.
        const bool installed = fs::exists(root / "demo" / "demo");
        EXPECT_EQ(installed, result.exitCode == 0) << result.output;
        return result.exitCode == 0;
    }

    support::ScratchFolder m_work;
};

// The same image and key give both results, so the second call shows that a valid signature is not
// sufficient: the contents must also belong to the product asked for.
TEST_F(ProductImageTest, ImageSignedWithTheKeyForTheProductPasses)
{
    EXPECT_TRUE(Accepted(Good()));
    EXPECT_FALSE(Util::VerifyProductImage(Good(), support::DevSigningPublicKey(), "other"));
}

// The good image with its length bytes replaced.
std::string WithSignatureLength(std::string image, std::uint64_t length)
{
    // Writes the length big-endian, at the start of the trailer. The first byte gets the highest
    // bits and the last a shift of 0, so 256 puts 1 in the last byte but one and 0 in the last.
    // The image must be at least kTrailerSize long, as the index is unsigned and would wrap.
    for (std::size_t i = 0; i < kSignatureLengthSize; ++i) {
        image[image.size() - kTrailerSize + i] =
            static_cast<char>((length >> (8 * (kSignatureLengthSize - 1 - i))) & 0xff);
    }
    return image;
}

// Inverse of WithSignatureLength, reading the same bytes in the same order.
std::uint64_t SignatureLength(const std::string& image)
{
    std::uint64_t length = 0;
    for (std::size_t i = 0; i < kSignatureLengthSize; ++i) {
        // The cast to unsigned char prevents sign extension. Where char is signed, a byte of 0x80
        // would otherwise widen to a value with all upper bits set and overwrite the part of the
        // length already read.
        length = (length << 8) | static_cast<unsigned char>(image[image.size() - kTrailerSize + i]);
    }
    return length;
}

TEST_F(ProductImageTest, BothChecksRefuseMalformedSignatureBlocksAndDamage)
{
    const std::string good = support::ReadFile(Good());
    const std::uint64_t signatureLength = SignatureLength(good);
    // An image is payload, signature and trailer in that order, so the payload size is what
    // remains after the other two. The block taken below is signature plus trailer, everything
    // that signing added.
    const std::size_t payloadSize = good.size() - kTrailerSize - signatureLength;
    const std::string block = good.substr(payloadSize);
    // Works on a copy, leaving the good image intact for the other cases. XOR with 1 changes the
    // byte whatever its value, for example 0x61 to 0x60, so the case cannot end up identical to
    // the original. The offset must lie inside the image.
    const auto flipped = [&](std::size_t at) {
        std::string image = good;
        image[at] = static_cast<char>(image[at] ^ 0x01);
        return image;
    };
    struct Case {
        const char* name;
        // Built only when the case runs. The lambdas refer to the locals above, so the table must
        // not outlive this test body.
        std::function<std::string()> image;
        bool accepted;
    };
    // The length cases move the boundary between payload and signature. One too large takes the
    // last payload byte into the signature; good.size() - kTrailerSize leaves a payload of 0
    // bytes; good.size() asks for kTrailerSize bytes more than precede the trailer. With a second
    // block the trailer is well formed, but the signature now stands behind a payload that
    // includes the first block. Offset size - 3 hits the magic line, whose last byte is the line
    // feed.
    const Case cases[] = {
        {"the signed image", [&] { return good; }, true},
        {"empty", [] { return std::string(); }, false},
        {"the signature block alone", [&] { return block; }, false},
        {"the trailer alone", [&] { return good.substr(good.size() - kTrailerSize); }, false},
        {"unsigned archive", [&] { return good.substr(0, payloadSize); }, false},
        {"data appended", [&] { return good + "x"; }, false},
        {"a second signature block", [&] { return good + block; }, false},
        {"length one too large", [&] { return WithSignatureLength(good, signatureLength + 1); }, false},
        {"length one too small", [&] { return WithSignatureLength(good, signatureLength - 1); }, false},
        {"length 0", [&] { return WithSignatureLength(good, 0); }, false},
        {"length 2^63", [&] { return WithSignatureLength(good, std::uint64_t(1) << 63); }, false},
        {"length of the whole file", [&] { return WithSignatureLength(good, good.size() - kTrailerSize); }, false},
        {"length beyond the file", [&] { return WithSignatureLength(good, good.size()); }, false},
        {"payload cut short", [&] { return good.substr(0, payloadSize / 2) + block; }, false},
        {"payload cut at the front", [&] { return good.substr(10); }, false},
        {"missing line feed", [&] { return good.substr(0, good.size() - 1); }, false},
        {"magic line changed", [&] { return flipped(good.size() - 3); }, false},
        {"payload byte changed", [&] { return flipped(20); }, false},
        {"signature byte changed", [&] { return flipped(payloadSize + 10); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path image = Work() / "case.img";
        support::WriteFile(image, c.image());

        EXPECT_EQ(Accepted(image), c.accepted);
        const auto script = ScriptAccepts(image);
        if (script) {
            EXPECT_EQ(*script, c.accepted);
        }
    }
}

// The helpers down to HardLink fill an entry in the order path, type, mode, content, hard link
// target. For a symbolic link, written out in the table, the content field holds its target.
support::ArchiveEntry Folder(const std::string& path)
{
    return {path, S_IFDIR, 0755, "", ""};
}

support::ArchiveEntry File(const std::string& path)
{
    return {path, S_IFREG, 0755, "#!/bin/sh\n", ""};
}

support::ArchiveEntry Node(const std::string& path, mode_t type)
{
    return {path, type, 0644, "", ""};
}

// A hard link is a regular-file entry with a non-empty last field. File leaves that field empty,
// and that is what tells the two apart.
support::ArchiveEntry HardLink(const std::string& path, const std::string& target)
{
    return {path, S_IFREG, 0755, "", target};
}

TEST_F(ProductImageTest, BothChecksWantTheConfiguredProductsFolderAndNothingElse)
{
    // An empty scriptAccepts means that the script must agree with accepted. It is set only where
    // the two checks are meant to differ, so a new case normally ends in std::nullopt.
    struct Case {
        const char* name;
        std::vector<support::ArchiveEntry> entries;
        bool accepted;
        // Where the installation script differs: GNU tar drops a leading "/"
        // (also of a hard link's target).
        std::optional<bool> scriptAccepts;
    };
    // Order within an archive matters: a hard link to demo/demo passes after that file and is
    // refused before it. A target must also stay in the folder once resolved, so
    // demo/../../../../etc/passwd is refused although it begins with demo/. Linking to a symbolic
    // link such as demo/current is allowed, linking to a folder is not.
    const Case cases[] = {
        {"folder, files, link, subfolder",
         {Folder("demo/"),
          File("demo/demo"),
          Folder("demo/lib/"),
          File("demo/lib/data"),
          {"demo/current", S_IFLNK, 0777, "lib", ""}},
         true,
         std::nullopt},
        {"long names", {Folder("demo/"), File("demo/demo"), File("demo/" + std::string(200, 'n'))}, true, std::nullopt},
        {"files without a folder entry", {File("demo/demo")}, true, std::nullopt},
        {"another product", {Folder("other/"), File("other/other")}, false, std::nullopt},
        {"the product and another folder", {Folder("demo/"), File("demo/demo"), Folder("stray/")}, false, std::nullopt},
        {"another folder first", {File("stray/x"), File("demo/demo")}, false, std::nullopt},
        {"an entry climbing out", {Folder("demo/"), File("demo/demo"), File("demo/../escape")}, false, std::nullopt},
        {"an absolute path", {File("/demo/demo")}, false, true},
        {"a file named like the product", {File("demo")}, false, std::nullopt},
        {"a character device", {Folder("demo/"), File("demo/demo"), Node("demo/null", S_IFCHR)}, false, std::nullopt},
        {"a block device", {Folder("demo/"), File("demo/demo"), Node("demo/disk", S_IFBLK)}, false, std::nullopt},
        {"a FIFO", {Folder("demo/"), File("demo/demo"), Node("demo/pipe", S_IFIFO)}, false, std::nullopt},
        {"hard links to a file and a link of the folder",
         {Folder("demo/"),
          File("demo/demo"),
          Folder("demo/bin/"),
          HardLink("demo/bin/demo", "demo/demo"),
          {"demo/current", S_IFLNK, 0777, "bin", ""},
          HardLink("demo/latest", "demo/current")},
         true,
         std::nullopt},
        {"a hard link to a file outside the folder",
         {Folder("demo/"), File("demo/demo"), HardLink("demo/passwd", "etc/passwd")},
         false,
         std::nullopt},
        {"a hard link climbing out",
         {Folder("demo/"), File("demo/demo"), HardLink("demo/passwd", "demo/../../../../etc/passwd")},
         false,
         std::nullopt},
        {"an absolute hard link",
         {Folder("demo/"), File("demo/demo"), HardLink("demo/passwd", "/etc/passwd")},
         false,
         std::nullopt},
        {"an absolute hard link into the folder",
         {Folder("demo/"), File("demo/demo"), HardLink("demo/alias", "/demo/demo")},
         false,
         true},
        {"a hard link to a folder",
         {Folder("demo/"), File("demo/demo"), HardLink("demo/alias", "demo/")},
         false,
         std::nullopt},
        {"a hard link to a later file",
         {Folder("demo/"), HardLink("demo/alias", "demo/demo"), File("demo/demo")},
         false,
         std::nullopt},
        {"a hard link to nothing",
         {Folder("demo/"), File("demo/demo"), HardLink("demo/alias", "demo/none")},
         false,
         std::nullopt},
        {"a hard link named like the product", {File("demo/demo"), HardLink("demo", "demo/demo")}, false, std::nullopt},
        {"an empty archive", {}, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path payload = Work() / "case.tgz";
        const fs::path image = Work() / "case.img";
        support::WriteArchive(payload, c.entries);
        // Each archive gets a genuine signature, so a refusal in this table comes from the
        // contents. The payload has to be written first, as signing reads it.
        support::SignArchive(payload, image);

        EXPECT_EQ(Accepted(image), c.accepted);
        const auto script = ScriptAccepts(image);
        if (script) {
            // For "an absolute path" this expects true from the script while Accepted must return
            // false; with std::nullopt both are held to the same value.
            EXPECT_EQ(*script, c.scriptAccepts.value_or(c.accepted));
        }
    }

    // A signed payload that is no archive at all.
    support::WriteFile(Work() / "text", "not an archive");
    // The signature matches here too, so the refusal has to come from failing to read the payload
    // as an archive. Only the C++ check is run on it.
    support::SignArchive(Work() / "text", Work() / "text.img");
    EXPECT_FALSE(Accepted(Work() / "text.img"));
}

// The log says which check refused an image: one whose contents are refused
// carries a valid signature.
TEST_F(ProductImageTest, RefusalLogNamesTheCheckThatRefused)
{
    support::WriteArchive(Work() / "fifo.tgz", {Folder("demo/"), File("demo/demo"), Node("demo/pipe", S_IFIFO)});
    support::SignArchive(Work() / "fifo.tgz", Work() / "fifo.img");
    support::WriteArchive(Work() / "out.tgz", {Folder("demo/"), File("demo/demo"), HardLink("demo/x", "/etc/passwd")});
    support::SignArchive(Work() / "out.tgz", Work() / "out.img");
    // The changed byte lies in the payload, which breaks the signature, so the log must name the
    // signature check and not the contents check.
    std::string tampered = support::ReadFile(Good());
    tampered[20] = static_cast<char>(tampered[20] ^ 0x01);
    support::WriteFile(Work() / "tampered.img", tampered);

    // Streams the path instead of joining strings, because Boost puts a streamed path in quotes
    // and the expected line has to match the logged one exactly.
    const auto line = [](const char* check, const fs::path& image, const std::string& outcome) {
        std::ostringstream text;
        text << check << " of product image " << image << outcome;
        return text.str();
    };
    struct Case {
        fs::path image;
        std::string expected;
    };
    const Case cases[] = {
        {Good(), line("Signature and contents checks", Good(), " passed")},
        {Work() / "tampered.img", line("Signature check", Work() / "tampered.img", " failed")},
        {Work() / "fifo.img",
         line("Contents check", Work() / "fifo.img", " failed: holds \"demo/pipe\", a device node, FIFO or socket")},
        {Work() / "out.img", line("Contents check", Work() / "out.img",
                                  " failed: holds \"demo/x\", a hard link to \"/etc/passwd\", which is no earlier "
                                  "file of the folder demo")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image.filename().string());
        // A new capture for each case, made before the check runs, keeps lines of earlier images
        // out of the count below.
        support::LogCapture log;
        Accepted(c.image);
        const auto lines = log.Lines();
        const auto checkLines = std::count_if(lines.begin(), lines.end(), [](const std::string& text) {
            return text.find(" of product image ") != std::string::npos;
        });
        // Exactly one verdict per image: a line saying that the signature passed, followed by one
        // saying that the contents failed, would count as 2 and fail.
        EXPECT_EQ(checkLines, 1) << ::testing::PrintToString(lines);
        EXPECT_THAT(lines, ::testing::Contains(c.expected));
    }
}

TEST_F(ProductImageTest, ImageSignedWithAnotherKeyIsRefused)
{
    const fs::path otherKey = Work() / "other-key.pem";
    const fs::path otherPublic = Work() / "other.pem";
    // Assertions that end the test, since without both key files the refusals below could come
    // from a missing key instead of a wrong one.
    ASSERT_EQ(support::RunProgram("/usr/bin/openssl", {"genpkey", "-algorithm", "RSA", "-pkeyopt",
                                                       "rsa_keygen_bits:2048", "-out", otherKey.string()})
                  .exitCode,
              0);
    ASSERT_EQ(support::RunProgram("/usr/bin/openssl",
                                  {"pkey", "-in", otherKey.string(), "-pubout", "-out", otherPublic.string()})
                  .exitCode,
              0);

    EXPECT_FALSE(Util::VerifyProductImage(Good(), otherPublic, "demo"));

    const fs::path foreign = Work() / "foreign.img";
    support::MakeProductImage(Work() / "src" / "demo", foreign, otherKey);
    // The control for the next line: the foreign image is valid under its own key, so only the
    // choice of key can explain its refusal under the development key.
    EXPECT_TRUE(Util::VerifyProductImage(foreign, otherPublic, "demo"));
    EXPECT_FALSE(Accepted(foreign));
}

// Unreadable input has to give a plain false. An exception leaving VerifyProductImage would fail
// this test as well. The key cases use the good image, so the key file is the only thing wrong.
TEST_F(ProductImageTest, MissingFilesAreRefused)
{
    EXPECT_FALSE(Accepted(Work() / "missing.img"));
    EXPECT_FALSE(Util::VerifyProductImage(Good(), Work() / "missing.pem", "demo"));
    support::WriteFile(Work() / "garbage.pem", "not a key");
    EXPECT_FALSE(Util::VerifyProductImage(Good(), Work() / "garbage.pem", "demo"));
}

TEST_F(ProductImageTest, SigningKeyIsInTheResourcesKeysFolder)
{
    // Compared from the file name upwards, which leaves the location of the resources folder
    // itself open.
    const fs::path key = Util::GetProductSigningKeyPath();
    EXPECT_EQ(key.filename(), "product-signing.pem");
    EXPECT_EQ(key.parent_path().filename(), "keys");
    EXPECT_EQ(key.parent_path().parent_path().filename(), "resources");
}

// Uses the key file as it lies in the built bundle and needs no fixture, as it makes its own
// image. A missing key file is a failure, not a reason to skip.
TEST(BundleSigningKeyTest, BundleCarriesThePublicKeyOfTheBuild)
{
    const fs::path bundled = support::BinaryDir() / "bundle" / "installer.app" / "Contents" / "Resources" /
                             "resources" / "keys" / "product-signing.pem";
    ASSERT_TRUE(fs::exists(bundled));
    // The image below is signed with the development key, so it can only verify if the bundle
    // holds the matching public key. With a different key the test is skipped, as a refusal would
    // say nothing about the bundle.
    if (support::ReadFile(bundled) != support::ReadFile(support::DevSigningPublicKey())) {
        GTEST_SKIP() << "the build bundles a deployment key";
    }
    support::ScratchFolder work;
    const fs::path folder = support::MakeProductFolder(work.Path(), "demo", "echo demo", "data");
    support::MakeProductImage(folder, work.Path() / "demo.img");
    EXPECT_TRUE(Util::VerifyProductImage(work.Path() / "demo.img", bundled, "demo"));
}

} // namespace
} // namespace Korvel
