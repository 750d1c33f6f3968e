// Taking over the former product's folder (app.tavro.desktop beside ours):
// when it runs, what it copies and rewrites, and where it stops.

#include "state/core.h"
#include "state/migrate.h"
#include "test_support.h"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace kobalune {
namespace {

using testing::LogCapture;
using testing::TempDir;
using testing::read_text;
using testing::write_text;

// A file of the given size that takes no disk space.
void make_sparse(const std::filesystem::path& path, off_t size)
{
    std::filesystem::create_directories(path.parent_path());
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // Growing an empty file this way sets its length without writing data, so a file of half a
    // gigabyte costs neither time nor space.
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

// The two folders are neighbours in one temporary folder. The migration is given only the path of
// our folder and has to find the former one beside it, so their names and common parent matter.
class Migration : public ::testing::Test {
protected:
    std::filesystem::path former() const { return m_temp.path() / "app.tavro.desktop"; }
    std::filesystem::path data() const { return m_temp.path() / "app.kobalune.desktop"; }

    TempDir m_temp;
};

TEST_F(Migration, RunsOnlyForADataFolderThatNeverHeldOverlays)
{
    struct Case {
        const char* what;
        std::vector<const char*> former_files;
        std::vector<const char*> data_files;
        bool migrates;
    };
    // Two things decide: the former folder must hold overlays.json or settings.json, and ours must
    // not hold overlays.json. Settings of our own do not prevent a migration, and a former account
    // or library alone is not enough to start one.
    const Case cases[] = {
        { "no former folder", {}, {}, false },
        { "former overlays", { "overlays.json" }, {}, true },
        { "former settings", { "settings.json" }, {}, true },
        { "former account and library alone", { "account.json", "library.json", "library/a.png" }, {}, false },
        { "ours holds overlays", { "overlays.json", "settings.json" }, { "overlays.json" }, false },
        { "ours holds only settings", { "settings.json" }, { "settings.json" }, true },
    };
    // Each case builds both folders in its own temporary folder; the fixture's paths are not used
    // here.
    for (auto& c : cases) {
        TempDir temp;
        auto former = temp.path() / "app.tavro.desktop";
        auto data = temp.path() / "app.kobalune.desktop";
        // The same text goes into each former file. What matters is which files exist and that the
        // stores among them parse as JSON.
        for (auto file : c.former_files)
            write_text(former / file, R"({"theme":"dark"})");
        for (auto file : c.data_files)
            write_text(data / file, "{}");
        LogCapture log;
        migrate_former_data(data);
        EXPECT_EQ(log.contains("migrated data from " + former.string()), c.migrates) << c.what;
        // A migration that has no reason to run must be silent, because this check is made at each
        // start.
        if (!c.migrates) {
            // The message after an EXPECT is evaluated only when the check fails, so the first
            // line is read only if there is one.
            EXPECT_TRUE(log.lines().empty()) << c.what << ": " << log.lines()[0];
        }
    }
}

TEST_F(Migration, TakesOverStoresAndFoldersOnce)
{
    const std::string old_root = former().string();
    // Starts with a byte order mark, has its keys out of order, a member the program does not know
    // and the number 2.0. The mark must vanish in the copy, the unknown member must stay, and 2.0
    // must not turn into 2.
    write_text(former() / "settings.json", "\xEF\xBB\xBF{\"theme\":\"dark\",\"fpsCap\":60,\"zz\":{\"b\":1,\"a\":[2.0,null]}}");
    write_text(former() / "account.json", R"({"userId":"u-1","isAnonymous":false})");
    write_text(former() / "install.json", R"({"installId":"old-install","launches":9})");
    // The stored paths are absolute and point into the former folder, one as a plain member and
    // one inside an array. Both must be rewritten, or the library would go on using the old files.
    write_text(former() / "library.json",
        R"([{"id":"a1","name":"Kedi","path":")" + old_root + R"(/library/a1.gif","assetType":"gif","fileSize":3,"width":1,"height":1,)"
            + R"("frames":[")" + old_root + R"(/library/f/frame_001.png"],"createdAt":"t"}])");
    write_text(former() / "overlays.json", R"({"mode":"play","allPaused":false,"overlays":[]})");
    write_text(former() / "library" / "a1.gif", "GIF");
    write_text(former() / "library" / "f" / "frame_001.png", "PNG");
    write_text(former() / "cache" / "remote.webp", "WEBP");
    write_text(m_temp.path() / "elsewhere" / "private.txt", "not yours");
    // One link to a file and one to a folder, both leading out of the former folder.
    std::filesystem::create_symlink(m_temp.path() / "elsewhere" / "private.txt", former() / "library" / "link.txt");
    std::filesystem::create_directory_symlink(m_temp.path() / "elsewhere", former() / "library" / "linked-folder");

    LogCapture log;
    migrate_former_data(data());
    EXPECT_TRUE(log.contains("migrated data from " + old_root));

    // Written as free-form JSON: sorted keys, two spaces, numbers as they were.
    EXPECT_EQ(read_text(data() / "settings.json"), "{\n  \"fpsCap\": 60,\n  \"theme\": \"dark\",\n  \"zz\": {\n    \"a\": [\n      2.0,\n      null\n    ],\n    \"b\": 1\n  }\n}");
    auto library = read_text(data() / "library.json");
    // Searched with the slash, as any path that still points into the former folder would contain
    // it.
    EXPECT_EQ(library.find(old_root + "/"), std::string::npos) << library;
    EXPECT_NE(library.find("\"" + data().string() + "/library/a1.gif\""), std::string::npos) << library;
    EXPECT_NE(library.find("\"" + data().string() + "/library/f/frame_001.png\""), std::string::npos) << library;
    EXPECT_EQ(read_text(data() / "library" / "a1.gif"), "GIF");
    EXPECT_EQ(read_text(data() / "library" / "f" / "frame_001.png"), "PNG");
    EXPECT_EQ(read_text(data() / "cache" / "remote.webp"), "WEBP");
    // Links could pull in files from anywhere; they stay behind.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(data() / "library" / "link.txt")));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(data() / "library" / "linked-folder")));
    // The stores are written through temp files beside them; none of these may remain after a
    // successful run.
    for (auto& entry : std::filesystem::directory_iterator(data()))
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();

    // The former folder is only read.
    EXPECT_TRUE(std::filesystem::exists(former() / "overlays.json"));
    EXPECT_FALSE(std::filesystem::exists(former() / "settings.json.broken"));

    // The load reads what was taken over.
    auto core = Core::load(data(), "0.1.0");
    // Copies the state out under the lock, so the checks below need no further locking.
    auto state = core->state.with_locked([](CoreState& s) { return s; });
    EXPECT_EQ(state.install_id, "old-install");
    // The former store said 9, and this load counts as one more start.
    EXPECT_EQ(state.launches, 10u);
    EXPECT_FALSE(state.first_run);
    EXPECT_EQ(state.mode, "play");
    EXPECT_EQ(state.settings.theme, "dark");
    EXPECT_EQ(state.account.user_id, std::optional<std::string>("u-1"));
    ASSERT_EQ(state.local_assets.size(), 1u);
    EXPECT_EQ(state.local_assets[0].path, data().string() + "/library/a1.gif");

    // A second start finds overlays.json and takes nothing over again.
    write_text(former() / "settings.json", R"({"theme":"light"})");
    LogCapture second;
    migrate_former_data(data());
    EXPECT_TRUE(second.lines().empty());
    EXPECT_NE(read_text(data() / "settings.json").find("dark"), std::string::npos);
}

TEST_F(Migration, SettingsAloneStillMarksTheFolderAsMigrated)
{
    write_text(former() / "settings.json", R"({"theme":"dark"})");
    migrate_former_data(data());
    // The former folder had no overlays.json, yet ours must get one: its presence is what stops
    // the next migration.
    ASSERT_TRUE(std::filesystem::exists(data() / "overlays.json"));
    auto core = Core::load(data(), "0.1.0");
    // The file made as a mark has to load as a normal empty store, with no overlays and the mode
    // edit.
    EXPECT_TRUE(core->state.with_locked([](CoreState& s) { return s.overlays.empty() && s.mode == "edit"; }));

    // Without that mark the next start would overwrite the user's newer settings.
    write_text(data() / "settings.json", R"({"theme":"light"})");
    write_text(former() / "settings.json", R"({"theme":"system"})");
    migrate_former_data(data());
    // The exact text is compared. A file written by the migration would be spread over several
    // indented lines, so even a rewrite with the same theme would be noticed.
    EXPECT_EQ(read_text(data() / "settings.json"), R"({"theme":"light"})");
}

TEST_F(Migration, AFolderNamedWithATrailingSlashIsTheSameFolder)
{
    write_text(former() / "settings.json", R"({"theme":"dark"})");
    LogCapture log;
    // Appending an empty name adds a trailing slash. For such a path parent_path gives the folder
    // itself, so a plain search for the neighbour would look inside our folder instead of beside
    // it.
    migrate_former_data(data() / "");
    EXPECT_TRUE(log.contains("migrated data from " + former().string()));
    EXPECT_TRUE(std::filesystem::exists(data() / "settings.json"));
    EXPECT_FALSE(std::filesystem::exists(data() / "app.tavro.desktop"));
}

TEST_F(Migration, LinkedFoldersStayBehind)
{
    write_text(former() / "settings.json", R"({"theme":"dark"})");
    write_text(m_temp.path() / "elsewhere" / "big.gif", "GIF");
    std::filesystem::create_directories(former());
    // Here the two folders themselves are links, not just entries inside them. They must be left
    // out without stopping the migration, so settings.json still arrives.
    std::filesystem::create_directory_symlink(m_temp.path() / "elsewhere", former() / "library");
    std::filesystem::create_directory_symlink(m_temp.path() / "elsewhere", former() / "cache");
    migrate_former_data(data());
    EXPECT_TRUE(std::filesystem::exists(data() / "settings.json"));
    EXPECT_FALSE(std::filesystem::exists(data() / "library"));
    EXPECT_FALSE(std::filesystem::exists(data() / "cache"));
}

TEST(RewritePathPrefix, ReplacesTheFolderOnlyAtTheStartOfATextAndAtABoundary)
{
    // The two roots share everything but the last name, so a result that keeps the old root is
    // easy to tell from a rewritten one.
    const std::string from = "/home/ayse/.local/share/app.tavro.desktop";
    const std::string to = "/home/ayse/.local/share/app.kobalune.desktop";
    struct Case {
        std::string before;
        std::string after;
    };
    // A text is changed if it equals the folder or continues with a slash right after it. In the
    // -old case the whole folder name matches, but the next character is a hyphen, so the text
    // stays as it is. The last full-length variant lacks one character and does not match either.
    const Case cases[] = {
        { from, to },
        { from + "/", to + "/" },
        { from + "/library/a.png", to + "/library/a.png" },
        { from + "/library/ğüş 🐈.gif", to + "/library/ğüş 🐈.gif" },
        // Linux paths are case-sensitive: another spelling is another folder.
        { "/HOME/ayse/.local/share/app.tavro.desktop/library/a.png", "/HOME/ayse/.local/share/app.tavro.desktop/library/a.png" },
        { "/home/ayse/.local/share/App.Tavro.Desktop/a", "/home/ayse/.local/share/App.Tavro.Desktop/a" },
        // A longer folder name is not this folder.
        { from + "-old/library/a.png", from + "-old/library/a.png" },
        { from + ".bak", from + ".bak" },
        // Only at the start.
        { "file://" + from + "/a.png", "file://" + from + "/a.png" },
        { " " + from, " " + from },
        { from.substr(0, from.size() - 1), from.substr(0, from.size() - 1) },
        { "", "" },
    };
    for (auto& c : cases) {
        // The value is rewritten in place, so each case works on its own copy of the text.
        Json value = c.before;
        rewrite_path_prefix(value, from, to);
        EXPECT_EQ(value, c.after) << c.before;
    }

    // Lists of pairs that start with a text become objects, so the folder path is used here once
    // as a member name and several times as a value. Numbers, true and null stand among the texts
    // to show that they pass through unchanged.
    Json nested = {
        { from, from + "/a" },
        { "list", { from + "/b", 1, 2.5, true, nullptr, { { "deep", from } } } },
    };
    rewrite_path_prefix(nested, from, to);
    EXPECT_EQ(nested, (Json { { from, to + "/a" }, { "list", { to + "/b", 1, 2.5, true, nullptr, { { "deep", to } } } } }))
        << "member names stay, every value is rewritten";
}

TEST(DirSize, CountsFilesBelowAndSkipsLinks)
{
    TempDir temp;
    auto dir = temp.path() / "library";
    // As large as the limit itself: the length must count, not the blocks used on disk.
    make_sparse(dir / "big.bin", MigrationFolderLimit);
    EXPECT_EQ(dir_size(dir), MigrationFolderLimit) << "a sparse file counts with its length";
    // One byte two folders down: the sum must include nested folders, and the expected size grows
    // by exactly 1.
    write_text(dir / "nested" / "deeper" / "one.txt", "1");
    EXPECT_EQ(dir_size(dir), MigrationFolderLimit + 1);
    // Following this link would add the big file a second time, and following the next one would
    // add the nested byte again. Either would change the total.
    std::filesystem::create_symlink(dir / "big.bin", dir / "link.bin");
    std::filesystem::create_directory_symlink(dir / "nested", dir / "linked");
    EXPECT_EQ(dir_size(dir), MigrationFolderLimit + 1) << "links are neither followed nor counted";
    // A missing folder has size 0 and is no error, so a former folder without a library or cache
    // needs no special case.
    EXPECT_EQ(dir_size(temp.path() / "missing"), 0u);
}

TEST_F(Migration, AFolderOverTheLimitIsLeftBehind)
{
    // The copied side of the limit is checked through dir_size above: copying
    // a 512 MiB sparse file writes 512 MiB of zeros, too much for every run.
    // The migration compares that size with the limit, so a folder of exactly
    // 536,870,912 bytes is copied and this one, a byte larger, is not.
    write_text(former() / "settings.json", R"({"theme":"dark"})");
    // One byte above the limit. The size is judged for each folder separately, so the small cache
    // beside it is still copied.
    make_sparse(former() / "library" / "big.bin", MigrationFolderLimit + 1);
    write_text(former() / "cache" / "c.gif", "GIF");
    LogCapture log;
    migrate_former_data(data());
    EXPECT_TRUE(log.contains("migration: library/ is larger than 512 MB, not copied"));
    EXPECT_FALSE(std::filesystem::exists(data() / "library" / "big.bin"));
    EXPECT_EQ(read_text(data() / "cache" / "c.gif"), "GIF") << "the cache is still considered";
    EXPECT_TRUE(std::filesystem::exists(data() / "settings.json")) << "the stores are still written";
    EXPECT_TRUE(log.contains("migrated data from "));
}

TEST_F(Migration, AnUnreadableFormerStoreStopsBeforeAnythingIsCopied)
{
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> break_it;
        const char* reason;
        // Tells whether a parse message is expected. A folder in place of a store cannot be read
        // at all, so there is no text to parse and nothing to set aside.
        bool set_aside;
    };
    // A store must be exactly one JSON value: a second value after the first and an empty file
    // both count as unreadable. The cases break different stores, so the check cannot be limited
    // to one of them.
    const Case cases[] = {
        { "not JSON", [](const std::filesystem::path& f) { write_text(f / "install.json", "{\"installId\":"); }, "unreadable install.json", true },
        { "two values", [](const std::filesystem::path& f) { write_text(f / "install.json", "{} {}"); }, "unreadable install.json", true },
        { "empty", [](const std::filesystem::path& f) { write_text(f / "account.json", ""); }, "unreadable account.json", true },
        { "a folder", [](const std::filesystem::path& f) { std::filesystem::create_directories(f / "library.json"); }, "unreadable library.json", false },
    };
    for (auto& c : cases) {
        TempDir temp;
        auto former = temp.path() / "app.tavro.desktop";
        auto data = temp.path() / "app.kobalune.desktop";
        // Without the broken store this former folder would be migrated, so the empty result below
        // is due to that store alone.
        write_text(former / "settings.json", R"({"theme":"dark"})");
        write_text(former / "overlays.json", R"({"mode":"play"})");
        write_text(former / "library" / "a.gif", "GIF");
        c.break_it(former);

        LogCapture log;
        migrate_former_data(data);
        EXPECT_TRUE(log.contains(std::string("Tavro data migration skipped: ") + c.reason)) << c.what;
        EXPECT_FALSE(log.contains("migrated data from")) << c.what;
        // The stores are all read before the first folder is copied, so a bad one leaves no
        // half-filled data folder behind. As overlays.json is missing too, a later start can try
        // again.
        EXPECT_FALSE(std::filesystem::exists(data / "library")) << c.what << ": no folder copied";
        EXPECT_FALSE(std::filesystem::exists(data / "settings.json")) << c.what << ": no store written";
        EXPECT_FALSE(std::filesystem::exists(data / "overlays.json")) << c.what;
        if (c.set_aside) {
            EXPECT_TRUE(log.contains("could not parse " + former.string() + "/")) << c.what;
        }

        // The start goes on as a first run.
        auto core = Core::load(data, "0.1.0");
        // The former install.json was not taken over, so the load finds no earlier installation in
        // our folder.
        EXPECT_TRUE(core->state.with_locked([](CoreState& s) { return s.first_run; })) << c.what;
    }
    TempDir temp;
    auto former = temp.path() / "app.tavro.desktop";
    write_text(former / "settings.json", "{}");
    write_text(former / "install.json", "oops");
    migrate_former_data(temp.path() / "app.kobalune.desktop");
    // The copy gets .broken added to its name and the original stays in place with its text, so
    // nothing of the user's data is lost.
    EXPECT_EQ(read_text(former / "install.json.broken"), "oops") << "the broken store is copied aside where it is";
    EXPECT_EQ(read_text(former / "install.json"), "oops");
}

TEST_F(Migration, AStoreOfTheWrongShapeIsTakenOverAndSetAsideAtLoad)
{
    // A bare 5 is valid JSON but no overlay store. The migration only parses the stores and
    // carries it over; the shape is first checked by the load.
    write_text(former() / "overlays.json", "5");
    write_text(former() / "settings.json", R"({"theme":"dark"})");
    migrate_former_data(data());
    EXPECT_EQ(read_text(data() / "overlays.json"), "5");
    LogCapture log;
    auto core = Core::load(data(), "0.1.0");
    EXPECT_TRUE(log.contains("could not parse " + (data() / "overlays.json").string() + ": "));
    // The load sets the bad store aside and carries on. The settings are a separate file and still
    // take effect, as the theme shows.
    EXPECT_EQ(read_text(data() / "overlays.json.broken"), "5");
    EXPECT_EQ(core->state.with_locked([](CoreState& s) { return s.settings.theme; }), "dark");
}

TEST_F(Migration, StopsWhereWritingFailsAndKeepsWhatWasWritten)
{
    // The name is a plain C string, so it is compared through a string_view to compare the text
    // and not the pointer. The library store is an array, the others are objects.
    for (auto name : { "settings.json", "account.json", "install.json", "library.json", "overlays.json" })
        write_text(former() / name, name == std::string_view("library.json") ? "[]" : R"({"mode":"play"})");
    // A folder where library.json's temp file would go: the fourth store fails.
    std::filesystem::create_directories(data() / "library.json.tmp");
    LogCapture log;
    migrate_former_data(data());
    EXPECT_TRUE(log.contains("Tavro data migration skipped: "));
    EXPECT_FALSE(log.contains("migrated data from"));
    // Written in order: the three before it stay.
    for (auto name : { "settings.json", "account.json", "install.json" })
        EXPECT_TRUE(std::filesystem::exists(data() / name)) << name;
    EXPECT_FALSE(std::filesystem::exists(data() / "library.json"));
    // The former overlays never arrived, but the folder is marked as taken
    // over so that the next start does not overwrite what is there.
    ASSERT_TRUE(std::filesystem::exists(data() / "overlays.json"));
    // The word play occurs only in the former store, so its absence shows that this file is a
    // fresh mark and not the former overlays.
    EXPECT_EQ(read_text(data() / "overlays.json").find("play"), std::string::npos);
}

TEST_F(Migration, AFailedCopyOrFolderStopsTheMigration)
{
    write_text(former() / "settings.json", R"({"theme":"dark"})");
    write_text(former() / "library" / "a.gif", "GIF");
    // A file where the library folder should be.
    write_text(data() / "library", "in the way");
    LogCapture log;
    migrate_former_data(data());
    EXPECT_TRUE(log.contains("Tavro data migration skipped: copy library: ")) << (log.lines().empty() ? "" : log.lines()[0]);
    // Folders are copied before the stores are written. A failed copy therefore leaves no settings
    // that refer to files which never arrived.
    EXPECT_FALSE(std::filesystem::exists(data() / "settings.json")) << "stores are written last";

    // A data folder that cannot be made.
    TempDir temp;
    write_text(temp.path() / "app.tavro.desktop" / "settings.json", "{}");
    // The path of our data folder is taken by a regular file. The failure must end in a logged
    // message like the other ones, so that the program can still start.
    write_text(temp.path() / "app.kobalune.desktop", "a file, not a folder");
    LogCapture second;
    migrate_former_data(temp.path() / "app.kobalune.desktop");
    EXPECT_TRUE(second.contains("Tavro data migration skipped: ")) << (second.lines().empty() ? "" : second.lines()[0]);
}

} // namespace
} // namespace kobalune
