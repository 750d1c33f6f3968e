/*
 * Exercises the command router the way a page does: a call names its window, a command and its
 * arguments as JSON text, and the reply says whether it succeeded and carries a JSON result or the
 * words of the rejection. The fixture starts an app on a headless shell and opens the test windows
 * before the first call. Argument reading and the rule for which window may call what are also
 * tested directly, without a shell.
 */
#include "commands/args.h"
#include "commands/router.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace kobalune {
namespace {

using testing::RunningShell;
using testing::router_handlers;

class RouterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The handlers are made while m_app is still null, since the app comes with the shell that
        // is built from them. m_app has to be filled in right after, before a window opens or a
        // call arrives.
        m_running = std::make_unique<RunningShell>(router_handlers(m_app));
        m_app = &m_running->app();
        testing::open_test_windows(*m_app);
    }

    // Sends one call and waits for its answer. A reply that takes longer than ten seconds counts
    // as a failure.
    platform::HeadlessShell::CallReply call(const std::string& window, const std::string& command, const std::string& args)
    {
        auto reply = m_running->shell().page_call(window, command, args);
        EXPECT_EQ(reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        return reply.get();
    }

    // Points into m_running, which owns the app; it is valid from SetUp until the fixture is
    // destroyed.
    App* m_app { nullptr };
    std::unique_ptr<RunningShell> m_running;
};

TEST_F(RouterTest, RejectsWhatItCannotRun)
{
    struct Case {
        const char* window;
        const char* command;
        const char* args;
        const char* rejection;
    };
    // The rejections are compared word for word. The second name keeps its trailing blank, which
    // is why its message has two blanks before "not found".
    const Case cases[] = {
        // Names are matched exactly: case, blanks and camel case all miss.
        { "library", "GET_FLAGS", "{}", "Command GET_FLAGS not found" },
        { "library", "get_flags ", "{}", "Command get_flags  not found" },
        { "library", "getFlags", "{}", "Command getFlags not found" },
        { "library", "no_such_command", "{}", "Command no_such_command not found" },
        // A stage page may call only the stage page's commands.
        { "stage-0-top", "quit_app", "{}", "Command quit_app not allowed in this window" },
        { "stage-0-top", "open_library", "{}", "Command open_library not allowed in this window" },
        { "stage-0-top", "get_flags", "{}", "Command get_flags not allowed in this window" },
        // A wrong type rejects before anything runs, with the reader's words.
        { "library", "open_library", R"({"view":5})", "invalid args `view` for command `open_library`: invalid type: integer `5`, expected a string" },
        { "library", "open_library", R"({"view":true})", "invalid args `view` for command `open_library`: invalid type: boolean `true`, expected a string" },
        // A character's motion is optional, but a number when it is there.
        { "stage-0-top", "stage_set_sprites", R"({"sprites":[{"id":"a","picture":"p.svg","kind":"svg","state":"walk","x":1,"y":2,"width":3,"height":4,"mirrored":false,"opacity":1,"timeMs":0,"atMs":0,"speed":1,"paused":false,"vx":"fast"}]})", "invalid args `sprites` for command `stage_set_sprites`: invalid type for `vx`, expected f64" },
        { "stage-0-top", "stage_set_sprites", R"({"sprites":[{"id":"a","picture":"p.svg","kind":"svg","state":"walk","x":1,"y":2,"width":3,"height":4,"mirrored":false,"opacity":1,"timeMs":0,"atMs":0,"speed":1,"paused":false,"vy":true}]})", "invalid args `sprites` for command `stage_set_sprites`: invalid type for `vy`, expected f64" },
        { "stage-0-top", "stage_set_sprites", R"({"sprites":[{"id":"a","kind":"svg"}]})", "invalid args `sprites` for command `stage_set_sprites`: missing or invalid `picture`, expected a string" },
        { "stage-0-top", "stage_set_bubbles", R"({"bubbles":[{"id":"a","text":"Hi","x":1,"y":2,"width":3,"height":"tall","below":false,"startMs":0,"outMs":0}]})", "invalid args `bubbles` for command `stage_set_bubbles`: missing or invalid `height`, expected f64" },
        { "stage-0-top", "stage_set_bubbles", R"({"bubbles":[{"id":"a","text":7}]})", "invalid args `bubbles` for command `stage_set_bubbles`: missing or invalid `text`, expected a string" },
    };
    for (auto& c : cases) {
        // The reply must be both marked as failed and carry the exact text, so a command turned
        // down for a different reason doesn't pass.
        auto reply = call(c.window, c.command, c.args);
        EXPECT_FALSE(reply.ok) << c.command;
        EXPECT_EQ(reply.payload, c.rejection) << c.window << " " << c.command;
    }
    EXPECT_FALSE(m_running->shell().has_window("nothing-opened")) << "no rejected call may have done its work";
}

