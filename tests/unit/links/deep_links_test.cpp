// Deep links: validation, the two-second repeat window, delivery to the
// library page, the facility's announcements and the second-start hand-over
// on its Unix socket.

#include "base/json.h"
#include "links/deep_links.h"
#include "library_window/library_window.h"
#include "platform/single_instance.h"
#include "test_support.h"

#include <chrono>
#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kobalune {
namespace {

using testing::eventually;
using testing::router_handlers;
using testing::RunningShell;

// Table test: a row pairs raw text with the link validate_deep_link must return, with nullopt for
// text it refuses.
TEST(DeepLinks, Validation)
{
    // The two lengths sit on either side of the slug limit for add: 80 characters pass and 81 are
    // refused.
    std::string slug80(80, 'a');
    std::string slug81(81, 'a');
    struct Case {
        std::string text;
        std::optional<DeepLink> link;
    };
    // Outer whitespace, extra slashes around the slug, and a query or fragment are dropped. Scheme
    // and kind ignore case, but the slug is compared as written, so ADD/sleepy-cat passes while
    // add/Sleepy-Cat does not. Percent escapes are refused rather than decoded. A gif slug follows
    // other rules: letters of both cases and digits, no hyphen, 5 to 40 characters, so AbC12
    // passes and AbC1 does not.
    const Case cases[] = {
        { "kobalune://add/sleepy-cat", DeepLink { "add", "sleepy-cat" } },
        { "kobalune://scene/abc-123", DeepLink { "scene", "abc-123" } },
        { "  kobalune://add/sleepy-cat \n", DeepLink { "add", "sleepy-cat" } },
        { "kobalune://add/sleepy-cat/", DeepLink { "add", "sleepy-cat" } },
        { "kobalune://add///sleepy-cat//", DeepLink { "add", "sleepy-cat" } },
        { "kobalune://add/sleepy-cat?from=web#top", DeepLink { "add", "sleepy-cat" } },
        { "kobalune://ADD/sleepy-cat", DeepLink { "add", "sleepy-cat" } },
        { "KOBALUNE://Scene/x", DeepLink { "scene", "x" } },
        { "kobalune://add/a", DeepLink { "add", "a" } },
        { "kobalune://add/" + slug80, DeepLink { "add", slug80 } },
        { "kobalune://add/" + slug81, std::nullopt },
        { "kobalune://add/", std::nullopt },
        { "kobalune://add", std::nullopt },
        { "kobalune://add/Sleepy-Cat", std::nullopt },
        { "kobalune://add/sleepy_cat", std::nullopt },
        { "kobalune://add/sleepy/cat", std::nullopt },
        { "kobalune://add/sleepy%2Dcat", std::nullopt },
        { "kobalune://add/sl%C3%A9", std::nullopt },
        { "kobalune://add/slé", std::nullopt },
        { "kobalune://gif/AbC12", DeepLink { "gif", "AbC12" } },
        { "kobalune://gif/" + std::string(40, 'Z'), DeepLink { "gif", std::string(40, 'Z') } },
        { "kobalune://gif/AbC1", std::nullopt },
        { "kobalune://gif/" + std::string(41, 'Z'), std::nullopt },
        { "kobalune://gif/abc-12", std::nullopt },
        { "kobalune://open/x", std::nullopt },
        { "kobalune:add/sleepy-cat", std::nullopt },
        { "https://add/sleepy-cat", std::nullopt },
        { "kobalune-x://add/sleepy-cat", std::nullopt },
        { "not a url", std::nullopt },
        { "", std::nullopt },
    };
    for (auto& c : cases)
        EXPECT_EQ(validate_deep_link(c.text), c.link) << c.text;
}

TEST(DeepLinks, ArgumentPrefix)
{
    EXPECT_TRUE(is_deep_link_arg("kobalune://add/x"));
    EXPECT_TRUE(is_deep_link_arg("KoBaLuNe://anything"));
    EXPECT_TRUE(is_deep_link_arg("kobalune://"));
    EXPECT_FALSE(is_deep_link_arg("kobalune:/add/x"));
    EXPECT_FALSE(is_deep_link_arg(" kobalune://add/x"));
    EXPECT_FALSE(is_deep_link_arg("--autostart"));
    EXPECT_FALSE(is_deep_link_arg(""));
}

TEST(DeepLinks, RepeatWindow)
{
    auto now = std::chrono::steady_clock::time_point {} + std::chrono::hours(1);
    // The clock lambda captures now by reference, so adding to the variable moves time for the
    // object without real waiting.
    RecentlyHandled recent([&] { return now; });
    // check both asks and records: false means the key was free and is now taken, true means it
    // was handled within the window.
    EXPECT_FALSE(recent.check("add/x"));
    EXPECT_TRUE(recent.check("add/x"));
    EXPECT_FALSE(recent.check("add/y"));
    now += std::chrono::milliseconds(1999);
    EXPECT_TRUE(recent.check("add/x")) << "a look-up does not renew the entry";
    // This reaches exactly 2000 ms after the first add/x. Had the look-up at 1999 ms renewed the
    // entry, it would be 1 ms old here and the next check would return true.
    now += std::chrono::milliseconds(1);
    EXPECT_FALSE(recent.check("add/x")) << "two seconds old counts as gone";
    EXPECT_TRUE(recent.check("add/x"));
    // Keys age separately: taking add/x again just above leaves add/y with its own time from the
    // start, so it has expired too.
    EXPECT_FALSE(recent.check("add/y")) << "add/y was added 2 s ago";
}

// Gives a test a running shell, a log capture and helpers that look at the outcome of a delivery
// from outside, through events, windows and log lines.
class DeepLinkDelivery : public ::testing::Test {
protected:
    // The library window may still be opening on the pool; its lock is the
    // process's, so the test waits for it rather than leave it taken by a
    // shell that stops under it.
    void TearDown() override
    {
        // The pause lets a task just queued on the pool get going. The shell is still alive here,
        // because m_running is destroyed only after TearDown has returned.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        open_library(*m_app);
    }
    void SetUp() override
    {
        // The app is reached through the shell, so m_app is still null while the handlers are
        // being built and gets its value once RunningShell exists.
        m_running = std::make_unique<RunningShell>(router_handlers(m_app));
        m_app = &m_running->app();
    }

