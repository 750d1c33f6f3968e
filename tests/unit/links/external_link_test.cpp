/*
 * Drives links and the quit command through a headless shell, as a page would: a call goes in by
 * name with JSON arguments and a reply comes back through a future. The fixture starts the shell
 * and opens its windows, and its helper waits for one reply at a time. Accepted links end up at
 * the shell's launcher, which can record them, fail by request or be the real GIO one. The tests
 * then compare the replies with what the launcher received, since a refused link must show up in
 * the reply and nowhere else.
 */
#include "app/lifecycle.h"
#include "commands/router.h"
#include "links/external_link.h"
#include "platform/gtk/open_uri.h"
#include "test_support.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace kobalune {
namespace {

using testing::router_handlers;
using testing::RunningShell;

class ExternalLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The handlers are built while m_app is still null; the next line fills it from the shell
        // that was made with them. No page call may be sent before that.
        m_running = std::make_unique<RunningShell>(router_handlers(m_app));
        m_app = &m_running->app();
        testing::open_test_windows(*m_app);
    }

    // Ten seconds without a reply is recorded as a failure but does not end the test: get() still
    // blocks until the reply comes.
    platform::HeadlessShell::CallReply open(const std::string& url)
    {
        auto reply = m_running->shell().page_call("library", "open_external", Json { { "url", url } }.dump());
        EXPECT_EQ(reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        return reply.get();
    }

    App* m_app { nullptr };
    // Declared after m_app so that it is destroyed first, while the pointer given to the handlers
    // still exists.
    std::unique_ptr<RunningShell> m_running;
};

TEST_F(ExternalLinkTest, HandsOverTheNormalisedLinkOrRefusesIt)
{
    struct Case {
        const char* url;
        const char* opened; ///< nullptr: refused
        const char* rejection;
    };
    // Accepted links are trimmed, also of wide Unicode spaces, then scheme and host go to lower
    // case, an empty path becomes "/" and inner spaces become %20. Text without a scheme is
    // invalid, while a well-formed link of another scheme gets the second message.
    const Case cases[] = {
        { "  https://example.com/a\n", "https://example.com/a", nullptr },
        { "HTTPS://Example.COM", "https://example.com/", nullptr },
        { "http://example.com/with space/", "http://example.com/with%20space/", nullptr },
        { "\u3000https://example.com/x\u2003", "https://example.com/x", nullptr },
        { "mailto:", "mailto:", nullptr },
        { "mailto:hi@example.com?subject=Hello there", "mailto:hi@example.com?subject=Hello%20there", nullptr },
        { "", nullptr, "Invalid URL" },
        { "example.com", nullptr, "Invalid URL" },
        { "/relative/path", nullptr, "Invalid URL" },
        { "javascript:alert(1)", nullptr, "Only http(s) and mailto links can be opened" },
        { "file:///etc/passwd", nullptr, "Only http(s) and mailto links can be opened" },
        { "ftp://example.com/", nullptr, "Only http(s) and mailto links can be opened" },
        { "kobalune://add/sleepy-cat", nullptr, "Only http(s) and mailto links can be opened" },
        // Mail programs that honour these would attach local files.
        { "mailto:?attach=/etc/passwd", nullptr, "Only http(s) and mailto links can be opened" },
        { "mailto:a@example.com?subject=x&Attachment=~/.ssh/id_rsa", nullptr, "Only http(s) and mailto links can be opened" },
        { "mailto:a@example.com?%61ttach=/etc/passwd", nullptr, "Only http(s) and mailto links can be opened" },
    };
    // Collected in call order and compared as a whole at the end, so a refused link that was
    // opened anyway would appear as an extra element.
    std::vector<std::string> expected_opened;
    for (auto& c : cases) {
        auto reply = open(c.url);
        if (c.opened) {
            EXPECT_TRUE(reply.ok) << c.url << ": " << reply.payload;
            EXPECT_EQ(reply.payload, "null");
            expected_opened.push_back(c.opened);
        } else {
            EXPECT_FALSE(reply.ok) << c.url;
            EXPECT_EQ(reply.payload, c.rejection) << c.url;
        }
    }
    EXPECT_EQ(m_running->shell().opened_uris(), expected_opened);
}

TEST_F(ExternalLinkTest, ALauncherFailureIsReported)
{
    // The page gets the fixed text checked below, not the launcher's own "no handler".
    m_running->shell().set_uri_launcher([](const std::string&) -> Result<void> { return Error { "no handler" }; });
    auto reply = open("https://example.com/");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.payload, "Could not open the link");
}