TEST_F(RouterTest, AnswersWithTheCommandsResult)
{
    auto flags = call("library", "get_flags", "{}");
    ASSERT_TRUE(flags.ok) << flags.payload;
    // The payload is JSON text, so it is parsed before single flags are read.
    auto parsed = JsonDocument::parse(flags.payload);
    ASSERT_FALSE(parsed.is_error());
    EXPECT_EQ(parsed->root().at("analytics_enabled"), true);
    EXPECT_EQ(parsed->root().at("ai_generation_enabled"), false);
    // The map is written in name order.
    EXPECT_LT(flags.payload.find("ai_generation_enabled"), flags.payload.find("seasonal_events_enabled"));

    // Missing and null optional arguments both mean none.
    for (auto args : { "{}", R"({"view":null})" }) {
        auto opened = call("library", "open_library", args);
        EXPECT_TRUE(opened.ok) << opened.payload;
        // A command without a result answers with JSON null, not with an empty payload.
        EXPECT_EQ(opened.payload, "null");
    }
}

TEST(CommandArgs, NamesTheKeyTheCommandAndTheReason)
{
    auto document = JsonDocument::parse(R"({"hidden":"yes","minutes":"5","rects":{},"id":null})");
    ASSERT_FALSE(document.is_error());
    // The command name serves the messages; the reader takes keys that belong to other commands
    // just as well, which lets one document cover several cases.
    CommandArgs args("set_hidden", *document);

    auto missing = args.text("mode");
    ASSERT_TRUE(missing.is_error());
    EXPECT_EQ(missing.error().message, "invalid args `mode` for command `set_hidden`: command set_hidden missing required key mode");

    auto wrong = args.boolean("hidden");
    ASSERT_TRUE(wrong.is_error());
    EXPECT_EQ(wrong.error().message, "invalid args `hidden` for command `set_hidden`: invalid type: string \"yes\", expected a boolean");

    // Nothing is converted: the text "5" is no number, and an empty object is no empty array.
    EXPECT_TRUE(args.number("minutes").is_error());
    EXPECT_TRUE(args.array("rects").is_error());
    // A required key given as null is a wrong type, not a missing key.
    auto null_id = args.text("id");
    ASSERT_TRUE(null_id.is_error());
    EXPECT_NE(null_id.error().message.find("invalid type: null"), std::string::npos);
    // The same null that text() refuses is accepted here. The outer result reports success and the
    // optional inside it is empty.
    auto optional_id = args.optional_text("id");
    ASSERT_FALSE(optional_id.is_error());
    EXPECT_FALSE(optional_id->has_value());
}

TEST(WindowMayCall, StageWindowsGetOnlyTheStageCommands)
{
    // The window's label alone decides here, with no app running: "library" may call anything, and
    // a "stage-" label gets the stage commands whatever follows the hyphen.
    EXPECT_TRUE(window_may_call("library", "quit_app"));
    EXPECT_TRUE(window_may_call("stage-3-normal", "stage_ready"));
    EXPECT_TRUE(window_may_call("stage-0-top", "update_overlay"));
    EXPECT_FALSE(window_may_call("stage-0-top", "set_settings"));
    EXPECT_FALSE(window_may_call("stage-0-top", "import_local_file"));
    // "stage" without the hyphen is neither kind of window.
    EXPECT_FALSE(window_may_call("stage", "stage_ready"));
    EXPECT_FALSE(window_may_call("other", "get_state"));
}

} // namespace
} // namespace kobalune
