/*
 * Exercises the import, editing and deletion of local pictures and videos, from the pure rules for
 * names, types and clamps up to the commands a page sends. Real media files are made on demand by
 * external tools in a temporary folder and then copied, renamed or padded into the wanted edge
 * case. One fixture calls the import functions directly on a Core; the other sends commands as the
 * library window through a running shell. Both look at three effects together: the records in the
 * state, the files in the library folder and the queue of save requests. Reading that queue
 * empties it, so a test drains it before the step it wants to observe.
 */
#include "assets/local_library.h"

#include "commands/router.h"
#include "base/uuid.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fmt/format.h>
#include <future>
#include <sys/stat.h>
#include <thread>

namespace kobalune {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::router_handlers;
using testing::RunningShell;
using testing::TempDir;
using testing::write_text;

// --- Fixtures, made at test time with ImageMagick and ffmpeg ----------------

/// Runs a fixture command; fails the test when the tool is missing or fails.
void run_tool(const std::string& command)
{
    // The redirection is appended here, not stored in the command, so the failure message below
    // shows the plain command that can be pasted into a terminal.
    int status = std::system((command + " >/dev/null 2>&1").c_str());
    // ASSERT_EQ leaves run_tool alone, not the test that called it. After a failed tool the
    // fixture method still returns its path, so expect follow-up failures about a missing file
    // below the first one.
    ASSERT_EQ(status, 0) << "fixture command failed (scripts/deps.sh test installs ImageMagick and ffmpeg): " << command;
}

// Single quotes keep spaces and other special characters of the temporary path from being read by
// the shell. The path itself must hold no single quote, which would end the quoting early.
std::string quoted(const fs::path& path)
{
    return "'" + path.string() + "'";
}

/// Small real pictures and videos of known sizes.
struct Fixtures {
    // The folder must exist before the first fixture is made, since the methods below hand the
    // tools full paths inside it.
    explicit Fixtures(const fs::path& folder)
        : dir(folder)
    {
        fs::create_directories(dir);
    }

    // Two frames of 7x5, red and then blue, make this an animation. As with the other makers, the
    // file is built on the first call and reused afterwards, so repeated calls in one test give
    // the same path and the same bytes. The stem "red" turns up again as the default name of the
    // imported asset.
    fs::path gif()
    {
        auto path = dir / "red.gif";
        if (!fs::exists(path))
            run_tool("convert -size 7x5 xc:red -size 7x5 xc:blue -delay 10 -loop 0 " + quoted(path));
        return path;
    }
    fs::path png()
    {
        auto path = dir / "green.png";
        if (!fs::exists(path))
            run_tool("convert -size 9x4 xc:green " + quoted(path));
        return path;
    }
    // 0.3 seconds at 10 pictures a second gives three frames, so the content is truly animated.
    // That is what separates it from the still PNG above, as both begin as PNG files.
    fs::path apng()
    {
        auto path = dir / "moving.apng";
        if (!fs::exists(path))
            run_tool("ffmpeg -v error -y -f lavfi -i color=c=red:s=10x6:d=0.3:r=10 -plays 0 -f apng " + quoted(path));
        return path;
    }
    // The form doubles as the file name, so each form is cached on its own. Any form other than
    // "lossy" or "lossless" yields the half-transparent picture, whose alpha channel calls for the
    // extended WebP layout. The three sizes differ (11x7, 13x3, 12x8), so a size read wrongly from
    // one layout cannot pass for another's.
    fs::path webp(std::string_view form)
    {
        auto path = dir / fmt::format("{}.webp", form);
        if (fs::exists(path))
            return path;
        if (form == "lossy")
            run_tool("convert -size 11x7 xc:red -quality 80 " + quoted(path));
        else if (form == "lossless")
            run_tool("convert -size 13x3 xc:red -define webp:lossless=true " + quoted(path));
        else
            run_tool("convert -size 12x8 xc:'rgba(255,0,0,0.5)' -quality 80 " + quoted(path));
        return path;
    }
    // 0.2 seconds at 10 pictures a second gives two frames of 16x16. The import tests expect width
    // and height 0 for videos, so this real size must not show up in the record.
    fs::path webm()
    {
        auto path = dir / "clip.webm";
        if (!fs::exists(path))
            run_tool("ffmpeg -v error -y -f lavfi -i color=c=blue:s=16x16:d=0.2:r=10 -c:v libvpx -f webm " + quoted(path));
        return path;
    }
    fs::path mp4()
    {
        auto path = dir / "clip.mp4";
        if (!fs::exists(path))
            run_tool("ffmpeg -v error -y -f lavfi -i color=c=blue:s=16x16:d=0.2:r=10 -c:v mpeg4 -f mp4 " + quoted(path));
        return path;
    }
    // A sound picture of a kind the import does not take. Under its own name it tests the
    // extension check, and renamed to .gif it tests the content check.
    fs::path jpg()
    {
        auto path = dir / "photo.jpg";
        if (!fs::exists(path))
            run_tool("convert -size 4x4 xc:red " + quoted(path));
        return path;
    }

    /// A copy of a real picture under another name.
    fs::path copy(const fs::path& from, const std::string& name)
    {
        // Overwriting lets a test ask for the same name twice. The name must differ from that of
        // the source, because copy_file fails when both paths are the same file.
        auto path = dir / name;
        fs::copy_file(from, path, fs::copy_options::overwrite_existing);
        return path;
    }

    /// A real picture padded with zero bytes (after its end, which readers
    /// ignore) to exactly `size` bytes.
    fs::path padded(const fs::path& from, const std::string& name, uintmax_t size)
    {
        auto path = copy(from, name);
        // resize_file fills the added part with zeros. A size below the original would cut the
        // picture instead, so callers pass sizes far above it.
        fs::resize_file(path, size);
        return path;
    }