    /// The deep-link events the library page got or will get, in order.
    std::vector<Json> deep_link_events()
    {
        // Events can sit in pending_library_events or have already gone out to the page, so both
        // places are searched. The pending ones are copied under the state lock and hold Json;
        // those recorded by the shell hold text and must be parsed.
        std::vector<Json> out;
        auto pending = m_app->state().state.with_locked([](CoreState& s) { return s.pending_library_events; });
        for (auto& [event, payload] : pending) {
            if (event == "kobalune://deep-link")
                out.push_back(payload);
        }
        for (auto& event : m_running->shell().events("library")) {
            if (event.event == "kobalune://deep-link")
                out.push_back(Json::parse(event.payload));
        }
        return out;
    }
    // Compares whole lines, so a line with anything before or after the text is not counted.
    size_t count_lines(std::string_view text)
    {
        size_t n = 0;
        for (auto& line : m_log.lines())
            n += line == text;
        return n;
    }

    // m_app does not own the app and is valid only as long as m_running. Members are built in this
    // order and destroyed in reverse, so the log capture exists before SetUp starts the shell.
    App* m_app { nullptr };
    std::unique_ptr<RunningShell> m_running;
    testing::LogCapture m_log;
};

TEST_F(DeepLinkDelivery, ValidLinksAreDeliveredOnceWithinTheWindow)
{
    auto now = std::chrono::steady_clock::now();
    RecentlyHandled recent([&] { return now; });
    // Three links but two distinct ones: the trailing slash is dropped in validation, so the
    // second equals the first, which was taken 0 s ago on the frozen clock.
    handle_deep_links(*m_app, { "kobalune://add/sleepy-cat", "kobalune://add/sleepy-cat/", "kobalune://gif/AbCdE" }, recent);
    EXPECT_TRUE(eventually([&] { return deep_link_events().size() == 2; }));
    EXPECT_TRUE(m_running->shell().has_window("library"));
    auto events = deep_link_events();
    // Stops the test here on a wrong count, since the lines below index events 0 and 1.
    ASSERT_EQ(events.size(), 2u);
    // Separate tasks: either may arrive first.
    EXPECT_TRUE((events[0] == Json { { "kind", "add" }, { "slug", "sleepy-cat" } }) || (events[1] == Json { { "kind", "add" }, { "slug", "sleepy-cat" } }));
    EXPECT_TRUE((events[0] == Json { { "kind", "gif" }, { "slug", "AbCdE" } }) || (events[1] == Json { { "kind", "gif" }, { "slug", "AbCdE" } }));
    EXPECT_EQ(count_lines("deep link add/sleepy-cat"), 1u);

    // An age of exactly two seconds is outside the window, so the same link goes through again.
    // Earlier events are still counted, hence 2 + 1 = 3, and the log line appears a second time.
    now += std::chrono::seconds(2);
    handle_deep_links(*m_app, { "kobalune://add/sleepy-cat" }, recent);
    EXPECT_TRUE(eventually([&] { return deep_link_events().size() == 3; }));
    EXPECT_EQ(count_lines("deep link add/sleepy-cat"), 2u);
}

TEST_F(DeepLinkDelivery, OtherLinksOfTheSchemeOpenTheLibraryOnce)
{
    auto now = std::chrono::steady_clock::now();
    RecentlyHandled recent([&] { return now; });
    // None of the three validates, yet all begin with the scheme, so they fall back to opening the
    // library. They share one key in the repeat window: the first takes it and the others are
    // dropped before logging.
    handle_deep_links(*m_app, { "kobalune://settings", "KOBALUNE:foo", "kobalune://add/Bad" }, recent);
    EXPECT_TRUE(eventually([&] { return m_running->shell().has_window("library"); }));
    EXPECT_EQ(count_lines("deep link kobalune://settings \u2192 open library"), 1u);
    EXPECT_EQ(count_lines("deep link KOBALUNE:foo \u2192 open library"), 0u) << "the open key was taken 0 s ago";
    EXPECT_TRUE(deep_link_events().empty());

    // Not of the scheme as received: nothing at all.
    now += std::chrono::seconds(5);
    // The first text is trimmed for validation and still fails on the capital B. The fallback then
    // looks at it as received, where the leading space keeps it from counting as the scheme.
    handle_deep_links(*m_app, { " kobalune://add/Bad", "https://example.com", "" }, recent);
    for (auto& line : m_log.lines())
        EXPECT_EQ(line.find(" kobalune://add/Bad"), std::string::npos) << line;
    // The clock has not moved since the previous call, so this line would be missing from the log
    // if any of those three texts had taken the open key.
    handle_deep_links(*m_app, { "kobalune:x" }, recent);
    EXPECT_EQ(count_lines("deep link kobalune:x \u2192 open library"), 1u) << "the open key was still free";
}

TEST_F(DeepLinkDelivery, ListenerPayloads)
{
    static int run = 0;
    // The listener is given no RecentlyHandled by the test, so process id and counter make the
    // slug new for each run. Otherwise a quick rerun could be dropped as a repeat. Digits and
    // hyphens keep it a valid slug.
    std::string link = "kobalune://add/listener-" + std::to_string(::getpid()) + "-" + std::to_string(++run);
    // The payload must be a JSON array of URL strings. These four are an object, an array with a
    // number, an array with a string that is no URL, and an unclosed array. One bad element
    // discards the good link beside it.
    deep_link_listener(*m_app, R"({"url":")" + link + R"("})");
    deep_link_listener(*m_app, R"([")" + link + R"(", 5])");
    deep_link_listener(*m_app, R"([")" + link + R"(", "not a url"])");
    deep_link_listener(*m_app, R"([")" + link + R"(")");
    // Absence cannot be polled for, so the test waits a fixed time for a wrong delivery to show
    // up.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(deep_link_events().empty()) << "none of those payloads can be read";

    // The same link now goes through, which also shows that the unreadable payloads did not take
    // its key in the repeat window.
    deep_link_listener(*m_app, R"([")" + link + R"("])");
    EXPECT_TRUE(eventually([&] { return deep_link_events().size() == 1; }));
}

TEST_F(DeepLinkDelivery, SecondStartHandsOverItsLinks)
{
    std::vector<std::string> announced;
    listen_for_new_urls([&](const std::string& payload) { announced.push_back(payload); });
    static int run = 0;
    std::string slug = "second-" + std::to_string(::getpid()) + "-" + std::to_string(++run);
    // The program path and the flag are left out of the announcement, and the scheme comes out in
    // lower case. The link is both announced to the listener and delivered to the library page.
    on_second_instance(*m_app, { "/usr/bin/kobalune", "--flag", "KOBALUNE://add/" + slug }, "/tmp");
    // Checked without waiting, so the announcement has to be made before on_second_instance
    // returns. Delivery to the page runs later and is polled for.
    EXPECT_EQ(announced, (std::vector<std::string> { R"(["kobalune://add/)" + slug + R"("])" }));
    ASSERT_TRUE(eventually([&] { return deep_link_events().size() == 1; })) << ::testing::PrintToString(m_log.lines());
    EXPECT_EQ(deep_link_events()[0], (Json { { "kind", "add" }, { "slug", slug } }));
    // The callback refers to the local vector announced, so the registration is cleared before
    // that vector goes out of scope.
    listen_for_new_urls(nullptr);
}

// Without a link the library opens by a path that writes no "deep link" line, unlike the fallback
// for unusable links of the scheme.
TEST_F(DeepLinkDelivery, SecondStartWithoutALinkBringsTheLibraryUp)
{
    on_second_instance(*m_app, { "/usr/bin/kobalune" }, "/");
    EXPECT_TRUE(eventually([&] { return m_running->shell().has_window("library"); }));
    EXPECT_TRUE(deep_link_events().empty());
    for (auto& line : m_log.lines())
        EXPECT_EQ(line.find("deep link"), std::string::npos) << line;
}

TEST(DeepLinks, CurrentLaunchUrls)
{
    // Launch URLs are filtered by scheme and trimmed, but not validated or rewritten: ADD keeps
    // its capitals. The padded argument is accepted here, though is_deep_link_arg would refuse it.
    EXPECT_EQ(current_launch_urls({ "/usr/bin/kobalune", "--autostart", "kobalune://ADD/x", "https://a.b/", " kobalune://scene/y " }),
        (std::vector<std::string> { "kobalune://ADD/x", "kobalune://scene/y" }));
    EXPECT_TRUE(current_launch_urls({ "/usr/bin/kobalune" }).empty());
}

TEST(DeepLinks, ThePackagedDesktopEntryRegistersTheScheme)
{
    std::string entry = testing::read_text(std::filesystem::path(KOBALUNE_SOURCE_DIR) / "packaging" / "kobalune.desktop");
    ASSERT_FALSE(entry.empty());
    // The newlines on both sides make this match a complete line, so an extra MIME type or a
    // changed ending fails the test.
    EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/kobalune;\n"), std::string::npos);
    // The link reaches the program as its argument.
    EXPECT_NE(entry.find("\nExec=kobalune %u\n"), std::string::npos);
    // rfind with position 0 can match only at the very start, so this is a starts-with test.
    EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u);
}

// ---- Single instance ----

TEST(SingleInstanceMessage, StrictReading)
{
    // The non-ASCII argument checks that text outside plain ASCII survives writing and reading
    // unchanged.
    platform::SecondStart start { { "/usr/bin/kobalune", "kobalune://add/x", "ü" }, "/home/u" };
    auto back = platform::read_second_start_message(platform::write_second_start_message(start));
    ASSERT_FALSE(back.is_error()) << back.error().message;
    EXPECT_EQ(*back, start);

    // Each text breaks the format in one way, among them a repeated key, an unknown key, a missing
    // key, a wrong value type, trailing text and a trailing comma. All must give an error rather
    // than a partly filled start.
    for (std::string bad : {
             R"({"args":[],"cwd":"/","args":[]})",
             R"({"args":[],"cwd":"/","extra":1})",
             R"({"args":[]})",
             R"({"args":"x","cwd":"/"})",
             R"({"args":[1],"cwd":"/"})",
             R"({"args":[],"cwd":null})",
             R"([])",
             R"({"args":[],"cwd":"/"} trailing)",
             R"({"args":[],"cwd":"/",})",
             "",
         })
        EXPECT_TRUE(platform::read_second_start_message(bad).is_error()) << bad;
}

// Returns a connected socket that the caller must close, or -1 when connecting fails, in which
// case it is already closed.
int connect_to(const std::filesystem::path& path)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST(SingleInstance, SecondStartIsForwardedToTheFirst)
{
    testing::TempDir temp;
    auto dir = temp.path() / "kobalune";
    // acquire ends in one of two ways: the caller becomes primary and holds the folder's socket,
    // or its start is forwarded to the copy that does. The start passed here goes nowhere, as
    // there is no earlier copy.
    auto first = platform::SingleInstance::acquire(dir, { { "first" }, "/" });
    ASSERT_FALSE(first.is_error()) << first.error().message;
    ASSERT_TRUE(first->primary);
    EXPECT_FALSE(first->forwarded);
    struct stat info { };
    ASSERT_EQ(::stat(dir.c_str(), &info), 0);
    // The folder did not exist before, so acquire created it, with access for its owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    std::promise<platform::SecondStart> received;
    // serve has to return while it goes on listening, because the second acquire below runs on
    // this same thread and needs an answer.
    first->primary->serve([&](platform::SecondStart start) { received.set_value(std::move(start)); });

    platform::SecondStart start { { "/usr/bin/kobalune", "kobalune://add/sleepy-cat" }, "/home" };
    auto second = platform::SingleInstance::acquire(dir, start);
    ASSERT_FALSE(second.is_error()) << second.error().message;
    EXPECT_TRUE(second->forwarded);
    EXPECT_FALSE(second->primary);
    // The future may be taken after the value was set, since the promise keeps it. The five-second
    // limit turns a lost message into a failure instead of a hang.
    auto future = received.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(future.get(), start);
}

TEST(SingleInstance, BadMessagesAreRefusedAndTheServerGoesOn)
{
    testing::LogCapture log;
    testing::TempDir temp;
    auto dir = temp.path() / "kobalune";
    auto first = platform::SingleInstance::acquire(dir, { {}, "/" });
    ASSERT_FALSE(first.is_error());
    std::atomic<int> served { 0 };
    first->primary->serve([&](platform::SecondStart) { ++served; });
    auto socket = first->primary->socket_path();

    // Sends the bytes, ends the writing side so that the server sees the end of the message, and
    // returns the answer. An empty string means the connection closed or failed without one.
    auto send_raw = [&](const std::string& bytes) {
        int fd = connect_to(socket);
        EXPECT_GE(fd, 0);
        size_t sent = 0;
        while (sent < bytes.size()) {
            // The server may hang up before an oversized message is fully sent. MSG_NOSIGNAL turns
            // that into an error return, which ends the loop, instead of a SIGPIPE that would kill
            // the test process.
            ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<size_t>(n);
        }
        ::shutdown(fd, SHUT_WR);
        char answer[8] {};
        ssize_t got = ::recv(fd, answer, sizeof(answer), 0);
        ::close(fd);
        return got > 0 ? std::string(answer, static_cast<size_t>(got)) : std::string();
    };

    EXPECT_EQ(send_raw(R"({"args":[],"cwd":"/","cwd":"/"})"), "");
    // The filler alone has the length of the limit, so the 23 bytes of JSON around it push the
    // message over: 65536 + 23 = 65559.
    EXPECT_EQ(send_raw("{\"args\":[\"" + std::string(platform::MaxSecondStartMessage, 'x') + "\"],\"cwd\":\"/\"}"), "");
    EXPECT_EQ(send_raw("not json"), "");
    EXPECT_EQ(served.load(), 0);
    EXPECT_TRUE(log.contains("second start refused: message longer than 65536 bytes"));

    // A message of exactly the limit is still read.
    std::string head = R"({"args":[")";
    std::string tail = R"("],"cwd":"/"})";
    // The head is 10 bytes and the tail 13, so 65536 - 10 - 13 = 65513 filler bytes bring the
    // message to exactly the limit.
    std::string exact = head + std::string(platform::MaxSecondStartMessage - head.size() - tail.size(), 'y') + tail;
    ASSERT_EQ(exact.size(), platform::MaxSecondStartMessage);
    EXPECT_EQ(send_raw(exact), "ok");
    // One call in total shows that the refused messages did not reach the handler and did not stop
    // the server from taking the next one.
    EXPECT_TRUE(eventually([&] { return served.load() == 1; }));
}

