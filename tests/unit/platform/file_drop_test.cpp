// Reading the file list of a drag (text/uri-list) into the paths the library
// page is handed.
#include "platform/gtk/file_drop.h"

#include <gtest/gtest.h>

namespace kobalune::platform {
namespace {

// The name also becomes the last part of the gtest name, so it must be unique here and hold only
// letters, digits and underscores. An empty paths vector means the whole list is dropped.
struct UriListCase {
    const char* name;
    const char* list;
    std::vector<std::string> paths;
};

class UriListTest : public testing::TestWithParam<UriListCase> { };

TEST_P(UriListTest, KeepsLocalFilesOnly)
{
    // Order counts: several files come out in the order the list names them, percent escapes
    // already decoded (%20 is a space, %C3%A7 is the two bytes of ç).
    EXPECT_EQ(paths_from_uri_list(GetParam().list), GetParam().paths);
}

INSTANTIATE_TEST_SUITE_P(Cases, UriListTest,
    testing::Values(
        UriListCase { "one_file", "file:///home/me/cat.png\r\n", { "/home/me/cat.png" } },
        UriListCase { "escaped_characters", "file:///home/me/sleepy%20cat%20%C3%A7.gif", { "/home/me/sleepy cat ç.gif" } },
        UriListCase { "several_without_final_newline", "file:///a.png\r\nfile:///b.webm", { "/a.png", "/b.webm" } },
        UriListCase { "comments_and_blank_lines", "# from a file manager\r\n\r\nfile:///a.png\n", { "/a.png" } },
        UriListCase { "localhost_is_local", "file://localhost/tmp/a.png", { "/tmp/a.png" } },
        UriListCase { "other_hosts_and_schemes", "file://server/share/a.png\r\nhttps://example.org/a.png\r\nkobalune://add/cat", {} },
        UriListCase { "not_a_uri", "/home/me/cat.png", {} },
        UriListCase { "empty", "", {} }),
    [](const testing::TestParamInfo<UriListCase>& info) { return std::string(info.param.name); });

TEST(FileDragPayload, NamesTheStepAndCarriesThePaths)
{
    // The payload is compared as text, so the key order (paths before type) and the missing spaces
    // are part of what is checked.
    EXPECT_EQ(file_drag_payload(FileDragStep::Enter, {}), R"({"paths":[],"type":"enter"})");
    EXPECT_EQ(file_drag_payload(FileDragStep::Leave, {}), R"({"paths":[],"type":"leave"})");
    // A quote is legal in a file name and would end the JSON string early, so it must come out
    // escaped.
    EXPECT_EQ(file_drag_payload(FileDragStep::Drop, { "/a \"b\".png" }), R"({"paths":["/a \"b\".png"],"type":"drop"})");
}

} // namespace
} // namespace kobalune::platform