    fs::path dir;
};

// Lists files and folders alike, relative to the folder and sorted, so two listings can be
// compared with ==. The error code covers the opening of the folder: when it does not exist, the
// result is an empty list rather than an exception, which suits checks that nothing was written.
std::vector<std::string> files_in(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    // Links are listed, not followed.
    for (auto& entry : fs::recursive_directory_iterator(folder, error))
        names.push_back(entry.path().lexically_relative(folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

/// Takes every save request queued so far.
std::vector<std::string> save_requests(Core& core)
{
    std::vector<std::string> names;
    // try_receive does not wait, so the loop ends as soon as the queue is empty. Many callers
    // ignore the result and call this just to forget earlier requests.
    while (auto name = core.save_channel().try_receive())
        names.emplace_back(*name);
    return names;
}

// Drains the whole queue, not just the one name. A second call straight after the first gives
// false, and requests for other stores are lost to later checks.
bool asked_to_save_library(Core& core)
{
    auto names = save_requests(core);
    return std::find(names.begin(), names.end(), "library") != names.end();
}

// --- The record's rules ------------------------------------------------------

TEST(LocalAssetRules, ExtensionsAndTypes)
{
    // The first value is the extension from the file name, the second the type found in the
    // content. png and apng match both ways because animated and still PNGs share either name. jpg
    // matches itself although the import refuses it: this rule judges agreement, and support is
    // checked separately.
    const std::tuple<const char*, const char*, bool> matches[] = {
        { "png", "png", true },
        { "png", "apng", true },
        { "apng", "png", true },
        { "apng", "apng", true },
        { "gif", "gif", true },
        { "gif", "png", false },
        { "webp", "webm", false },
        { "jpg", "jpg", true },
        { "mp4", "webm", false },
    };
    for (auto& [extension, type, expected] : matches)
        EXPECT_EQ(extension_matches_type(extension, type), expected) << extension << " " << type;

    // The extension is taken from the last part of the path, after its last point, and
    // lower-cased. In "/p/..gif" the last point is the second character, so "gif" counts, while in
    // "/p.gif/name" the point belongs to a folder. A slash at the end is ignored, so a folder
    // called folder.gif gets past the extension check and has to be refused later as not being a
    // file.
    const std::pair<const char*, const char*> extensions[] = {
        { "/p/party.cat.gif", "gif" },
        { "/p/clip.MP4", "mp4" },
        { "/p/.gif", "" }, // a name whose only point starts it has no extension
        { "/p/..gif", "gif" },
        { "/p/noext", "" },
        { "/p/trailing.", "" },
        { "/p/folder.gif/", "gif" },
        { "/p.gif/name", "" },
        { "relative.WebP", "webp" },
        { "", "" },
    };
    for (auto& [path, extension] : extensions)
        EXPECT_EQ(import_extension(path), extension) << path;

    // Just the last extension is dropped, so "party.cat.gif" keeps "party.cat". A name without an
    // extension by the rule above, such as ".gif", is its own stem.
    EXPECT_EQ(import_file_stem("/p/party.cat.gif"), "party.cat");
    EXPECT_EQ(import_file_stem("/p/.gif"), ".gif");
    EXPECT_EQ(import_file_stem("/p/caf\xFF.gif"), "caf\uFFFD") << "not valid text is replaced";
    // An apng is stored under .png while its record keeps the type apng, so the stored name alone
    // does not tell the two apart.
    EXPECT_EQ(storage_extension("apng"), "png");
    EXPECT_EQ(storage_extension("webm"), "webm");
}

// The unchanged starting point for the patch cases. Its values differ from the clamped results
// expected there, so a patch that was ignored cannot look as if it had worked. No frames or rate
// are set, which makes it a plain single-file asset; the deletion test overwrites its id, path and
// type.
LocalAsset sample_asset()
{
    LocalAsset asset;
    asset.id = "7d4c9a52-1111-4aaa-8bbb-123456789abc";
    asset.name = "Cat";
    asset.path = "/data/library/7d4c9a52-1111-4aaa-8bbb-123456789abc.gif";
    asset.asset_type = "gif";
    asset.file_size = 1234;
    asset.width = 40;
    asset.height = 30;
    asset.motion_preset = "float";
    asset.created_at = "2026-12-15T10:00:00.000Z";
    return asset;
}

// The text must be valid JSON, as the document is used even after the expectation fails. Wrong
// field types are a different matter: they come back as the error of the result, which the last
// checks of the patch test depend on.
Result<LocalAssetPatch> parse_patch(const std::string& text)
{
    auto document = JsonDocument::parse(text);
    EXPECT_FALSE(document.is_error()) << text;
    return read_local_asset_patch(*document, document->root());
}

TEST(LocalAssetRules, PatchClampsEveryField)
{
    struct Case {
        const char* patch;
        std::function<void(const LocalAsset&)> check;
    };
    // 32 and 33 bytes lie on either side of the longest motion preset that is kept.
    const std::string bytes32(32, 'x');
    const std::string bytes33(33, 'x');
    // null does not mean the same for each field. For motionPreset and fps, which may be unset, it
    // clears the value; for name and width it leaves the old value alone. Numbers are rounded to
    // whole ones and held in range: 99.5 becomes 100, 12.5 becomes 13, and an fps of 61 becomes
    // 60.
    const Case cases[] = {
        { R"({})", [](const LocalAsset& a) {
             // Comparing the serialized records covers all the fields that to_json writes in one
             // check, so a field changed by mistake shows up without being named here.
             EXPECT_EQ(to_compact_text(to_json(a)), to_compact_text(to_json(sample_asset()))) << "an empty patch changes nothing";
         } },
        // The record's identity and content are not the edit's to change.
        { R"({"id":"x","path":"/etc/passwd","frames":["/etc/passwd"],"assetType":"png","fileSize":1,"createdAt":"x"})", [](const LocalAsset& a) {
             EXPECT_EQ(to_compact_text(to_json(a)), to_compact_text(to_json(sample_asset())));
         } },
        { R"({"name":"   "})", [](const LocalAsset& a) { EXPECT_EQ(a.name, "My character"); } },
        { R"({"name":null})", [](const LocalAsset& a) { EXPECT_EQ(a.name, "Cat"); } },
        { R"({"name":"\u0001 dog\n"})", [](const LocalAsset& a) { EXPECT_EQ(a.name, " dog"); } },
        { R"({"motionPreset":"bounce"})", [](const LocalAsset& a) { EXPECT_EQ(a.motion_preset, "bounce"); } },
        { R"({"motionPreset":" spin "})", [](const LocalAsset& a) { EXPECT_EQ(a.motion_preset, " spin ") << "not trimmed"; } },
        { R"({"motionPreset":null})", [](const LocalAsset& a) { EXPECT_EQ(a.motion_preset, std::nullopt); } },
        { R"({"motionPreset":""})", [](const LocalAsset& a) { EXPECT_EQ(a.motion_preset, std::nullopt); } },
        { R"({"width":20000,"height":0.4})", [](const LocalAsset& a) {
             // 20000 is cut to the upper bound of 16384, while 0.4 is in range and rounds down to
             // 0, so 0 is a valid stored size.
             EXPECT_EQ(a.width, 16384);
             EXPECT_EQ(a.height, 0);
         } },
        { R"({"width":-5,"height":99.5})", [](const LocalAsset& a) {
             EXPECT_EQ(a.width, 0);
             EXPECT_EQ(a.height, 100);
         } },
        { R"({"fps":0})", [](const LocalAsset& a) { EXPECT_EQ(a.fps, 1); } },
        { R"({"fps":61})", [](const LocalAsset& a) { EXPECT_EQ(a.fps, 60); } },
        { R"({"fps":12.5})", [](const LocalAsset& a) { EXPECT_EQ(a.fps, 13) << "a gif may carry a rate too"; } },
        { R"({"fps":null,"width":null})", [](const LocalAsset& a) {
             EXPECT_EQ(a.fps, std::nullopt);
             EXPECT_EQ(a.width, 40);
         } },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.patch);
        auto patch = parse_patch(c.patch);
        ASSERT_FALSE(patch.is_error()) << patch.error().message;
        // A new sample for each case, so that one patch cannot hide or cause the result of the
        // next.
        LocalAsset asset = sample_asset();
        apply_local_asset_patch(asset, *patch);
        c.check(asset);
    }

    for (auto& [preset, kept] : { std::pair { bytes32, true }, std::pair { bytes33, false } }) {
        LocalAsset asset = sample_asset();
        apply_local_asset_patch(asset, *parse_patch(R"({"motionPreset":")" + preset + R"("})"));
        // The sample starts with the preset "float". A value of 33 bytes is neither shortened nor
        // skipped in favour of the old one: it leaves the preset unset.
        EXPECT_EQ(asset.motion_preset.has_value(), kept) << preset.size() << " bytes";
    }

    // Numbers that are not finite cannot come from JSON, but the clamps hold for them.
    LocalAsset asset = sample_asset();
    // Filled in directly, bypassing the JSON reader. Infinity does not go to the nearest bound: an
    // infinite width ends at 0, not 16384. Each value that is not finite falls to the low end of
    // its field, 0 for sizes and 1 for the rate.
    LocalAssetPatch odd;
    odd.width = std::numeric_limits<double>::infinity();
    odd.height = std::numeric_limits<double>::quiet_NaN();
    odd.fps = -std::numeric_limits<double>::infinity();
    apply_local_asset_patch(asset, odd);
    EXPECT_EQ(asset.width, 0);
    EXPECT_EQ(asset.height, 0);
    EXPECT_EQ(asset.fps, 1);

    // Wrong types are errors and are not converted: "10" is not taken as the number 10, and the
    // patch itself has to be an object, not an array.
    for (auto wrong : { R"({"name":5})", R"({"motionPreset":true})", R"({"width":"10"})", R"({"fps":[]})", R"([])" })
        EXPECT_TRUE(parse_patch(wrong).is_error()) << wrong;
}

// --- Checking files ------------------------------------------------------------

class ImportTest : public ::testing::Test {
protected:
    // Loads a Core on a data folder inside the temporary one, then discards whatever the loading
    // queued, so a later check for an empty queue speaks about the import alone.
    void SetUp() override
    {
        m_core = Core::load(m_temp.path() / "data", "0.1.0");
        save_requests(*m_core);
    }
    // The hook is set through a free function and so outlives the test object. One test installs a
    // lambda that refers to its local variables, which are gone by now; without this reset a later
    // import could call it.
    void TearDown() override { set_import_write_hook(nullptr); }

    fs::path library() const { return m_temp.path() / "data" / "library"; }

    // Gives "accepted" instead of failing, so one comparison with the expected message covers both
    // outcomes and shows an unwanted success by name. An accepted file really is imported and
    // leaves a record and a copy behind.
    std::string rejection(const fs::path& path, std::optional<std::string> name = std::nullopt)
    {
        auto imported = import_local_file(*m_core, path, std::move(name));
        return imported.is_error() ? imported.error().message : "accepted";
    }

    // The order of these members matters. m_files is built from the path of m_temp and needs it to
    // exist first, and m_core, declared last, is destroyed first, before the folder object that
    // its data lives under.
    TempDir m_temp;
    Fixtures m_files { m_temp.path() / "in" };
    std::shared_ptr<Core> m_core;
};

TEST_F(ImportTest, AcceptsEachKindByItsContent)
{
    // The type comes from the content and the stored extension from that type, so neither has to
    // equal the extension of the source. A width and height of 0 stand for a video, whose size is
    // not recorded.
    struct Case {
        fs::path file;
        const char* type;
        const char* stored_extension;
        double width;
        double height;
    };
    const Case cases[] = {
        { m_files.gif(), "gif", "gif", 7, 5 },
        { m_files.png(), "png", "png", 9, 4 },
        { m_files.apng(), "apng", "png", 10, 6 },
        // An animated PNG named .png is an apng; a still one named .apng a png.
        { m_files.copy(m_files.apng(), "animated.png"), "apng", "png", 10, 6 },
        { m_files.copy(m_files.png(), "still.apng"), "png", "png", 9, 4 },
        { m_files.webp("lossy"), "webp", "webp", 11, 7 },
        { m_files.webp("lossless"), "webp", "webp", 13, 3 },
        { m_files.webp("extended"), "webp", "webp", 12, 8 },
        { m_files.webm(), "webm", "webm", 0, 0 },
        { m_files.copy(m_files.mp4(), "clip.MP4"), "mp4", "mp4", 0, 0 },
    };
    // Grows by one for each accepted file. Comparing it with the length of the list proves that
    // each import adds exactly one record.
    size_t count = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        auto imported = import_local_file(*m_core, c.file, std::nullopt);
        ASSERT_FALSE(imported.is_error()) << imported.error().message;
        const LocalAsset& asset = *imported;
        ++count;
        EXPECT_TRUE(is_uuid_text(asset.id));
        EXPECT_EQ(asset.id.size(), 36u);
        EXPECT_EQ(asset.asset_type, c.type);
        // The copy is named after the new id, not after the source file, so sources with equal
        // names cannot collide. For animated.png the record says apng while the copy ends in .png.
        EXPECT_EQ(fs::path(asset.path), library() / (asset.id + "." + c.stored_extension));
        EXPECT_EQ(read_text(asset.path), read_text(c.file)) << "the stored copy is the content that passed";
        EXPECT_EQ(asset.file_size, fs::file_size(c.file));
        EXPECT_EQ(asset.width, c.width);
        EXPECT_EQ(asset.height, c.height);
        EXPECT_EQ(asset.name, c.file.stem().string());
        EXPECT_EQ(asset.motion_preset, std::nullopt);
        EXPECT_EQ(asset.frames, std::nullopt);
        EXPECT_EQ(asset.fps, std::nullopt);
        // 24 characters is the length of a UTC time with milliseconds, as in
        // 2026-12-15T10:00:00.000Z.
        EXPECT_EQ(asset.created_at.size(), 24u);
        EXPECT_TRUE(asset.created_at.ends_with("Z"));
        // This check also empties the queue, so the next round cannot succeed on the request left
        // by this one.
        EXPECT_TRUE(asked_to_save_library(*m_core));
        auto list = list_local_assets(*m_core);
        ASSERT_EQ(list.size(), count);
        EXPECT_EQ(list.back().id, asset.id) << "appended at the end";
    }
    // The same content twice is two records and two copies.
    auto again = import_local_file(*m_core, m_files.gif(), "again");
    ASSERT_FALSE(again.is_error());
    // Ten cases and the repeated one make eleven entries. Because folders are listed as well, an
    // exact count also shows that no temporary file or folder was left in the library.
    EXPECT_EQ(files_in(library()).size(), count + 1);
}

// Pins the order of the checks: extension, existence, kind of file, then content. Each case passes
// the checks before the one it is meant to fail, which is why even the folder, the pipe and the
// device link carry a .gif name.
TEST_F(ImportTest, RefusesInOrderWithTheExactMessage)
{
    const std::string all = "gif, png, apng, webp, webm, mp4";
    fs::path folder = m_files.dir / "folder.gif";
    fs::create_directories(folder);
    fs::path fifo = m_files.dir / "pipe.gif";
    // The pipe has no writer, so it must be recognized by its kind before it is opened for reading
    // in the ordinary way.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::path device = m_files.dir / "null.gif";
    // Despite its name the link leads to /dev/zero, which delivers bytes without end. The kind of
    // the link's target has to be checked, as a read up to the end of the file would never finish.
    fs::create_symlink("/dev/zero", device);
    write_text(m_files.dir / "drawing.png", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
    write_text(m_files.dir / "notes.gif", "just some text");
    write_text(m_files.dir / "empty.gif", "");

    // A missing .jpg reports its extension, not its absence, which proves the order. With no
    // extension at all the message reads ".." because an empty text stands between the two points.
    // The path with a zero byte needs its length, 12, spelled out, since a plain literal would end
    // at "/tmp/a". An SVG or JPEG under a supported name is named by its real type, though neither
    // can be imported.
    const std::pair<fs::path, std::string> cases[] = {
        // The extension is checked before the file is looked at.
        { m_files.jpg(), "Unsupported file type .jpg. Use " + all },
        { m_files.dir / "missing.jpg", "Unsupported file type .jpg. Use " + all },
        { m_files.dir / "no-extension", "Unsupported file type .. Use " + all },
        { m_files.dir / "missing.gif", "File not found" },
        { std::string("/tmp/a\0b.gif", 12), "File not found" },
        { folder, "Not a file" },
        { fifo, "Not a file" },
        { device, "Not a file" },
        { m_files.dir / "empty.gif", "File content is not a supported image or video" },
        { m_files.dir / "notes.gif", "File content is not a supported image or video" },
        { m_files.copy(m_files.png(), "looks.gif"), "File content (png) doesn't match its .gif extension" },
        { m_files.copy(m_files.gif(), "looks.webp"), "File content (gif) doesn't match its .webp extension" },
        { m_files.copy(m_files.jpg(), "photo.gif"), "File content (jpg) doesn't match its .gif extension" },
        { m_files.dir / "drawing.png", "File content (svg) doesn't match its .png extension" },
    };
    for (auto& [path, message] : cases) {
        // A FIFO that nobody writes would block a plain open for good.
        auto answer = std::async(std::launch::async, [&] { return rejection(path); });
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready) << path << " hangs the import";
        EXPECT_EQ(answer.get(), message) << path;
    }
    EXPECT_TRUE(files_in(library()).empty()) << "a refused import writes nothing";
    EXPECT_TRUE(list_local_assets(*m_core).empty());
    EXPECT_TRUE(save_requests(*m_core).empty()) << "and asks for no save";
}

TEST_F(ImportTest, TwentyFiveMegabytesAndNotOneByteMore)
{
    // The bound itself is accepted: a file of exactly MaxImportBytes goes through and its zero
    // padding is stored too, as the two size checks show.
    auto at_limit = m_files.padded(m_files.gif(), "big.gif", MaxImportBytes);
    auto imported = import_local_file(*m_core, at_limit, std::nullopt);
    ASSERT_FALSE(imported.is_error()) << imported.error().message;
    EXPECT_EQ(imported->file_size, MaxImportBytes);
    EXPECT_EQ(fs::file_size(imported->path), MaxImportBytes);

    auto over = m_files.padded(m_files.gif(), "bigger.gif", MaxImportBytes + 1);
    EXPECT_EQ(rejection(over), "File is larger than 25 MB");
    // The one record belongs to the file at the limit; the refused one added none.
    EXPECT_EQ(list_local_assets(*m_core).size(), 1u);
}

TEST_F(ImportTest, NamesFollowTheNameRule)
{
    // The literal is split after \x01 because a hex escape takes as many hex digits as follow, and
    // "\x01a" would be read as the single character 0x1A. With both control characters removed,
    // the stem "c", 0x01, "a", tab, "t" becomes "cat".
    auto odd = m_files.copy(m_files.gif(), "c\x01" "a\tt.gif");
    // Trimming comes before control characters are removed. In "\x01 cat" the space is not at the
    // edge when the name is trimmed, so it survives and the result is " cat". A line break inside
    // a name vanishes without a space in its place, and 80 characters are cut to 60.
    const std::tuple<fs::path, std::optional<std::string>, std::string> cases[] = {
        { m_files.copy(m_files.gif(), "party.cat.gif"), std::nullopt, "party.cat" },
        { m_files.gif(), std::string(""), "My character" }, // a given empty name is a name
        { m_files.gif(), std::string("\x01 cat"), " cat" },
        { m_files.gif(), std::string("line\nbreak"), "linebreak" },
        { odd, std::nullopt, "cat" },
        { m_files.copy(m_files.gif(), "caf\xFF.gif"), std::nullopt, "caf\uFFFD" },
        { m_files.gif(), std::string(80, 'n'), std::string(60, 'n') },
    };
    for (auto& [path, name, expected] : cases) {
        auto imported = import_local_file(*m_core, path, name);
        ASSERT_FALSE(imported.is_error()) << imported.error().message;
        EXPECT_EQ(imported->name, expected) << path;
    }
}

TEST_F(ImportTest, AFailedWriteLeavesNothing)
{
    // A text returned by the hook makes the write fail with that text as the message, and it
    // reaches the caller unchanged. Returning nullopt lets the write go on, as a later test uses.
    set_import_write_hook([](const fs::path&) { return std::optional<std::string>("No space left on device"); });
    EXPECT_EQ(rejection(m_files.gif()), "No space left on device");
    EXPECT_TRUE(files_in(library()).empty()) << "the half-written copy is removed";
    EXPECT_TRUE(list_local_assets(*m_core).empty());
    EXPECT_TRUE(save_requests(*m_core).empty());
}

// --- Frame sequences -----------------------------------------------------------

TEST_F(ImportTest, FramesAreStoredInAFolderOfTheirOwn)
{
    // Mixed types and sizes are allowed in one sequence. The animated PNG has to be passed as
    // moving.png, because frames may not have the extension .apng.
    auto imported = import_local_frames(*m_core, { m_files.png().string(), m_files.gif().string(), m_files.webp("lossy").string(), m_files.copy(m_files.apng(), "moving.png").string() }, "Dance\n", 12.5);
    ASSERT_FALSE(imported.is_error()) << imported.error().message;
    const LocalAsset& asset = *imported;
    auto folder = library() / asset.id;
    EXPECT_EQ(asset.asset_type, "frames");
    EXPECT_EQ(asset.name, "Dance");
    EXPECT_EQ(asset.fps, 13);
    EXPECT_EQ(asset.width, 9) << "the size is the first frame's";
    EXPECT_EQ(asset.height, 4);
    // Frames are numbered from 001 in the order given, and each keeps the extension for its own
    // content. The asset's path is that of the first frame, so the folder to delete later can be
    // found as its parent.
    std::vector<std::string> expected { (folder / "frame_001.png").string(), (folder / "frame_002.gif").string(), (folder / "frame_003.webp").string(), (folder / "frame_004.png").string() };
    ASSERT_TRUE(asset.frames);
    EXPECT_EQ(*asset.frames, expected);
    EXPECT_EQ(asset.path, expected.front());
    EXPECT_EQ(asset.file_size, fs::file_size(m_files.png()) + fs::file_size(m_files.gif()) + fs::file_size(m_files.webp("lossy")) + fs::file_size(m_files.apng()));
    EXPECT_EQ(read_text(expected[1]), read_text(m_files.gif()));
    EXPECT_EQ(asset.motion_preset, std::nullopt);
    EXPECT_TRUE(asked_to_save_library(*m_core));

    // The rate is rounded to a whole number and held between 1 and 60: 1.49 becomes 1, 240 becomes
    // 60, and 0 or a negative rate becomes 1 instead of being refused.
    const std::pair<double, double> rates[] = { { 0, 1 }, { -3, 1 }, { 240, 60 }, { 24, 24 }, { 1.49, 1 } };
    for (auto [given, stored] : rates) {
        auto sequence = import_local_frames(*m_core, { m_files.gif().string() }, "", given);
        ASSERT_FALSE(sequence.is_error());
        EXPECT_EQ(sequence->fps, stored) << given;
        EXPECT_EQ(sequence->name, "My character") << "no fall-back to the file name";
    }
}

TEST_F(ImportTest, FrameCountsAndTypes)
{
    // 60 is the most frames allowed, and the last one still fits the three-digit numbering as
    // frame_060.gif.
    std::vector<std::string> sixty(60, m_files.gif().string());
    auto imported = import_local_frames(*m_core, sixty, "sixty", 10);
    ASSERT_FALSE(imported.is_error()) << imported.error().message;
    EXPECT_EQ(imported->frames->size(), 60u);
    EXPECT_EQ(fs::path(imported->frames->back()).filename(), "frame_060.gif");
    EXPECT_EQ(imported->file_size, 60 * fs::file_size(m_files.gif())) << "a path given twice counts twice";
    save_requests(*m_core);

    // Taken after the accepted import, so the listing holds its folder and 60 frames. Each refusal
    // below must leave exactly this.
    auto before = files_in(library());
    // None of these paths exists, yet the expected message is about the count. The count is thus
    // checked before any file is looked at.
    std::vector<std::string> sixty_one(61, (m_files.dir / "does-not-exist.gif").string());
    // Frames accept fewer types than single files, and the message lists them in its own order. In
    // the cases with two paths the first frame is good, so the refusal must come from the second
    // and still leave no trace of the first.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        { {}, "Pick at least one frame" },
        { sixty_one, "At most 60 frames" },
        { { m_files.gif().string(), m_files.jpg().string() }, "Unsupported file type .jpg. Use png, webp, gif" },
        { { m_files.apng().string() }, "Unsupported file type .apng. Use png, webp, gif" },
        { { m_files.webm().string() }, "Unsupported file type .webm. Use png, webp, gif" },
        { { m_files.gif().string(), (m_files.dir / "gone.png").string() }, "File not found" },
        { { m_files.copy(m_files.png(), "fake.gif").string() }, "File content (png) doesn't match its .gif extension" },
    };
    for (auto& [paths, message] : cases) {
        auto refused = import_local_frames(*m_core, paths, "x", 10);
        ASSERT_TRUE(refused.is_error()) << message;
        EXPECT_EQ(refused.error().message, message);
    }
    EXPECT_EQ(files_in(library()), before);
    EXPECT_EQ(list_local_assets(*m_core).size(), 1u);
    EXPECT_TRUE(save_requests(*m_core).empty());
}

TEST_F(ImportTest, HundredMegabytesInTotal)
{
    // Four frames of exactly 25 MiB are the whole allowance.
    auto big = m_files.padded(m_files.png(), "big.png", MaxImportBytes).string();
    auto small = m_files.png().string();
    auto at_limit = import_local_frames(*m_core, { big, big, big, big }, "full", 10);
    ASSERT_FALSE(at_limit.is_error()) << at_limit.error().message;
    EXPECT_EQ(at_limit->file_size, MaxFramesTotalBytes);
    // Removes just the files and keeps the record. The library folder is then empty, so the last
    // line of the test can show that the refused sequences wrote nothing, while the list still has
    // its one entry.
    fs::remove_all(library() / at_limit->id);

    auto refused = import_local_frames(*m_core, { big, big, big, big, small }, "over", 10);
    ASSERT_TRUE(refused.is_error());
    EXPECT_EQ(refused.error().message, "Frames are larger than 100 MB in total");

    // One byte over: the last big frame is a little shorter than the small one.
    auto small_size = fs::file_size(small);
    // With M for the limit of one file and s for the small size, the total is 3M + (M - s + 1) + s
    // = 4M + 1. No frame exceeds its own limit, so the refusal can come from the total alone.
    auto shorter = m_files.padded(m_files.png(), "shorter.png", MaxImportBytes - small_size + 1).string();
    auto just_over = import_local_frames(*m_core, { big, big, big, shorter, small }, "over", 10);
    ASSERT_TRUE(just_over.is_error());
    EXPECT_EQ(just_over.error().message, "Frames are larger than 100 MB in total");
    EXPECT_EQ(list_local_assets(*m_core).size(), 1u);
    EXPECT_TRUE(files_in(library()).empty()) << "a refused sequence writes nothing";
}

TEST_F(ImportTest, AWriteThatFailsHalfWayRemovesTheSequenceFolder)
{
    // Some records already there: the failed import must leave them as they are.
    ASSERT_FALSE(import_local_file(*m_core, m_files.gif(), "kept").is_error());
    // The library's store text and file listing are kept to compare with later. They include the
    // asset "kept", so damage to older entries would show as well as leftovers of the failed
    // import.
    auto library_before = m_core->store_text("library");
    auto files_before = files_in(library());
    save_requests(*m_core);

    int writes = 0;
    fs::path failed_in;
    // Called once for each frame being written: calls 1 and 2 return nullopt and let the write go
    // on, call 3 fails. The return type is spelled out because the two returns, nullopt and a
    // text, have different types. The parent of the failing file is remembered, as the id that
    // names the folder is never returned to the test.
    set_import_write_hook([&](const fs::path& file) -> std::optional<std::string> {
        if (++writes < 3)
            return std::nullopt;
        failed_in = file.parent_path();
        EXPECT_TRUE(fs::exists(file)) << "the third frame is half written when it fails";
        return "Input/output error";
    });
    // Five frames leave two unwritten after the failure on the third, so the count of 3 below can
    // tell stopping at once from carrying on.
    auto frames = std::vector<std::string>(5, m_files.png().string());
    auto imported = import_local_frames(*m_core, frames, "five", 10);
    ASSERT_TRUE(imported.is_error());
    EXPECT_EQ(imported.error().message, "Input/output error");
    EXPECT_EQ(writes, 3) << "the writes stop at the failure";
    ASSERT_FALSE(failed_in.empty());
    EXPECT_EQ(failed_in.parent_path(), library());
    EXPECT_FALSE(fs::exists(failed_in)) << "the sequence folder is gone";
    EXPECT_EQ(files_in(library()), files_before);
    EXPECT_EQ(m_core->store_text("library"), library_before);
    EXPECT_TRUE(save_requests(*m_core).empty());
}

// --- The commands, with a running shell ---------------------------------------

class LocalAssetCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The handlers are made before the app exists, so m_app is still null here and is set on
        // the next line. No page call may be sent before that.
        m_running = std::make_unique<RunningShell>(router_handlers(m_app));
        m_app = &m_running->app();
        testing::open_test_windows(*m_app);
        m_running->shell().set_pointer_position(std::nullopt);
        m_running->shell().set_monitors({ platform::Monitor { "DP-1", true, { 0, 0, 1280, 720 }, { 0, 0, 1280, 680 }, 96 } });
    }

    // Sends the command as the window "library" and waits up to twenty seconds for the answer. The
    // payload is JSON text for a success and a plain message for a refusal, so callers go through
    // ok or rejected, which each know which to expect.
    platform::HeadlessShell::CallReply call(const std::string& command, const Json& args)
    {
        auto reply = m_running->shell().page_call("library", command, args.dump());
        EXPECT_EQ(reply.wait_for(std::chrono::seconds(20)), std::future_status::ready) << command;
        return reply.get();
    }

    // A refusal is recorded as a failure but does not stop the test. A payload that cannot be
    // parsed gives a null value, the same as a command that answers null, so tests that read
    // fields first check that they got an object where it matters.
    Json ok(const std::string& command, const Json& args)
    {
        auto reply = call(command, args);
        EXPECT_TRUE(reply.ok) << command << ": " << reply.payload;
        auto parsed = JsonDocument::parse(reply.payload);
        return parsed.is_error() ? Json() : parsed->root();
    }

    // The payload is returned as it is, without parsing, since a refusal is plain text.
    std::string rejected(const std::string& command, const Json& args)
    {
        auto reply = call(command, args);
        EXPECT_FALSE(reply.ok) << command;
        return reply.payload;
    }

    /// An overlay made from an imported asset, as the library window builds it.
    Json add_overlay_of(const Json& asset)
    {
        // The id of the asset appears in assetId, in slug and, as part of the stored file name, in
        // src. The delete test relies on this when it searches the saved overlays for any
        // remaining trace of the id.
        Json source = {
            { "assetId", "local:" + asset["id"].get<std::string>() },
            { "slug", asset["id"] },
            { "name", asset["name"] },
            { "assetType", asset["assetType"] },
            { "origin", "local" },
            { "character", { { "states", { { "idle", { { "animation", { { "type", "image" }, { "src", asset["path"] } } } } } } } } },
            { "width", asset["width"] },
            { "height", asset["height"] },
        };
        return ok("add_overlay", { { "input", { { "source", source } } } });
    }

    // Counts all state events the library window has received since the start. The number never
    // goes down, so tests take it before and after a step, and wait for the shell to be idle so
    // that events under way are not missed.
    size_t library_state_events()
    {
        size_t count = 0;
        for (auto& event : m_running->shell().events("library"))
            count += event.event == "kobalune://state";
        return count;
    }

    // Copies the state while the lock is held, so the checks can read it at leisure. The copy does
    // not follow later changes; take a new one after each command.
    CoreState snapshot()
    {
        return m_app->state().state.with_locked([](CoreState& state) { return state; });
    }

    fs::path library() const { return m_running->data_dir() / "library"; }

    // A plain pointer to the app inside m_running, valid just as long as that shell lives. The
    // inputs have a temporary folder of their own, apart from the shell's data folder, so imports
    // really copy from elsewhere.
    App* m_app { nullptr };
    std::unique_ptr<RunningShell> m_running;
    TempDir m_inputs;
    Fixtures m_files { m_inputs.path() };
};