TEST(QuitAppTest, EndsWithCodeZeroThroughTheExitSequence)
{
    App* app = nullptr;
    auto handlers = router_handlers(app);
    // Captures the pointer by reference because it is null until the shell exists; a copy would
    // stay null.
    handlers.on_run_event = [&app](platform::RunEvent& event) { on_run_event(*app, event); };
    RunningShell running(std::move(handlers));
    app = &running.app();
    testing::open_test_windows(*app);
    testing::LogCapture log;
    auto reply = running.shell().page_call("library", "quit_app", "{}");
    ASSERT_EQ(reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // quit_app has already asked for code 0, so the 7 given here is ignored.
    EXPECT_EQ(running.stop(7), 0) << "the first exit code asked for wins";
    EXPECT_TRUE(app->state().quitting.load());
    EXPECT_TRUE(log.contains("bye"));
    // Read after stop() has returned, when the exit sequence has had its chance to write the
    // queue.
    EXPECT_TRUE(testing::read_text(running.data_dir() / "analytics-queue.json").find("session_end") != std::string::npos);
}

// The real launcher, GIO, with a private set of desktop entries: the
// default handler of https and mailto is a script that writes down what it
// was given.
TEST_F(ExternalLinkTest, GioStartsTheDefaultHandlerWithTheNormalisedLink)
{
    testing::TempDir home;
    auto data = home.path() / "data";
    auto received = home.path() / "received.txt";
    auto handler = home.path() / "handler.sh";
    // Appends one line for each start, so the number of lines is the number of links handed over.
    testing::write_text(handler, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + received.string() + "'\n");
    ::chmod(handler.c_str(), 0755);
    // GIO replaces %u in Exec with the link, which reaches the script as $1.
    testing::write_text(data / "applications" / "kobalune-test-handler.desktop",
        "[Desktop Entry]\nType=Application\nName=Test handler\nExec=" + handler.string() + " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\nNoDisplay=true\n");
    testing::write_text(data / "applications" / "mimeapps.list",
        "[Default Applications]\nx-scheme-handler/http=kobalune-test-handler.desktop\nx-scheme-handler/https=kobalune-test-handler.desktop\nx-scheme-handler/mailto=kobalune-test-handler.desktop\n");
    // An empty configuration directory keeps the user's own default applications out of the
    // lookup.
    std::filesystem::create_directories(home.path() / "config");
    // GIO reads these once, at its first use in the process; the test puts
    // them back for the tests after it.
    struct RestoreEnvironment {
        // An empty optional means the variable was unset, which differs from set to an empty
        // string.
        std::vector<std::pair<std::string, std::optional<std::string>>> saved;
        RestoreEnvironment()
        {
            for (auto name : { "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_DIRS" }) {
                const char* value = std::getenv(name);
                saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            }
        }
        // Runs before the temporary directory is removed, because restore is declared after home.
        ~RestoreEnvironment()
        {
            for (auto& [name, value] : saved) {
                if (value)
                    ::setenv(name.c_str(), value->c_str(), 1);
                else
                    ::unsetenv(name.c_str());
            }
        }
    } restore;
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (home.path() / "config").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", data.c_str(), 1);
    m_running->shell().set_uri_launcher(platform::gio_launch_default_for_uri);

    // The first two links are accepted and the last three refused, hence the two lines expected
    // below.
    for (auto url : { "  HTTPS://Example.COM/a b?q=1 \n", "mailto:hi@example.com?subject=Hi there", "javascript:alert(1)", "file:///etc/passwd", "mailto:?attach=/etc/passwd" })
        (void)open(url);

    std::string lines;
    // Polls for about five seconds at most (100 times 50 ms), since open() returns without waiting
    // for the script.
    for (int i = 0; i < 100; ++i) {
        lines = testing::read_text(received);
        if (std::count(lines.begin(), lines.end(), '\n') >= 2)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The handlers run on their own; they may finish in either order.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Read again after the extra pause, so that a late third line would be counted too.
    lines = testing::read_text(received);
    EXPECT_NE(lines.find("https://example.com/a%20b?q=1\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("mailto:hi@example.com?subject=Hi%20there\n"), std::string::npos) << lines;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2) << "refused links never reach a handler: " << lines;
}

} // namespace
} // namespace kobalune