TEST(SingleInstance, StaleSocketIsReplacedAndAnOpenFolderRefused)
{
    testing::TempDir temp;
    auto dir = temp.path() / "kobalune";
    // A copy that crashed leaves its socket behind: bound, nobody listening.
    auto stale_dir = temp.path() / "stale";
    ASSERT_EQ(::mkdir(stale_dir.c_str(), 0700), 0);
    {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, (stale_dir / "instance.sock").c_str());
        // bind creates the socket file, and closing the descriptor does not remove it. The file
        // name must be the one acquire uses, or it would find an empty folder and the case would
        // test nothing.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ::close(fd); // bound, never listened on: connecting is refused
    }
    auto taken = platform::SingleInstance::acquire(stale_dir, { {}, "/" });
    ASSERT_FALSE(taken.is_error()) << taken.error().message;
    EXPECT_TRUE(taken->primary);

    auto open_dir = temp.path() / "open";
    ASSERT_EQ(::mkdir(open_dir.c_str(), 0700), 0);
    // The mode given to mkdir is reduced by the process's umask, while chmod sets it exactly, so
    // the folder is open to others whatever the umask.
    ASSERT_EQ(::chmod(open_dir.c_str(), 0755), 0);
    auto refused = platform::SingleInstance::acquire(open_dir, { {}, "/" });
    ASSERT_TRUE(refused.is_error());
    EXPECT_NE(refused.error().message.find("is not a private folder"), std::string::npos);
}