TEST_F(LocalAssetCommandTest, ImportShowAndDeleteAGif)
{
    auto asset = ok("import_local_file", { { "path", m_files.gif().string() } });
    ASSERT_TRUE(asset.is_object());
    EXPECT_EQ(asset["name"], "red");
    EXPECT_EQ(asset["assetType"], "gif");
    EXPECT_EQ(asset["width"], 7.0);
    EXPECT_EQ(asset["motionPreset"], nullptr);
    EXPECT_EQ(asset["frames"], nullptr);
    EXPECT_EQ(asset["fps"], nullptr);
    std::string path = asset["path"];
    EXPECT_TRUE(fs::is_regular_file(path));
    // All eleven keys, in the record's order.
    m_app->state().save_store("library");
    const std::string stored = read_text(m_running->data_dir() / "library.json");
    // Each search starts where the previous key was found, so a key that comes too early in the
    // text is not found and the check fails. With a single record in the store, no second record
    // can supply a missing key.
    size_t at = 0;
    for (auto key : { "id", "name", "path", "assetType", "fileSize", "width", "height", "motionPreset", "frames", "fps", "createdAt" }) {
        auto found = stored.find(fmt::format("\"{}\":", key), at);
        ASSERT_NE(found, std::string::npos) << key << " missing or out of order in " << stored;
        at = found;
    }

    // Two overlays of it and one of something else.
    auto first = add_overlay_of(asset);
    auto second = add_overlay_of(asset);
    EXPECT_EQ(first["source"]["character"]["states"]["idle"]["animation"]["src"], path) << "a library file is used where it is";
    auto other_asset = ok("import_local_file", { { "path", m_files.png().string() }, { "name", nullptr } });
    auto other = add_overlay_of(other_asset);
    ASSERT_EQ(snapshot().overlays.size(), 3u);

    // Adding the overlays also causes events and saves. They must have settled before the count is
    // taken and the queue drained, or they would be blamed on the deletion.
    m_running->shell().wait_idle();
    size_t events_before = library_state_events();
    save_requests(m_app->state());
    EXPECT_EQ(ok("delete_local_asset", { { "id", asset["id"] } }), nullptr);
    m_running->shell().wait_idle();
    auto saved = save_requests(m_app->state());
    // Must stop the test when it fails, because the next line reads the first element.
    ASSERT_GE(saved.size(), 2u);
    EXPECT_EQ(saved[0], "library") << "the library is saved before the broadcast saves the overlays";
    EXPECT_NE(std::find(saved.begin(), saved.end(), "overlays"), saved.end());
    auto state = snapshot();
    ASSERT_EQ(state.overlays.size(), 1u) << "both overlays of the asset went with it";
    EXPECT_EQ(state.overlays[0].id, other["id"]);
    // Placements are keyed by the overlay's id, not the asset's, so each of the two overlays has
    // its own entry to lose.
    EXPECT_FALSE(state.placements.contains(first["id"]));
    EXPECT_FALSE(state.placements.contains(second["id"]));
    EXPECT_FALSE(fs::exists(path)) << "the stored file is deleted";
    ASSERT_EQ(state.local_assets.size(), 1u);
    EXPECT_EQ(state.local_assets[0].id, other_asset["id"]);
    EXPECT_EQ(library_state_events(), events_before + 1) << "one broadcast for the two overlays";
    auto overlays_store = m_app->state().store_text("overlays");
    ASSERT_TRUE(overlays_store);
    EXPECT_EQ(overlays_store->find(asset["id"].get<std::string>()), std::string::npos);

    // A second delete finds nothing; deleting an asset without overlays does not broadcast.
    EXPECT_EQ(rejected("delete_local_asset", { { "id", asset["id"] } }), "Asset not found");
    auto lonely = ok("import_local_file", { { "path", m_files.webp("lossy").string() } });
    events_before = library_state_events();
    ok("delete_local_asset", { { "id", lonely["id"] } });
    m_running->shell().wait_idle();
    EXPECT_EQ(library_state_events(), events_before);
    EXPECT_FALSE(fs::exists(lonely["path"].get<std::string>()));
}

