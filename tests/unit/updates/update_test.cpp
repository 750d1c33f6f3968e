/*
 * Tests the program's self-update, from reading signatures and versions to the restart into a new
 * copy. The plain tests feed single functions with good and bad input, while the fixture tests
 * send page calls through a headless shell whose App talks to a fake server. Such a call checks
 * the feed, downloads the package, verifies and unpacks it, and moves the "current" link of a
 * made-up install tree. The update key and the install layout are process-wide overrides that the
 * fixture sets before each test and clears after it. The keys and signatures need the minisign
 * command to be installed.
 */
#include "app/lifecycle.h"
#include "commands/router.h"
#include "fake_server.h"
#include "updates/minisign.h"
#include "updates/semver.h"
#include "updates/update.h"
#include "test_support.h"
#include "app/housekeeping.h"

#include <archive.h>
#include <archive_entry.h>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace kobalune {
namespace {

namespace fs = std::filesystem;
using testing::FakeResponse;
using testing::FakeServer;
using testing::read_text;
using testing::RunningShell;
using testing::TempDir;
using testing::write_text;

// Keys and signatures come from Debian's minisign program, so the reader is
// checked against the format as its authors write it.
struct MinisignKeys {
    // Makes the key pair at once. The name keeps pairs apart, so several signers can share one
    // folder.
    explicit MinisignKeys(const fs::path& folder, const std::string& name)
        : public_file(folder / (name + ".pub"))
        , secret_file(folder / (name + ".key"))
    {
        run("minisign -G -W -p '" + public_file.string() + "' -s '" + secret_file.string() + "' >/dev/null 2>&1");
    }

    // ASSERT_EQ can only be used in a function returning void, which is why the command runs here
    // and not in the constructor or in sign(). A failure is recorded and ends this function, but
    // the caller carries on.
    static void run(const std::string& command)
    {
        int status = std::system(command.c_str());
        ASSERT_EQ(status, 0) << command;
    }