TEST(SingleInstance, AnotherUsersConnectionIsRefused)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs to switch to another user";
    testing::LogCapture log;
    testing::TempDir temp;
    auto dir = temp.path() / "kobalune";
    auto first = platform::SingleInstance::acquire(dir, { {}, "/" });
    ASSERT_FALSE(first.is_error());
    std::atomic<int> served { 0 };
    first->primary->serve([&](platform::SecondStart) { ++served; });
    // Opened up on purpose, so that another user can reach the socket at all.
    ::chmod(temp.path().c_str(), 0755);
    ::chmod(dir.c_str(), 0711);
    ::chmod(first->primary->socket_path().c_str(), 0666);

    // The child ends through _exit on all its paths, so it does not run destructors or test
    // teardown that would act on the folder and socket the parent still uses.
    pid_t child = ::fork();
    if (child == 0) {
        // The group is changed first, because after setuid the process no longer has the right to
        // change it.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        int fd = connect_to(first->primary->socket_path());
        if (fd < 0)
            ::_exit(4);
        // The message is well formed, so its content gives no ground for refusal and the sender's
        // identity must be what decides.
        std::string message = platform::write_second_start_message({ { "x", "kobalune://add/evil" }, "/" });
        (void)!::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        // End of stream and a read error both count as no answer and exit with 0; any received
        // byte exits with 5.
        char answer[4];
        ::_exit(::read(fd, answer, sizeof(answer)) > 0 ? 5 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal has no exit code, so this is checked before the code is read. A
    // code of 3 means that switching the user failed.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user got an answer (5) or could not connect (4)";
    EXPECT_TRUE(eventually([&] { return log.contains("second start refused: the caller is another user"); }));
    EXPECT_EQ(served.load(), 0);
}

} // namespace
} // namespace kobalune