TEST_F(LocalAssetCommandTest, EditAndListThroughTheRouter)
{
    auto asset = ok("import_local_file", { { "path", m_files.gif().string() }, { "name", "Cat" } });
    std::string id = asset["id"];
    // Drops the request made by the import, so the check below can be met by the update alone.
    save_requests(m_app->state());

    auto same = ok("update_local_asset", { { "id", id }, { "patch", Json::object() } });
    EXPECT_EQ(same, asset);
    EXPECT_TRUE(asked_to_save_library(m_app->state())) << "an empty patch still saves";

    // The same trimming and clamping as for a patch applied directly, this time through the
    // router: 99.5 becomes 100 and 61 becomes 60. The path in the patch is ignored without an
    // error, and the stored one stays.
    auto changed = ok("update_local_asset", { { "id", id }, { "patch", { { "name", "  Dog " }, { "motionPreset", "bounce" }, { "width", 99.5 }, { "fps", 61 }, { "path", "/etc/passwd" } } } });
    EXPECT_EQ(changed["name"], "Dog");
    EXPECT_EQ(changed["motionPreset"], "bounce");
    EXPECT_EQ(changed["width"], 100.0);
    EXPECT_EQ(changed["fps"], 60.0);
    EXPECT_EQ(changed["path"], asset["path"]);
    auto kept = ok("update_local_asset", { { "id", id }, { "patch", { { "height", 3 } } } });
    EXPECT_EQ(kept["motionPreset"], "bounce") << "a patch without the preset keeps it";
    auto cleared = ok("update_local_asset", { { "id", id }, { "patch", { { "motionPreset", nullptr } } } });
    EXPECT_EQ(cleared["motionPreset"], nullptr);

    EXPECT_EQ(rejected("update_local_asset", { { "id", "nope" }, { "patch", Json::object() } }), "Asset not found");
    // The message names the argument and the command, so a page can tell which value was wrong.
    // The mixed list below is refused for its number before "a.png" is ever looked for.
    EXPECT_EQ(rejected("update_local_asset", { { "id", id }, { "patch", { { "width", "wide" } } } }),
        "invalid args `patch` for command `update_local_asset`: invalid type: string \"wide\", expected f64");
    EXPECT_EQ(rejected("import_local_frames", { { "paths", { "a.png", 5 } }, { "name", "x" }, { "fps", 1 } }),
        "invalid args `paths` for command `import_local_frames`: invalid type: integer `5`, expected a string");
    EXPECT_EQ(rejected("import_local_frames", { { "paths", Json::array() }, { "name", "x" }, { "fps", 1 } }), "Pick at least one frame");
    EXPECT_EQ(rejected("import_local_file", { { "path", "/tmp/x.svg" } }), "Unsupported file type .svg. Use gif, png, apng, webp, webm, mp4");

    auto frames = ok("import_local_frames", { { "paths", { m_files.png().string(), m_files.png().string() } }, { "name", "Two" }, { "fps", 8 } });
    auto list = ok("list_local_assets", Json::object());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["id"], id);
    // The list keeps the order of import and gives the same record that the import command
    // returned. The height of 3 below shows that the edit was stored and not just echoed in the
    // reply.
    EXPECT_EQ(list[1], frames);
    EXPECT_EQ(list[0]["height"], 3.0);

    // Stage pages draw third-party pictures: they may not touch the library.
    for (auto command : { "import_local_file", "import_local_frames", "list_local_assets", "update_local_asset", "delete_local_asset" }) {
        // Uses page_call directly, as call would send the command as the library window. The empty
        // arguments are deliberate: four of these commands need some, so getting this message
        // shows that the window is checked before the arguments.
        auto reply = m_running->shell().page_call("stage-0-top", command, "{}").get();
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.payload, fmt::format("Command {} not allowed in this window", command));
    }

    // Deleting the sequence removes its whole folder.
    auto folder = fs::path(frames["path"].get<std::string>()).parent_path();
    // Without this check the test for the missing folder below would also pass if the folder had
    // never been there.
    ASSERT_TRUE(fs::is_directory(folder));
    ok("delete_local_asset", { { "id", frames["id"] } });
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::exists(asset["path"].get<std::string>()));
}

