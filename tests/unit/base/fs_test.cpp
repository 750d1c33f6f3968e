/*
 * Runs the file helpers against a real directory and judges them by what is left on disk: bytes,
 * permission bits, leftover temp files and error text. Each test gets a fresh folder under the
 * system temp path, made before its body and removed afterwards, so fixed file names cannot
 * collide between tests. The atomic write cases follow one path, from opening the temp file
 * through writing it to renaming it over the target, and break each of those steps in turn.
 */
#include "base/fs.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace kobalune {
namespace {

namespace fs = std::filesystem;

class FsTest : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X characters in place, so the pattern must be a writable
        // string, and m_dir is taken from it only after the call succeeds.
        std::string pattern = (fs::temp_directory_path() / "kobalune-fs-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }

    void TearDown() override
    {
        // The error_code overload keeps a failed cleanup from throwing out of the fixture.
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    static std::string contents(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    static void put(const fs::path& path, const std::string& bytes)
    {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the caller goes on.
        std::ofstream(path, std::ios::binary) << bytes;
    }

    static mode_t mode_of(const fs::path& path)
    {
        struct stat info { };
        EXPECT_EQ(::stat(path.c_str(), &info), 0);
        // Drops the file type bits and keeps the permissions: a regular file with st_mode 0100600
        // gives 0600.
        return info.st_mode & 07777;
    }

    fs::path m_dir;
};

TEST_F(FsTest, AtomicWriteReplacesTheFile)
{
    fs::path target = m_dir / "settings.json";
    fs::path temp = m_dir / "settings.json.tmp";

    // The first document is longer than the second, so bytes left over from it would show up in
    // the next comparison.
    ASSERT_FALSE(atomic_write(target, temp, "first version, longer than the next").is_error());
    EXPECT_EQ(contents(target), "first version, longer than the next");

    // The explicit length carries the embedded zero: 3 + 1 + 5 = 9 bytes. Built from the literal
    // alone, the string would stop at "new".
    ASSERT_FALSE(atomic_write(target, temp, std::string("new\0bytes", 9)).is_error());
    EXPECT_EQ(contents(target), std::string("new\0bytes", 9));
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_EQ(mode_of(target), 0600u);
}

TEST_F(FsTest, AtomicWriteTightensALeftoverTempFile)
{
    fs::path target = m_dir / "account.json";
    fs::path temp = m_dir / "account.json.tmp";
    put(temp, "a leftover from a crash, longer than the document");
    // An explicit chmod gives 0644 whatever the umask is. The mode passed to open counts only when
    // a file is created, so reusing this one would not tighten it by itself.
    ASSERT_EQ(::chmod(temp.c_str(), 0644), 0);

    ASSERT_FALSE(atomic_write(target, temp, "{}").is_error());
    EXPECT_EQ(contents(target), "{}");
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_FALSE(fs::exists(temp));
}

TEST_F(FsTest, AtomicWriteFailureKeepsTheOldFile)
{
    // Failures that hold for root too, since the tests may run as root.
    struct Case {
        const char* name;
        fs::path temp;
        std::string message_start;
        std::string message_end;
    };
    fs::path target = m_dir / "overlays.json";
    fs::create_directory(m_dir / "busy.tmp");
    const Case cases[] = {
        { "temp path is a folder", m_dir / "busy.tmp", "open " + (m_dir / "busy.tmp").string() + ": ", "Is a directory" },
        { "temp folder is missing", m_dir / "missing" / "overlays.json.tmp", "open " + (m_dir / "missing").string(), "No such file or directory" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put(target, "old");
        auto result = atomic_write(target, c.temp, "new");
        ASSERT_TRUE(result.is_error());
        EXPECT_TRUE(result.error().message.starts_with(c.message_start)) << result.error().message;
        EXPECT_TRUE(result.error().message.ends_with(c.message_end)) << result.error().message;
        EXPECT_EQ(contents(target), "old");
    }
    EXPECT_TRUE(fs::is_directory(m_dir / "busy.tmp"));
}

TEST_F(FsTest, AtomicWriteRemovesTheTempFileWhenWritingFails)
{
    // A file size limit makes the write itself fail, for root as well.
    fs::path target = m_dir / "library.json";
    fs::path temp = m_dir / "library.json.tmp";
    put(target, "old");

    struct rlimit saved { };
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past the limit raises SIGXFSZ, which kills the process by default. When it is
    // ignored, the write fails with "File too large" instead.
    auto saved_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    // Only the soft limit drops, so the process may raise it again without privileges. The 4096
    // byte document cannot fit in 1024.
    limited.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    auto result = atomic_write(target, temp, std::string(4096, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Limit and handler are restored before the assertions, since a failing ASSERT returns from
    // the test at once.
    std::signal(SIGXFSZ, saved_handler);

    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error().message, "write " + temp.string() + ": File too large");
    EXPECT_EQ(contents(target), "old");
    EXPECT_FALSE(fs::exists(temp));
}

TEST_F(FsTest, AtomicWriteFailedRenameLeavesTheNewDocument)
{
    fs::path target = m_dir / "flags.json";
    fs::path temp = m_dir / "flags.json.tmp";
    // A file cannot be renamed over a directory, so writing succeeds and only the last step fails.
    // Unlike after a failed write, the complete temp file stays.
    fs::create_directory(target);
    put(target / "inside", "x");

    auto result = atomic_write(target, temp, "{\"a\": true}");
    ASSERT_TRUE(result.is_error());
    EXPECT_TRUE(result.error().message.starts_with("rename " + temp.string() + " to " + target.string() + ": ")) << result.error().message;
    EXPECT_EQ(contents(temp), "{\"a\": true}");
    EXPECT_TRUE(fs::is_directory(target));
}

TEST_F(FsTest, EnsurePrivateDir)
{
    fs::path nested = m_dir / "a" / "b" / "data";
    ASSERT_FALSE(ensure_private_dir(nested).is_error());
    EXPECT_TRUE(fs::is_directory(nested));
    EXPECT_EQ(mode_of(nested), 0700u);

    fs::path open_dir = m_dir / "open";
    fs::create_directory(open_dir);
    ASSERT_EQ(::chmod(open_dir.c_str(), 0755), 0);
    ASSERT_FALSE(ensure_private_dir(open_dir).is_error());
    EXPECT_EQ(mode_of(open_dir), 0700u);

    // A plain file can neither serve as the directory nor be a parent of one, and this holds for
    // root too.
    fs::path file = m_dir / "plain-file";
    put(file, "x");
    EXPECT_TRUE(ensure_private_dir(file).is_error());
    EXPECT_TRUE(ensure_private_dir(file / "below").is_error());
}

TEST_F(FsTest, ReadFile)
{
    fs::path path = m_dir / "data.bin";
    // The zero at index 5 exposes C string handling, and the distinct last byte makes the end of
    // the data recognisable.
    std::string bytes(200000, 'a');
    bytes[5] = '\0';
    bytes.back() = 'z';
    put(path, bytes);
    auto read = read_file(path);
    ASSERT_FALSE(read.is_error());
    EXPECT_EQ(*read, bytes);

    // An empty file is a success with no bytes, distinct from the missing file below.
    put(m_dir / "empty", "");
    auto empty = read_file(m_dir / "empty");
    ASSERT_FALSE(empty.is_error());
    EXPECT_EQ(*empty, "");

    auto missing = read_file(m_dir / "missing.json");
    ASSERT_TRUE(missing.is_error());
    EXPECT_EQ(missing.error().message, "No such file or directory");

    // The message is the bare system text, without the operation and path that atomic_write puts
    // in front.
    auto folder = read_file(m_dir);
    ASSERT_TRUE(folder.is_error());
    EXPECT_EQ(folder.error().message, "Is a directory");
}

} // namespace
} // namespace kobalune