    /// The build setting's form: the .pub file encoded as a whole.
    std::string setting() const
    {
        auto text = read_text(public_file);
        // The encoded length counts the closing NUL, so the string is cut back to its text below.
        // Three bytes, for example, need 5 characters of room and leave 4.
        std::string out(sodium_base64_ENCODED_LEN(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
        sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(), sodium_base64_VARIANT_ORIGINAL);
        out.resize(std::strlen(out.c_str()));
        return out;
    }

    /// Signs a file; returns the .minisig text.
    std::string sign(const fs::path& file, const std::string& trusted_comment = "timestamp:1 file:package") const
    {
        fs::path signature = file.string() + ".minisig";
        // The same path is signed again by other keys or with new content. With the old signature
        // gone, a failed run gives an empty string and not the earlier signer's text.
        fs::remove(signature);
        run("minisign -S -s '" + secret_file.string() + "' -m '" + file.string() + "' -x '" + signature.string() + "' -t '" + trusted_comment + "' >/dev/null 2>&1");
        return read_text(signature);
    }

    fs::path public_file;
    fs::path secret_file;
};

// Hashes through the same piecewise interface a download uses. The step of 7 splits the 100,000
// test bytes into 14,285 full pieces and a last one of 5, since substr stops at the end of the
// text. Empty input makes no update call at all.
MinisignHash hash_of(std::string_view bytes)
{
    MinisignHasher hasher;
    // Fed in pieces, as a download arrives.
    for (size_t at = 0; at < bytes.size(); at += 7)
        hasher.update(bytes.substr(at, 7));
    return hasher.finish();
}

// Encodes a whole .minisig text for the feed, with the same cut at the closing NUL as
// MinisignKeys::setting().
std::string base64(std::string_view text)
{
    std::string out(sodium_base64_ENCODED_LEN(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

// Joins the three steps as one call, so a test can compare a single error message. The key is read
// first, then the signature, and only when both are readable are the bytes hashed and checked.
Result<void> verify(const std::string& key_text, const std::string& signature_text, std::string_view bytes)
{
    TRY_RESULT(key, read_minisign_public_key(key_text));
    TRY_RESULT(signature, read_minisign_signature(signature_text));
    return verify_minisign(key, signature, hash_of(bytes));
}

// Signs one package, shows that the untouched set is accepted, then changes one thing at a time.
// The exact messages matter: they tell which of the checks refused, so a forgery stopped for the
// wrong reason fails the test as well.
TEST(MinisignTest, AcceptsWhatMinisignSignedAndRefusesEveryForgery)
{
    TempDir temp;
    MinisignKeys keys(temp.path(), "release");
    MinisignKeys other(temp.path(), "other");
    std::string bytes(100'000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 31 % 251);
    // The file holds the same bytes as the string, so the signature made from the file can be
    // checked against the string and its altered copies.
    write_text(temp.path() / "package.tar.gz", bytes);
    std::string signature = keys.sign(temp.path() / "package.tar.gz");
    ASSERT_NE(signature.find("trusted comment: timestamp:1 file:package"), std::string::npos);

    // Good: the key in any of its forms, the signature as text or in base64.
    EXPECT_FALSE(verify(keys.setting(), signature, bytes).is_error());
    EXPECT_FALSE(verify(read_text(keys.public_file), base64(signature), bytes).is_error());
    // Drops the comment line, leaving what follows the first line break: the bare key, the third
    // form that is accepted.
    auto key_line = read_text(keys.public_file).substr(read_text(keys.public_file).find('\n') + 1);
    EXPECT_FALSE(verify(key_line, signature, bytes).is_error());

    std::string flipped = bytes;
    // One changed bit in the middle keeps the length the same, so only the hash can give it away.
    flipped[54'321] ^= 0x01;
    std::string tampered = signature;
    // Both texts are 12 characters long, so only the content of the trusted comment changes. The
    // package's own signature still matches, and the error has to come from the separate signature
    // over the comment.
    tampered.replace(tampered.find("file:package"), 12, "file:evil123");

    struct Case {
        const char* name;
        std::string key;
        std::string signature;
        std::string bytes;
        const char* error;
    };
    const Case cases[] = {
        { "a flipped byte", keys.setting(), signature, flipped, "signature verification failed: the package does not match its signature" },
        { "a missing byte", keys.setting(), signature, bytes.substr(1), "signature verification failed: the package does not match its signature" },
        { "another key", other.setting(), signature, bytes, "signature verification failed: the package was signed with another key" },
        { "a tampered trusted comment", keys.setting(), tampered, bytes, "signature verification failed: the trusted comment does not match its signature" },
        { "no signature", keys.setting(), "", bytes, "signature verification failed: the package is not signed" },
        { "blank signature", keys.setting(), "  \n", bytes, "signature verification failed: the package is not signed" },
        { "not a signature", keys.setting(), "bm90IGEgc2lnbmF0dXJl", bytes, "signature verification failed: the signature is not in minisign format" },
        { "a truncated signature", keys.setting(), signature.substr(0, signature.find("trusted comment")), bytes, "signature verification failed: the signature is not in minisign format" },
    };
    for (auto& c : cases) {
        auto result = verify(c.key, c.signature, c.bytes);
        // An assertion, not an expectation: the next line reads the error, which exists only when
        // the check refused.
        ASSERT_TRUE(result.is_error()) << c.name;
        EXPECT_EQ(result.error().message, c.error) << c.name;
    }

    // A signature whose key id was rewritten to the right key's still fails:
    // the signature itself was made by the other key.
    std::string foreign = other.sign(temp.path() / "package.tar.gz");
    auto foreign_signature = read_minisign_signature(foreign);
    auto key = read_minisign_public_key(keys.setting());
    ASSERT_FALSE(foreign_signature.is_error());
    ASSERT_FALSE(key.is_error());
    // With its own id this signature would be refused as "signed with another key", like the case
    // in the table. Copying the id gets it past that comparison, so the refusal has to come from
    // the signature's mathematics, and the message differs accordingly.
    foreign_signature->key_id = key->key_id;
    auto forged = verify_minisign(*key, *foreign_signature, hash_of(bytes));
    ASSERT_TRUE(forged.is_error());
    EXPECT_EQ(forged.error().message, "signature verification failed: the package does not match its signature");
}

// A signature in the older format is refused even though the right key made it over the right
// bytes. Unreadable keys have to give an error, while the key built into the program has to be
// readable, or no update could ever be verified.
TEST(MinisignTest, RefusesTheLegacyFormatAndBadKeys)
{
    TempDir temp;
    MinisignKeys keys(temp.path(), "release");
    write_text(temp.path() / "file", "payload");
    // Without -x, minisign puts the signature next to the file as file.minisig, which is read
    // below.
    MinisignKeys::run("minisign -S -l -s '" + keys.secret_file.string() + "' -m '" + (temp.path() / "file").string() + "' >/dev/null 2>&1");
    auto legacy = verify(keys.setting(), read_text(temp.path() / "file.minisig"), "payload");
    ASSERT_TRUE(legacy.is_error());
    EXPECT_EQ(legacy.error().message, "signature verification failed: unsupported signature algorithm");

    for (auto bad : { "", "not base64 at all!", "RWQ=", "dW50cnVzdGVkIGNvbW1lbnQ6IHgK" })
        EXPECT_TRUE(read_minisign_public_key(bad).is_error()) << bad;
    // The compiled-in key is a well-formed key.
    EXPECT_FALSE(read_minisign_public_key(KOBALUNE_UPDATE_PUBLIC_KEY).is_error());
}

// Compares each version with its right neighbour in both directions, so the 13 entries give 12
// pairs. A new entry has to go exactly where its precedence puts it. Two pairs catch a comparison
// by text: beta.2 comes before beta.11, and 0.2.0 before 0.10.0.
TEST(SemVerTest, OrdersByPrecedence)
{
    const char* ascending[] = { "0.0.9", "0.1.0-alpha", "0.1.0-alpha.1", "0.1.0-alpha.beta", "0.1.0-beta", "0.1.0-beta.2", "0.1.0-beta.11", "0.1.0-rc.1", "0.1.0", "0.1.1", "0.2.0", "0.10.0", "1.0.0" };
    for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
        auto a = parse_semver(ascending[i]);
        auto b = parse_semver(ascending[i + 1]);
        ASSERT_TRUE(a && b) << ascending[i];
        EXPECT_LT(compare_semver(*a, *b), 0) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_GT(compare_semver(*b, *a), 0) << ascending[i + 1] << " > " << ascending[i];
    }
    // A leading "v" is accepted and build metadata does not count, so these two are equal.
    EXPECT_EQ(compare_semver(*parse_semver("v1.2.3+build.5"), *parse_semver("1.2.3")), 0);
    // Among these are missing and extra parts, leading zeros, empty suffixes and a path in front
    // of a version. The last matters because the version also names a folder in the install tree.
    for (auto bad : { "", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.x", "1.2.3+", "-1.2.3", "1..3", "../1.2.3" })
        EXPECT_FALSE(parse_semver(bad)) << bad;
}

TEST(UpdateFeedTest, BuildsTheAddressAndDemandsHttpsElsewhere)
{
    struct Case {
        const char* base;
        const char* address; ///< nullptr: fails
        const char* error;
    };
    const Case cases[] = {
        { "http://localhost:4000", "http://localhost:4000/api/v1/updates/linux-x86_64/0.1.0", nullptr },
        { "http://LOCALHOST", "http://localhost/api/v1/updates/linux-x86_64/0.1.0", nullptr },
        { "http://127.0.0.1:9", "http://127.0.0.1:9/api/v1/updates/linux-x86_64/0.1.0", nullptr },
        { "http://[::1]:8080", "http://[::1]:8080/api/v1/updates/linux-x86_64/0.1.0", nullptr },
        { "https://api.kobalune.app", "https://api.kobalune.app/api/v1/updates/linux-x86_64/0.1.0", nullptr },
        { "http://example.com", nullptr, "update endpoint must use https" },
        { "http://127.0.0.2", nullptr, "update endpoint must use https" },
        { "http://localhost.example.com", nullptr, "update endpoint must use https" },
    };
    for (auto& c : cases) {
        auto address = update_feed_address(c.base, "0.1.0");
        if (c.address) {
            // GoogleTest evaluates the streamed message only when the assertion fails, so error()
            // is not touched for a good address.
            ASSERT_FALSE(address.is_error()) << c.base << ": " << address.error().message;
            EXPECT_EQ(*address, c.address);
        } else {
            ASSERT_TRUE(address.is_error()) << c.base;
            EXPECT_EQ(address.error().message, c.error);
        }
    }
    EXPECT_TRUE(update_feed_address("no address", "0.1.0").is_error());
}

// The reader has three outcomes: an error, a good answer without an update, and a release. That is
// why the tests look at is_error() first and at the optional inside afterwards.
TEST(UpdateFeedTest, ReadsBothShapesOfTheReleaseDocument)
{
    auto direct = read_release_document(R"({"version":"0.2.0","notes":"Faster","pub_date":"2026-12-01T00:00:00Z","url":"https://x/p.tar.gz","signature":"sig"})", "0.1.0");
    ASSERT_FALSE(direct.is_error()) << direct.error().message;
    ASSERT_TRUE(*direct);
    EXPECT_EQ((*direct)->version, "0.2.0");
    EXPECT_EQ((*direct)->notes, "Faster");
    EXPECT_EQ((*direct)->url, "https://x/p.tar.gz");
    EXPECT_EQ((*direct)->signature, "sig");

    // The document lists two platforms and the linux-x86_64 entry has to win, though it comes
    // second. Its version counts as newer than 0.1.0 because the patch number decides before the
    // beta suffix does. Missing notes leave the field empty and are no error.
    auto per_platform = read_release_document(R"({"version":"v0.1.1-beta.1","platforms":{"windows-x86_64":{"url":"https://w","signature":"w"},"linux-x86_64":{"url":"https://l","signature":"l"}}})", "0.1.0");
    ASSERT_FALSE(per_platform.is_error()) << per_platform.error().message;
    ASSERT_TRUE(*per_platform);
    EXPECT_EQ((*per_platform)->url, "https://l");
    EXPECT_FALSE((*per_platform)->notes);

    // None of these is newer than 0.1.0: a release candidate comes before its release, and build
    // metadata does not make a version newer. The answer is good but holds no release.
    for (auto same_or_older : { "0.1.0", "0.0.9", "0.1.0-rc.1", "0.1.0+build.2" }) {
        auto none = read_release_document(std::string(R"({"url":"https://x","signature":"s","version":")") + same_or_older + "\"}", "0.1.0");
        ASSERT_FALSE(none.is_error()) << same_or_older;
        EXPECT_FALSE(*none) << same_or_older;
    }
    for (auto bad : { "", "[]", R"({"url":"https://x"})", R"({"version":"two","url":"https://x"})", R"({"version":"0.2.0"})", R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"w"}}})" }) {
        auto refused = read_release_document(bad, "0.1.0");
        ASSERT_TRUE(refused.is_error()) << bad;
        // rfind with position 0 can match only at the very start, so this checks the prefix and
        // leaves the detail after it open.
        EXPECT_EQ(refused.error().message.rfind("the update feed sent an unusable answer: ", 0), 0u) << refused.error().message;
    }
}

// Progress is rounded down to whole percents and reported only when that number changes. The
// lambda replays a download chunk by chunk. It never writes to last itself, so the function has to
// update it, or an unchanged percentage would be sent again.
TEST(UpdateProgressTest, SendsEachWholePercentStep)
{
    auto run = [](std::optional<uint64_t> total, std::vector<uint64_t> chunks) {
        double last = -1;
        uint64_t received = 0;
        std::vector<double> sent;
        for (auto chunk : chunks) {
            received += chunk;
            if (auto percent = next_update_progress(last, received, total))
                sent.push_back(*percent);
        }
        return sent;
    };
    // The running sums are 500, 1,000, 41,000 and 100,000 of 100,000 bytes. The first is half a
    // percent and is sent as 0, because last starts at -1 and even 0 is then a change.
    EXPECT_EQ(run(100'000, { 500, 500, 40'000, 59'000 }), (std::vector<double> { 0, 1, 41, 100 }));
    // 1,000,000 / 16,384 is 61, and one more makes 62 chunks, together 1,015,808 bytes. Each chunk
    // adds about 1.64 percent, so each one reaches a new whole number: 1.6, 3.3, 4.9, 6.6 and 8.2
    // are sent as 1, 3, 4, 6 and 8. The last chunk passes the total and is held at 100.
    std::vector<uint64_t> chunks(1'000'000 / 16'384 + 1, 16'384);
    auto sent = run(1'000'000, chunks);
    EXPECT_EQ(sent.size(), 62u);
    EXPECT_EQ(std::vector<double>(sent.begin(), sent.begin() + 5), (std::vector<double> { 1, 3, 4, 6, 8 }));
    EXPECT_EQ(sent.back(), 100);
    // Without a known total there is no percentage to work out: the first chunk sends 0 and later
    // ones send nothing.
    EXPECT_EQ(run(std::nullopt, { 10, 10, 10 }), (std::vector<double> { 0 }));
    EXPECT_EQ(run(0, { 10 }), (std::vector<double> { 100 })) << "a total of 0 counts as 1";
}

// Packages written entry by entry, so that hostile ones can be made too.
struct PackageEntry {
    // Goes into the archive as written here, so absolute names and ".." reach the unpacker
    // unchanged.
    std::string name;
    enum class Type { File,
        Folder,
        Link,
        HardLink,
        Fifo } type { Type::File };
    std::string content; ///< the bytes, or the link's target
    // The permission bits of the entry, including set-id bits where a test wants them.
    int mode { 0644 };
};

// Writes a gzip-compressed tar file straight through libarchive, without the path checks an
// ordinary packing tool might make. Entries keep the order of the list, which matters for packages
// that first place a link and then try to use it.
void write_package(const fs::path& path, const std::vector<PackageEntry>& entries)
{
    archive* out = archive_write_new();
    archive_write_add_filter_gzip(out);
    archive_write_set_format_pax_restricted(out);
    ASSERT_EQ(archive_write_open_filename(out, path.c_str()), ARCHIVE_OK);
    for (auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_perm(entry, e.mode);
        switch (e.type) {
        case PackageEntry::Type::File:
            archive_entry_set_filetype(entry, AE_IFREG);
            // A tar header comes before the data and states its length, so the size has to be set
            // before the header is written.
            archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
            break;
        case PackageEntry::Type::Folder:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case PackageEntry::Type::Link:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.content.c_str());
            break;
        case PackageEntry::Type::HardLink:
            // A hard link is stored as a regular file entry that names another entry. It carries
            // no data of its own, so no size is set.
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, e.content.c_str());
            break;
        case PackageEntry::Type::Fifo:
            archive_entry_set_filetype(entry, AE_IFIFO);
            break;
        }
        archive_write_header(out, entry);
        // Only files have bytes to write. For the link types content is the target, which is
        // already in the header.
        if (e.type == PackageEntry::Type::File && !e.content.empty())
            archive_write_data(out, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    // Closing writes out the end of the archive. The file is complete only after this, and callers
    // sign or unpack it right away.
    archive_write_close(out);
    archive_write_free(out);
}

using Type = PackageEntry::Type;

// A valid package with the cases an unpacker has to handle: names starting with "./", a launcher
// with the set-user-id bit (04755), a link beside its target, and a link that climbs one level yet
// stays inside. There is no entry for bin, so its folder has to be made for the link. This is also
// the default tree that offer() serves.
const std::vector<PackageEntry> GoodTree = {
    { "./", Type::Folder, "", 0755 },
    { "./kobalune", Type::File, "#!/bin/sh\necho new\n", 04755 },
    { "./share/", Type::Folder, "", 0755 },
    { "./share/readme.txt", Type::File, "hello", 0644 },
    { "./share/latest", Type::Link, "readme.txt" },
    { "./bin/launch", Type::Link, "../kobalune" },
};

// Unpacks the good tree and looks at the result, then gives each bad package a folder of its own.
// The size limit is 1 << 20, or 1,048,576 bytes, throughout.
TEST(UpdatePackageTest, UnpacksOnlyFilesFoldersAndLinksThatStayInside)
{
    TempDir temp;
    write_package(temp.path() / "good.tar.gz", GoodTree);
    auto tree = temp.path() / "good";
    auto unpacked = unpack_update_package(temp.path() / "good.tar.gz", tree, 1 << 20);
    ASSERT_FALSE(unpacked.is_error()) << unpacked.error().message;
    EXPECT_EQ(read_text(tree / "kobalune"), "#!/bin/sh\necho new\n");
    // Reading through the link shows both that it was made and that its relative target works
    // inside the tree.
    EXPECT_EQ(read_text(tree / "share" / "latest"), "hello");
    struct stat info { };
    ASSERT_EQ(::stat((tree / "kobalune").c_str(), &info), 0);
    EXPECT_TRUE(info.st_mode & S_IXUSR);
    EXPECT_FALSE(info.st_mode & S_ISUID) << "set-id bits are never unpacked";

    struct Case {
        const char* name;
        std::vector<PackageEntry> entries;
        const char* error;
    };
    // Links are judged from the folder that holds them. For a/b/up, two of the three ".." reach
    // the package's top and the third leaves it. In the chain, here/../kobalune-escape looks
    // harmless as text, but "here" is a link to the top folder, so the system would resolve ".."
    // from there to the folder outside. The two files of 614,400 bytes each fit alone, but their
    // sum of 1,228,800 goes over the limit.
    const std::vector<Case> cases = {
        { "absolute name", { { "/tmp/kobalune-escape", Type::File, "x" } }, "a name outside its folder" },
        { "dot-dot", { { "a/../../kobalune-escape", Type::File, "x" } }, "a name outside its folder" },
        { "leading dot-dot", { { "../kobalune-escape", Type::File, "x" } }, "a name outside its folder" },
        { "absolute link", { { "etc", Type::Link, "/etc" } }, "a link leading outside it" },
        { "link out", { { "up", Type::Link, "../.." } }, "a link leading outside it" },
        { "nested link out", { { "a/b/up", Type::Link, "../../../x" } }, "a link leading outside it" },
        { "write through a link", { { "inside", Type::Link, "." }, { "inside/../../kobalune-escape", Type::File, "x" } }, "a name outside its folder" },
        { "a chain of links", { { "here", Type::Link, "." }, { "out", Type::Link, "here/../kobalune-escape" } }, "a link leading outside it" },
        { "hard link", { { "kobalune", Type::File, "x" }, { "copy", Type::HardLink, "kobalune" } }, "a hard link" },
        { "fifo", { { "pipe", Type::Fifo, "", 0644 } }, "neither a file nor a folder" },
        { "too large", { { "big", Type::File, std::string(2 << 20, 'x') } }, "larger than allowed" },
        { "too large together", { { "a", Type::File, std::string(600 << 10, 'x') }, { "b", Type::File, std::string(600 << 10, 'x') } }, "larger than allowed" },
    };
    int n = 0;
    for (auto& c : cases) {
        auto package = temp.path() / ("bad-" + std::to_string(n) + ".tar.gz");
        // The number goes up only after both names are made, so a package and its folder share it.
        // Separate folders keep what one refused package left behind from affecting the next.
        auto destination = temp.path() / ("bad-" + std::to_string(n++));
        write_package(package, c.entries);
        auto result = unpack_update_package(package, destination, 1 << 20);
        ASSERT_TRUE(result.is_error()) << c.name;
        EXPECT_NE(result.error().message.find(c.error), std::string::npos) << c.name << ": " << result.error().message;
    }
    // An error message alone would not show that nothing was written. These are the two places the
    // names aim at: the absolute path, and the folder above each destination.
    EXPECT_FALSE(fs::exists("/tmp/kobalune-escape"));
    EXPECT_FALSE(fs::exists(temp.path() / "kobalune-escape"));

    write_text(temp.path() / "not-a-package", "plain text");
    EXPECT_TRUE(unpack_update_package(temp.path() / "not-a-package", temp.path() / "plain", 1 << 20).is_error());
}

// Surrounds a running shell with a fake install tree, a fake update server and a test key. Tests
// call offer() to publish a package, call() to act as the library page, and then compare the
// reply, the state, the events and the files on disk. The App reports version 0.1.0, which is why
// the feed path ends in that number.
class UpdateInstallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Drops what an earlier test in the same process may have left, such as a pending update
        // or a requested restart.
        reset_update_state_for_testing();
        m_keys = std::make_unique<MinisignKeys>(m_keys_dir.path(), "release");
        set_update_public_key_for_testing(m_keys->setting());

        // An installed copy: <root>/0.1.0 behind <root>/current.
        m_root = m_install.path() / "app";
        write_text(m_root / "0.1.0" / "kobalune", "old launcher");
        // The target is relative to the link's own folder, as the tests expect it after an update
        // too ("0.2.0").
        fs::create_directory_symlink("0.1.0", m_root / "current");
        // Without this override the layout would come from the test program's own path, which lies
        // outside a versioned folder and cannot be updated.
        set_install_layout_for_testing(InstallLayout { m_root, m_root / "0.1.0" });

        // m_app is still null here. Both handlers look at the member when they are called, so it
        // has to be filled in before the windows open and page calls begin.
        platform::ShellHandlers handlers = testing::router_handlers(m_app);
        handlers.on_run_event = [this](platform::RunEvent& event) { on_run_event(*m_app, event); };
        m_running = std::make_unique<RunningShell>(std::move(handlers));
        m_app = &m_running->app();
        testing::open_test_windows(*m_app);
        // Replaces the dead loopback address that RunningShell sets by default. The fixed language
        // makes the expected sentences independent of the machine's settings.
        m_app->state().state.with_locked([&](CoreState& state) {
            state.settings.api_base_url = m_server.url();
            state.settings.locale = "en";
        });
    }

    void TearDown() override
    {
        // The loop ends before the overrides are cleared; the other way round, a handler still at
        // work could see the real key and install layout.
        m_running.reset();
        set_install_layout_for_testing(std::nullopt);
        set_update_public_key_for_testing(std::nullopt);
        reset_update_state_for_testing();
    }

    /// Serves a feed offering 0.2.0 and its package, signed by `signer`.
    void offer(const MinisignKeys& signer, std::vector<PackageEntry> tree = GoodTree)
    {
        auto package = m_keys_dir.path() / "package.tar.gz";
        write_package(package, tree);
        // Signing comes after writing, because the signature covers the finished file. Both are
        // made anew on every call, so a test can offer a second package with another signer or
        // tree.
        std::string signature = signer.sign(package);
        // The feed carries the .minisig text in base64, one of the two forms the signature reader
        // accepts.
        Json feed = { { "version", "0.2.0" }, { "notes", "New things" }, { "pub_date", "2026-12-01T00:00:00Z" },
            { "url", m_server.url() + "/downloads/package.tar.gz" }, { "signature", base64(signature) } };
        m_server.answer("GET", "/api/v1/updates/linux-x86_64/0.1.0", FakeResponse::json(200, feed.dump()));
        FakeResponse download;
        download.headers.emplace_back("Content-Type", "application/gzip");
        download.body = read_text(package);
        m_server.answer("GET", "/downloads/package.tar.gz", download);
    }

    // Calls a command as the library page and waits for its reply. The function returns a value,
    // so a late reply can only be noted with EXPECT and not end the test here.
    platform::HeadlessShell::CallReply call(const std::string& command)
    {
        auto reply = m_running->shell().page_call("library", command, "{}");
        EXPECT_EQ(reply.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        return reply.get();
    }

    std::vector<Json> update_events()
    {
        // Events travel through the shell's loop, so it has to come to rest before they are
        // counted. The list covers the whole test, not just the time since the last call.
        m_running->shell().wait_idle();
        std::vector<Json> out;
        for (auto& event : m_running->shell().events("library")) {
            if (event.event == "kobalune://update")
                out.push_back(Json::parse(event.payload));
        }
        return out;
    }

    // Copies the status while the state is locked, so a test can compare its fields without
    // holding the lock.
    UpdateInfo status()
    {
        return m_app->state().state.with_locked([](CoreState& state) { return state.update_info; });
    }

    std::vector<std::string> staging_leftovers()
    {
        std::vector<std::string> names;
        // When the staging folder is missing, the iterator reports it through this code and is
        // already at its end. A missing folder and an empty one therefore both count as nothing
        // left over.
        std::error_code ignored;
        for (auto& entry : fs::directory_iterator(m_root / ".kobalune-staging", ignored))
            names.push_back(entry.path().filename().string());
        return names;
    }

    TempDir m_keys_dir;
    TempDir m_install;
    fs::path m_root;
    std::unique_ptr<MinisignKeys> m_keys;
    FakeServer m_server;
    // Stays valid after the shell stops, since RunningShell never deletes its App. The handlers
    // refer to this variable itself, not to a copy.
    App* m_app { nullptr };
    // Declared last and so destroyed first, while the server and the folders it uses still exist.
    std::unique_ptr<RunningShell> m_running;
};

// Follows one successful update through all its stages: check, download, moved link, requested
// restart, normal exit and the events sent to the page.
TEST_F(UpdateInstallTest, ChecksDownloadsInstallsAndRestartsIntoTheNewVersion)
{
    offer(*m_keys);
    auto checked = call("check_for_update");
    ASSERT_TRUE(checked.ok) << checked.payload;
    EXPECT_EQ(checked.payload, R"({"available":true,"version":"0.2.0","notes":"New things","progress":null,"error":null})");
    auto feed_requests = m_server.requests("GET", "/api/v1/updates/linux-x86_64/0.1.0");
    ASSERT_EQ(feed_requests.size(), 1u);
    EXPECT_EQ(feed_requests[0].header("x-kobalune-locale"), "en");

    // Capturing starts after the check, so the lines looked for below come from the installation
    // and the exit.
    testing::LogCapture log;
    auto install = m_running->shell().page_call("library", "install_update", "{}");
    std::optional<fs::path> launcher;
    // The request for a restart marks the end of the installation, so the test polls for it and
    // does not wait for the page's reply. It allows 200 rounds of 50 ms, or ten seconds.
    for (int i = 0; i < 200 && !launcher; ++i) {
        launcher = take_restart_launcher();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(launcher) << "no restart was asked for";
    EXPECT_EQ(*launcher, m_root / "current" / "kobalune");
    EXPECT_EQ(fs::read_symlink(m_root / "current"), "0.2.0");
    EXPECT_EQ(read_text(m_root / "current" / "kobalune"), "#!/bin/sh\necho new\n");
    EXPECT_EQ(read_text(m_root / "0.1.0" / "kobalune"), "old launcher") << "the running copy is left alone";
    EXPECT_TRUE(staging_leftovers().empty());
    EXPECT_TRUE(log.contains("update installed, restarting"));
    EXPECT_EQ(m_running->stop(), 0) << "the restart leaves through the normal exit";
    EXPECT_TRUE(log.contains("bye"));

    // Progress: 0 at the start, whole percents while the bytes arrive, null at the end.
    auto events = update_events();
    // The fewest possible are four: the check's event, 0, 100 and the closing null.
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events[0]["available"], true) << "the check's own event";
    EXPECT_EQ(events[1]["progress"], 0);
    EXPECT_TRUE(events[1]["error"].is_null());
    std::vector<double> progress;
    // Leaves out the check's event at the front and the closing one, whose progress is null. How
    // many steps lie between depends on how the bytes arrive, so only their order and the final
    // 100 are checked.
    for (size_t i = 1; i + 1 < events.size(); ++i)
        progress.push_back(events[i]["progress"].get<double>());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 100);
    EXPECT_TRUE(events.back()["progress"].is_null());
    EXPECT_EQ(events.back()["version"], "0.2.0");
    (void)install;
}

// Two installations fail at different stages, the first at the signature and the second at the
// content of a correctly signed package. Both have to leave the link and the version folders as
// they were, give the page a sentence in the user's language and put the technical reason in the
// log.
TEST_F(UpdateInstallTest, ABadSignatureLeavesTheOldInstallUntouched)
{
    MinisignKeys stranger(m_keys_dir.path(), "stranger");
    offer(stranger);
    testing::LogCapture log;
    // No check has run: the installation checks first.
    auto reply = call("install_update");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.payload, "The update's signature is not valid");
    EXPECT_TRUE(log.contains("update install failed: signature verification failed: the package was signed with another key"));
    EXPECT_EQ(fs::read_symlink(m_root / "current"), "0.1.0");
    EXPECT_FALSE(fs::exists(m_root / "0.2.0"));
    EXPECT_TRUE(staging_leftovers().empty()) << "the download is deleted";
    auto now = status();
    // The page still learns that a version exists, even though the release itself is dropped below
    // and has to be fetched anew.
    EXPECT_TRUE(now.available);
    EXPECT_EQ(now.version, "0.2.0");
    EXPECT_FALSE(now.progress);
    EXPECT_EQ(now.error, "The update's signature is not valid");
    EXPECT_FALSE(pending_update_for_testing()) << "the failed update is dropped";
    EXPECT_FALSE(take_restart_launcher());

    // The next attempt checks again before downloading again; in Turkish
    // the user reads Turkish, whatever the detail.
    m_app->state().state.with_locked([](CoreState& state) { state.settings.locale = "tr"; });
    // Signed with the right key this time, so the package passes the signature check and fails
    // only for want of a launcher.
    offer(*m_keys, { { "readme.txt", Type::File, "no launcher" } });
    auto second = call("install_update");
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.payload, "Güncelleme paketi bozuk ya da eksik");
    EXPECT_EQ(status().error, "Güncelleme paketi bozuk ya da eksik");
    EXPECT_TRUE(log.contains("update install failed: the update package has no kobalune launcher"));
    // One feed request and one download for each attempt: the second did not reuse anything from
    // the first.
    EXPECT_EQ(m_server.requests("GET", "/api/v1/updates/linux-x86_64/0.1.0").size(), 2u);
    EXPECT_EQ(m_server.requests("GET", "/downloads/package.tar.gz").size(), 2u);
    EXPECT_EQ(fs::read_symlink(m_root / "current"), "0.1.0");
    EXPECT_FALSE(fs::exists(m_root / "0.2.0"));
}

// Walks through the answers that offer nothing new, then a failing feed after a good check. Unlike
// a failed installation, a failed check keeps the pending update, so it can still be installed.
TEST_F(UpdateInstallTest, NothingToInstall)
{
    m_server.answer("GET", "/api/v1/updates/linux-x86_64/0.1.0", FakeResponse::json(204, ""));
    auto reply = call("install_update");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.payload, "No update available");
    EXPECT_FALSE(status().available);

    // An older or equal version is no update either.
    m_server.answer("GET", "/api/v1/updates/linux-x86_64/0.1.0", FakeResponse::json(200, R"({"version":"0.1.0","url":"http://127.0.0.1:9/x","signature":"s"})"));
    EXPECT_EQ(call("check_for_update").payload, R"({"available":false,"version":null,"notes":null,"progress":null,"error":null})");

    // A failed check keeps what the last good one found and shows the error.
    offer(*m_keys);
    ASSERT_TRUE(call("check_for_update").ok);
    m_server.answer("GET", "/api/v1/updates/linux-x86_64/0.1.0", FakeResponse::json(500, "{}"));
    testing::LogCapture log;
    // The text contains a closing parenthesis followed by a quote, which would end a plain raw
    // string early; the json delimiter prevents that.
    EXPECT_EQ(call("check_for_update").payload, R"json({"available":true,"version":"0.2.0","notes":"New things","progress":null,"error":"The update server answered with an error (HTTP 500)"})json");
    EXPECT_TRUE(log.contains("update check failed: the update feed answered HTTP 500"));
    EXPECT_TRUE(pending_update_for_testing());

    m_app->state().state.with_locked([](CoreState& state) { state.settings.api_base_url = "http://example.com"; });
    // An address refused before any request is reported like a failed check, in the error field of
    // an ordinary reply.
    EXPECT_EQ(Json::parse(call("check_for_update").payload)["error"], "update endpoint must use https");
}

// Each case sets a server address and a language, runs one check and compares two texts: the
// sentence for the user and the detail in the log. Among the languages used here only the exact
// "en" gives English; "en-US" and an empty one give Turkish.
TEST_F(UpdateInstallTest, AFailedCheckIsToldInTheUsersLanguageAndDetailedInTheLog)
{
    const std::string feed = "/api/v1/updates/linux-x86_64/0.1.0";
    struct Case {
        const char* name;
        std::string base; ///< empty: the fake server
        std::optional<FakeResponse> answer;
        const char* locale;
        // nullptr stands for a text the test cannot spell out, the URL parser's own message, which
        // is then asked for at run time.
        const char* error;
        const char* logged; ///< the start of the log line's detail
    };
    const Case cases[] = {
        { "feed status, English", "", FakeResponse::json(404, "{}"), "en", "The update server answered with an error (HTTP 404)", "the update feed answered HTTP 404" },
        { "feed status, Turkish", "", FakeResponse::json(404, "{}"), "tr", "Güncelleme sunucusu bir hatayla yanıt verdi (HTTP 404)", "the update feed answered HTTP 404" },
        { "unusable answer", "", FakeResponse::json(200, "<html>maintenance</html>"), "en", "The update server sent an answer Kobalune can't read", "the update feed sent an unusable answer: " },
        { "unusable answer, en-US is Turkish", "", FakeResponse::json(200, R"({"version":"two"})"), "en-US", "Güncelleme sunucusunun yanıtı okunamadı", "the update feed sent an unusable answer: " },
        { "no server, English", "http://127.0.0.1:9", std::nullopt, "en", "Could not reach the update server", "" },
        { "no server, empty locale is Turkish", "http://127.0.0.1:9", std::nullopt, "", "Güncelleme sunucusuna ulaşılamadı", "" },
        { "plain http elsewhere, English", "http://example.com", std::nullopt, "en", "update endpoint must use https", "update endpoint must use https" },
        { "plain http elsewhere, Turkish", "http://example.com", std::nullopt, "tr", "Güncelleme adresi https kullanmalı", "update endpoint must use https" },
        { "no address, English", "https://exa mple.com", std::nullopt, "en", nullptr, "" },
        { "no address, Turkish", "https://exa mple.com", std::nullopt, "tr", "Güncelleme sunucusunun adresi geçersiz", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.answer)
            m_server.answer("GET", feed, *c.answer);
        std::string base = c.base.empty() ? m_server.url() : c.base;
        m_app->state().state.with_locked([&](CoreState& state) {
            state.settings.api_base_url = base;
            state.settings.locale = c.locale;
        });
        // Made anew for each case, so a line logged by an earlier case cannot satisfy this one.
        testing::LogCapture log;
        auto info = Json::parse(call("check_for_update").payload);
        ASSERT_TRUE(info["error"].is_string());
        std::string error = info["error"];
        // Runs the same address through the feed function again. Its error is read only in the
        // case without a fixed sentence, where the address is known to be bad.
        auto parser = update_feed_address(base, "0.1.0");
        if (c.error)
            EXPECT_EQ(error, c.error);
        else
            EXPECT_EQ(error, parser.error().message) << "English names the URL parser's reason";
        bool logged = false;
        // With an empty detail this asks only for a line containing the prefix; the check below
        // then makes sure that the user's sentence is not simply repeated after it.
        for (const auto& line : log.lines())
            logged = logged || line.find(std::string("update check failed: ") + c.logged) != std::string::npos;
        EXPECT_TRUE(logged) << "the log keeps the detail";
        if (std::string_view(c.logged).empty() && c.error) {
            EXPECT_FALSE(log.contains(std::string("update check failed: ") + c.error)) << "the log has more than the sentence";
        }
    }
}

// An error already on display has to change its language with the settings, including the HTTP
// status inside it. The test fails one check, then changes settings step by step and compares the
// state with what the page was sent.
TEST_F(UpdateInstallTest, AFailedUpdatesSentenceFollowsTheLanguage)
{
    const std::string feed = "/api/v1/updates/linux-x86_64/0.1.0";
    m_server.answer("GET", feed, FakeResponse::json(404, "{}"));
    m_app->state().state.with_locked([](CoreState& state) { state.settings.locale = "tr"; });
    ASSERT_EQ(Json::parse(call("check_for_update").payload)["error"], "Güncelleme sunucusu bir hatayla yanıt verdi (HTTP 404)");

    // The update status after a change of settings, in the state and as the
    // library window's page is sent it.
    auto error_after = [&](const std::string& patch) {
        // The patch is put in as JSON text, so {"locale":"en"} becomes {"patch":{"locale":"en"}}.
        auto reply = m_running->shell().page_call("library", "set_settings", R"({"patch":)" + patch + "}");
        EXPECT_EQ(reply.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_TRUE(reply.get().ok) << patch;
        m_running->shell().wait_idle();
        Json sent;
        for (auto& event : m_running->shell().events("library")) {
            // Each state event overwrites the one before, so the latest is what gets compared.
            if (event.event == "kobalune://state")
                sent = Json::parse(event.payload)["update"]["error"];
        }
        EXPECT_EQ(sent, status().error ? Json(*status().error) : Json(nullptr)) << "the page is sent what the state holds";
        return status().error;
    };
    struct Step {
        const char* patch;
        std::optional<std::string> error;
    };
    // The steps build on each other. A change of theme leaves the sentence alone, and the unknown
    // language "xx" after Turkish still shows Turkish.
    const Step steps[] = {
        { R"({"locale":"en"})", "The update server answered with an error (HTTP 404)" },
        { R"({"theme":"dark"})", "The update server answered with an error (HTTP 404)" },
        { R"({"locale":"tr"})", "Güncelleme sunucusu bir hatayla yanıt verdi (HTTP 404)" },
        { R"({"locale":"xx"})", "Güncelleme sunucusu bir hatayla yanıt verdi (HTTP 404)" },
        { R"({"locale":"en"})", "The update server answered with an error (HTTP 404)" },
    };
    for (const auto& step : steps)
        EXPECT_EQ(error_after(step.patch), step.error) << step.patch;

    // A good check ends the failure: no sentence comes back with a language.
    m_server.answer("GET", feed, FakeResponse::json(204, ""));
    ASSERT_TRUE(Json::parse(call("check_for_update").payload)["error"].is_null());
    EXPECT_EQ(error_after(R"({"locale":"tr"})"), std::nullopt);
}

// Calls the installer directly with a release whose last field is false. The package is really on
// offer and its signature is genuine, so the plain http address is the only thing left to refuse,
// even though it points to this computer.
TEST_F(UpdateInstallTest, APlainHttpDownloadNeedsALocalFeed)
{
    UpdateRelease release { "0.2.0", std::nullopt, m_server.url() + "/downloads/package.tar.gz", "x", false };
    offer(*m_keys);
    auto signed_release = release;
    // Takes the .minisig that offer() left beside the package, as plain text and not in base64.
    signed_release.signature = read_text(m_keys_dir.path() / "package.tar.gz.minisig");
    auto refused = download_and_install(*m_app, signed_release, [](uint64_t, std::optional<uint64_t>) {});
    ASSERT_TRUE(refused.is_error());
    EXPECT_EQ(refused.error().message, "the update download must use https");
    // The refusal comes before the download, not after it.
    EXPECT_TRUE(m_server.requests("GET", "/downloads/package.tar.gz").empty());
}

// Lays out what an update cut short can leave behind: a partial download, a half-unpacked tree and
// a temporary link. The sweep has to remove all three without touching the current link or the
// version it points to.
TEST_F(UpdateInstallTest, StartSweepsWhatAnInterruptedUpdateLeft)
{
    write_text(m_root / ".kobalune-staging" / "download-1.part", "half");
    write_text(m_root / ".kobalune-staging" / "tree-1" / "kobalune", "half");
    fs::create_directory_symlink("0.1.0", m_root / ".current-1");
    sweep_update_leftovers();
    EXPECT_TRUE(staging_leftovers().empty());
    // Asks about the link itself and not its target, so a link left pointing nowhere would be
    // noticed too.
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_root / ".current-1")));
    EXPECT_EQ(fs::read_symlink(m_root / "current"), "0.1.0");
    EXPECT_EQ(read_text(m_root / "0.1.0" / "kobalune"), "old launcher");
}

// Uses no fixture, so no layout override is set and the program's real location is looked at.
TEST(InstallLayoutTest, ACopyOutsideAVersionedFolderCannotUpdateItself)
{
    // The test program runs from the build tree.
    auto layout = current_install_layout();
    ASSERT_TRUE(layout.is_error());
    EXPECT_NE(layout.error().message.find("cannot update itself"), std::string::npos) << layout.error().message;
}

} // namespace
} // namespace kobalune

namespace kobalune {
namespace {

// Two conditions have to hold: the copy lies in a version folder outside the system's own places,
// and "current" beside it points to that same version. The /opt path shows that a version folder
// alone is not enough. The second half takes one tree from no link to a wrong link to the right
// one.
TEST(InstallLayoutTest, OnlyAVersionedFolderBehindCurrentUpdatesItself)
{
    for (auto system : { "/usr/bin/kobalune", "/usr/lib/kobalune/kobalune", "/opt/kobalune/0.1.0/kobalune", "/snap/kobalune/12/kobalune" }) {
        auto layout = install_layout_for(system);
        ASSERT_TRUE(layout.is_error()) << system;
        EXPECT_EQ(layout.error().message, "Updates for this installation are managed by the system package manager") << system;
    }

    TempDir temp;
    auto root = temp.path() / "app";
    write_text(root / "0.1.0" / "kobalune", "x");
    write_text(root / "0.0.9" / "kobalune", "x");
    auto without_link = install_layout_for(root / "0.1.0" / "kobalune");
    ASSERT_TRUE(without_link.is_error());
    EXPECT_NE(without_link.error().message.find("cannot update itself"), std::string::npos);

    fs::create_directory_symlink("0.0.9", root / "current");
    EXPECT_TRUE(install_layout_for(root / "0.1.0" / "kobalune").is_error()) << "current points to another version";

    // Removes only the link; the 0.0.9 folder it points to stays.
    fs::remove(root / "current");
    fs::create_directory_symlink("0.1.0", root / "current");
    auto layout = install_layout_for(root / "0.1.0" / "kobalune");
    ASSERT_FALSE(layout.is_error()) << layout.error().message;
    EXPECT_EQ(layout->root, root);
    EXPECT_EQ(layout->running_dir, root / "0.1.0");
}

// Holds the download at the server, quits the program, and then lets the download go on. The job
// runs on a pool that outlives the shell, so it can still finish after the exit and has to clean
// up without installing anything.
TEST_F(UpdateInstallTest, QuittingDuringTheDownloadLeavesNoHalfInstalledTree)
{
    offer(*m_keys);
    // Checking first means that the next request, the one being held, is the download and not the
    // feed.
    ASSERT_TRUE(call("check_for_update").ok);
    m_server.hold_answers();
    size_t before = m_server.requests().size();
    auto install = m_running->shell().page_call("library", "install_update", "{}");
    // From here on the download is known to be under way, so the calls below really meet a running
    // installation.
    ASSERT_TRUE(m_server.wait_for_requests(before + 1, std::chrono::seconds(10)));

    // While it runs: a check changes nothing, a second installation finds nothing.
    auto during = call("check_for_update");
    EXPECT_EQ(during.payload, R"({"available":true,"version":"0.2.0","notes":"New things","progress":0.0,"error":null})");
    auto second = call("install_update");
    EXPECT_EQ(second.payload, "No update available");
    EXPECT_EQ(m_server.requests("GET", "/api/v1/updates/linux-x86_64/0.1.0").size(), 1u) << "no request while installing";

    EXPECT_EQ(m_running->stop(), 0);
    // Released only after the loop has ended, so the rest of the download meets a program that has
    // already quit.
    m_server.release_answers();
    // The cleanup happens on another thread, so the test gives it up to 100 rounds of 50 ms, or
    // five seconds.
    for (int i = 0; i < 100 && !staging_leftovers().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(staging_leftovers().empty());
    EXPECT_EQ(fs::read_symlink(m_root / "current"), "0.1.0");
    EXPECT_FALSE(fs::exists(m_root / "0.2.0"));
    EXPECT_FALSE(take_restart_launcher());
    (void)install;
}

TEST_F(UpdateInstallTest, TheHousekeepingLoopChecksAtItsTwentiethPass)
{
    offer(*m_keys);
    Housekeeping housekeeping(*m_app, std::chrono::steady_clock::now(), default_housekeeping_hooks(*m_app));
    // The passes follow each other at once, so it is their number and not the time gone by that
    // brings the check about.
    for (int n = 1; n <= 20; ++n)
        housekeeping.step(std::chrono::steady_clock::now());
    ASSERT_TRUE(m_server.wait_for_requests(1, std::chrono::seconds(10)));
    // The server sees the request before the App has read the answer, so the state needs a little
    // longer to change.
    for (int i = 0; i < 100 && !status().available; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(status().available) << "the check found the update";
    EXPECT_TRUE(m_server.requests("GET", "/downloads/package.tar.gz").empty()) << "a check never installs";
}

} // namespace
} // namespace kobalune