// --- Deletion never leaves the library folder --------------------------------

TEST_F(LocalAssetCommandTest, DeletionStaysInsideTheLibraryFolder)
{
    // Three places are set up: a folder outside the data folder, files beside the library, and the
    // library itself with plain files, subfolders and links that lead outside. Each path below
    // that must not be followed has a real target, so a wrong deletion would be seen.
    const fs::path data = m_running->data_dir();
    const fs::path lib = library();
    const fs::path outside = m_inputs.path() / "outside";
    fs::create_directories(outside / "sequence");
    write_text(outside / "victim.gif", "victim");
    write_text(outside / "sequence" / "frame_001.png", "frame");
    write_text(data / "beside.gif", "beside the library");
    write_text(data / "settings-copy.json", "{}");
    fs::create_directories(lib / "nested" / "deeper");
    write_text(lib / "nested" / "deeper" / "frame_001.png", "nested frame");
    write_text(lib / "kept.gif", "another asset's file");
    fs::create_directories(lib / "real-sub");
    fs::create_symlink(outside, lib / "linked-folder");
    fs::create_symlink(outside / "victim.gif", lib / "linked-file.gif");
    fs::create_symlink(outside / "sequence", lib / "linked-sequence");

    // The path goes into the record exactly as written. removes_link is set for the one case in
    // which something on disk is expected to go.
    struct Case {
        const char* what;
        std::string path;
        std::string type;
        bool removes_link { false };
    };
    const std::string l = lib.string();
    // For a single file the path itself would be deleted, for frames its parent folder. That makes
    // kept.gif dangerous as a frame: its parent is the library, and removing that would take all
    // assets with it. Likewise the parent of nested/deeper/frame_001.png lies two levels down,
    // while a sequence folder sits directly in the library, so it must stay.
    const Case cases[] = {
        { "outside the library", (outside / "victim.gif").string(), "gif" },
        { "climbing out with ..", l + "/../beside.gif", "gif" },
        { "climbing out and back in", l + "/../library/kept.gif", "gif" },
        { "through a linked folder", l + "/linked-folder/victim.gif", "gif" },
        { "the library folder itself", l, "gif" },
        { "the library folder with a slash", l + "/", "gif" },
        { "the library folder with a dot", l + "/.", "frames" },
        { "a folder as a single file", l + "/real-sub", "gif" },
        { "a relative path", "library/kept.gif", "gif" },
        { "the data folder", data.string(), "frames" },
        { "a frame directly in the library", l + "/kept.gif", "frames" },
        { "a frame folder that is a link", l + "/linked-sequence/frame_001.png", "frames" },
        { "a frame folder below the top", l + "/nested/deeper/frame_001.png", "frames" },
        { "a frame sequence outside", (outside / "sequence" / "frame_001.png").string(), "frames" },
        // A link inside the library is removed, never what it points to.
        { "a linked file", l + "/linked-file.gif", "gif", true },
    };
    // files_in does not follow links, so the library listing shows linked folders by name alone.
    // What lies behind them is covered by the separate listing of the outside folder.
    auto before = files_in(lib);
    auto outside_before = files_in(outside);
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        LocalAsset record = sample_asset();
        record.id = new_uuid_v4();
        record.path = c.path;
        record.asset_type = c.type;
        // The record is pushed straight into the state, because an import names its copies itself
        // and could not produce such paths. The new id in each round lets the command find exactly
        // this record.
        m_app->state().state.with_locked([&](CoreState& state) { state.local_assets.push_back(record); });
        // The command succeeds even when it leaves the file alone, so a record with an unusable
        // path can still be removed from the list.
        EXPECT_EQ(ok("delete_local_asset", { { "id", record.id } }), nullptr);
        EXPECT_TRUE(list_local_assets(m_app->state()).empty()) << "the record goes either way";
        if (c.removes_link) {
            // symlink_status looks at the link itself, not at its target, so a link still present
            // would be noticed even if its target were gone.
            EXPECT_FALSE(fs::exists(fs::symlink_status(lib / "linked-file.gif")));
            // From here on the expected listing lacks the removed link, and the comparison below
            // shows that nothing else went with it.
            before.erase(std::find(before.begin(), before.end(), "linked-file.gif"));
        }
        EXPECT_EQ(files_in(lib), before);
        EXPECT_EQ(files_in(outside), outside_before);
        // The listings compare names alone; reading the text back shows that the files were not
        // emptied or replaced either.
        EXPECT_EQ(read_text(outside / "victim.gif"), "victim");
        EXPECT_EQ(read_text(data / "beside.gif"), "beside the library");
        EXPECT_TRUE(fs::is_directory(lib));
    }
}

} // namespace
} // namespace kobalune
