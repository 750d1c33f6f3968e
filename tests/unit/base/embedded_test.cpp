#include "base/embedded.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace kobalune {
namespace {

TEST(EmbeddedFiles, EveryEntryDecompressesToItsRecordedSize)
{
    auto files = embedded_files();
    ASSERT_FALSE(files.empty());
    for (auto& file : files) {
        SCOPED_TRACE(std::string(file.path));
        EXPECT_FALSE(file.mime_type.empty());
        auto bytes = read_embedded_file(file.path);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(bytes->size(), file.size);
    }
}

// The generated source spells every byte as a string literal escape, so
// comparing with the files it was made from checks the whole round trip. A
// failure here after editing the pages means the build did not regenerate the
// table.
TEST(EmbeddedFiles, EntriesMatchTheFilesTheyWereBuiltFrom)
{
    std::filesystem::path source_dir = KOBALUNE_SOURCE_DIR;
    for (auto& file : embedded_files()) {
        SCOPED_TRACE(std::string(file.path));
        std::string_view seed_prefix = "/seed/";
        auto on_disk = file.path.starts_with(seed_prefix)
            ? source_dir / "seed" / file.path.substr(seed_prefix.size())
            : source_dir / "web/dist" / file.path.substr(1);
        std::ifstream in(on_disk, std::ios::binary);
        ASSERT_TRUE(in) << on_disk;
        std::string expected { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
        auto bytes = read_embedded_file(file.path);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_TRUE(*bytes == expected) << "differs from " << on_disk;
    }
}

TEST(EmbeddedFiles, PathsAreRootedSortedAndUnique)
{
    auto files = embedded_files();
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(std::string(files[i].path));
        EXPECT_TRUE(files[i].path.starts_with('/'));
        if (i > 0) {
            EXPECT_LT(files[i - 1].path, files[i].path);
        }
        // The lookup is a binary search, so every entry must be reachable.
        EXPECT_EQ(find_embedded_file(files[i].path), &files[i]);
    }
}

TEST(EmbeddedFiles, PagesAreHtmlDocuments)
{
    for (std::string_view path : { "/index.html", "/stage.html" }) {
        SCOPED_TRACE(std::string(path));
        auto* file = find_embedded_file(path);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->mime_type, "text/html; charset=utf-8");
        auto bytes = read_embedded_file(path);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_NE(bytes->find("<html"), std::string::npos);
    }
}

TEST(EmbeddedFiles, UnknownPathsFindNothing)
{
    for (std::string_view path : { "/nope", "index.html", "", "/", "/index.html/", "/INDEX.HTML", "/index.htm" }) {
        SCOPED_TRACE(std::string(path));
        EXPECT_EQ(find_embedded_file(path), nullptr);
        EXPECT_FALSE(read_embedded_file(path).has_value());
    }
}

} // namespace
} // namespace kobalune
