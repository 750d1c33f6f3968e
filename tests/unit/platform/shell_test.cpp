// The shared Shell logic (page-message checks, capabilities, marshalling,
// the exit sequence, the asset check), driven through the headless backend.

#include "platform/headless/headless_shell.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fmt/format.h>
#include <fstream>
#include <mutex>
#include <thread>

namespace kobalune::platform {
namespace {

using CallReply = HeadlessShell::CallReply;

// The capability table most tests here rely on. "bogus:op" is granted although the shell has no
// such operation, so a call of it passes the table and fails one step later.
ShellConfig test_config()
{
    ShellConfig config;
    config.identifier = "app.kobalune.desktop";
    config.product_name = "Kobalune";
    config.version = "0.1.0";
    config.capabilities = {
        { "library", { "dialog:open", "dialog:confirm", "dialog:message", "window:set-title", "app:version", "bogus:op" } },
        { "stage-*", { "app:version" } },
    };
    return config;
}

/// What the handlers saw, in order. Written on the main thread, read by the test.
struct Seen {
    // A copy of what an event said, since the event itself is only lent to the handler. An empty
    // code on ExitRequested means the last window closed; a number means the exit was asked for
    // with that code.
    struct Run {
        RunEvent::Kind kind;
        std::optional<int> code;
        bool operator==(const Run&) const = default;
    };

    void add_run(const RunEvent& event)
    {
        std::lock_guard lock(mutex);
        runs.push_back({ event.kind, event.exit_code });
    }
    void add_window(const std::string& label, WindowEvent event)
    {
        std::lock_guard lock(mutex);
        windows.emplace_back(label, event);
    }
    // Returns a copy made under the lock, so the test can compare it while the loop goes on adding
    // events.
    std::vector<Run> run_events()
    {
        std::lock_guard lock(mutex);
        return runs;
    }
    std::vector<std::pair<std::string, WindowEvent>> window_events()
    {
        std::lock_guard lock(mutex);
        return windows;
    }

    // Guards both vectors.
    std::mutex mutex;
    std::vector<Run> runs;
    std::vector<std::pair<std::string, WindowEvent>> windows;
};

WindowSpec labelled(const std::string& label)
{
    WindowSpec spec;
    spec.label = label;
    spec.page = "/index.html";
    return spec;
}

// What the handler sees when the last window closes and nobody named an exit code.
const Seen::Run ExitRequestedWithoutCode { RunEvent::Kind::ExitRequested, std::nullopt };

/// A headless shell whose loop runs on a thread of its own.
class Loop {
public:
    // Starts the loop's thread and returns only once setup has run, so a test can use the shell at
    // once. The signal comes from setup alone: a shell whose build fails never calls it, and the
    // constructor would wait forever.
    explicit Loop(ShellHandlers handlers = {}, ShellConfig config = test_config())
        : m_shell(make_headless_shell())
    {
        // The handler holds this local by reference, so the constructor must not return before
        // setup has signalled.
        std::promise<void> started;
        // The caller's own setup is kept and runs first; its effects are there when the
        // constructor returns.
        auto user_setup = handlers.setup;
        handlers.setup = [&started, user_setup] {
            if (user_setup)
                user_setup();
            started.set_value();
        };
        // The lambda is mutable because it owns the handlers and the config and moves them on into
        // run().
        m_thread = std::thread([this, handlers = std::move(handlers), config = std::move(config)]() mutable {
            auto result = m_shell->run(std::move(config), std::move(handlers));
            // Written on the loop's thread and read only after join(), which orders the two, so it
            // needs no lock. A run that fails gives -1.
            m_code = result ? *result : -1;
        });
        started.get_future().wait();
    }
    // Ends the loop if the test has not done so. Handlers still run until then, so whatever they
    // hold by reference must be declared before the Loop.
    ~Loop() { stop(0); }

    HeadlessShell& shell() { return *m_shell; }
    // Valid only while the thread has not been joined; after that the id is the empty one.
    std::thread::id thread_id() const { return m_thread.get_id(); }

    // The assertion leaves only this function, so after a failed open the test itself goes on.
    void open(const std::string& label)
    {
        auto created = m_shell->create_window(labelled(label));
        ASSERT_FALSE(created.is_error()) << created.error().message;
    }

    /// Asks for an exit and waits for the loop to end.
    int stop(int code)
    {
        // A second stop, or one after join(), asks for nothing and returns the code the loop ended
        // with.
        if (m_thread.joinable()) {
            m_shell->request_exit(code);
            m_thread.join();
        }
        return m_code;
    }
    /// Waits for an exit that is already on its way.
    int join()
    {
        // Call it once, and not after stop(): joining a thread that is already joined throws.
        m_thread.join();
        return m_code;
    }

private:
    // Outlives the thread, so tests can still call the shell after the loop has ended and see how
    // it refuses.
    std::unique_ptr<HeadlessShell> m_shell;
    std::thread m_thread;
    int m_code { -1 };
};

/// The reply of a page call; a call that never answers fails the test instead of hanging it.
CallReply reply_of(std::future<CallReply> future)
{
    // ADD_FAILURE is used because the ASSERT macros need a function returning void; the made-up
    // reply then lets the caller's comparisons run.
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the page call was never answered";
        return { false, "<no answer>" };
    }
    return future.get();
}

// A folder of its own for each test, removed with everything in it at the end of the scope.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kobalune-shell-XXXXXX").string();
        // mkdtemp writes the chosen name over the X characters, so it needs the string's own
        // writable buffer.
        m_path = mkdtemp(pattern.data());
    }
    ~TempDir()
    {
        // With an error code remove_all reports a failure instead of throwing, which a destructor
        // must not do.
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Makes the parent folders too. The content is a filler: the tests ask only whether the file may
// be served.
void write_file(const std::filesystem::path& path)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

TEST(LabelMatches, GlobsMustCoverTheWholeLabel)
{
    struct Case {
        const char* pattern;
        const char* label;
        bool matches;
    };
    // A star also matches nothing, so "stage-*" takes "stage-", while a question mark needs
    // exactly one character and "stage-?-top" refuses "stage-10-top". In "a*b*c" against "aXbYbZc"
    // the stars can take "X" and "YbZ". "a*b" fails on "a-b-c" because "-c" is left over. Letter
    // case counts, and an empty pattern matches only an empty label.
    const Case cases[] = {
        { "library", "library", true },
        { "library", "library2", false },
        { "library", "librar", false },
        { "library", "Library", false },
        { "library", "stage-0-top", false },
        { "stage-*", "stage-0-top", true },
        { "stage-*", "stage-", true },
        { "stage-*", "stage", false },
        { "stage-*", "library", false },
        { "stage-*", "xstage-0", false },
        { "*-top", "stage-0-top", true },
        { "*-top", "stage-0-top2", false },
        { "stage-?-top", "stage-1-top", true },
        { "stage-?-top", "stage-10-top", false },
        { "a*b*c", "aXbYbZc", true },
        { "a*b", "a-b-c", false },
        { "*", "", true },
        { "*", "anything", true },
        { "?", "", false },
        { "", "", true },
        { "", "library", false },
    };
    for (auto& c : cases)
        EXPECT_EQ(label_matches(c.pattern, c.label), c.matches) << c.pattern << " / " << c.label;
}

// Runs a shell with three open windows and an invoke handler whose commands each answer in a
// different way: at once, twice, from another thread, or not at all. Returning true claims the
// command, and the answer travels through the responder; returning false makes the shell reject it
// as not found.
class PageMessages : public ::testing::Test {
protected:
    void SetUp() override
    {
        ShellHandlers handlers;
        handlers.invoke = [this](PageCall& call) {
            // Counted before the command is looked at, so even an unknown one shows that a message
            // got this far.
            m_invoked.fetch_add(1);
            if (call.command == "echo") {
                call.responder->resolve(call.args_json);
                return true;
            }
            if (call.command == "where") {
                // The answer has to be JSON, hence the quotes around the label; the labels used
                // here need no escaping.
                call.responder->resolve(fmt::format("\"{}\"", call.window_label));
                return true;
            }
            // Claims the command and lets go of the responder unanswered, which the shell turns
            // into a rejection.
            if (call.command == "drop")
                return true;
            if (call.command == "twice") {
                // Only this first answer may reach the page; the reject and the second resolve
                // must have no effect.
                call.responder->resolve("1");
                call.responder->reject("too late");
                call.responder->resolve("2");
                return true;
            }
            if (call.command == "later") {
                // The thread keeps its own hold on the responder, so it lives past the handler's
                // return and the call is not rejected as unanswered.
                std::thread([responder = call.responder] { responder->resolve("\"from a worker\""); }).detach();
                return true;
            }
            return false;
        };
        m_loop = std::make_unique<Loop>(std::move(handlers));
        for (auto label : { "library", "stage-0-top", "stage" })
            m_loop->open(label);
    }

    HeadlessShell& shell() { return m_loop->shell(); }
    // Throws if no window has this label, so it is meant for the windows opened in SetUp.
    std::string nonce_of(const std::string& label) { return shell().window(label).value().nonce; }

    // Must stay above m_loop: members go in reverse order, so the loop's thread is joined while
    // the counter its handler uses still exists.
    std::atomic<int> m_invoked { 0 };
    std::unique_ptr<Loop> m_loop;
};

TEST_F(PageMessages, CommandsReachTheInvokeHandlerOrAreNotFound)
{
    struct Case {
        const char* window;
        const char* command;
        const char* args;
        bool ok;
        const char* payload;
    };
    // A payload is JSON when the call succeeded and plain text when it was rejected.
    const Case cases[] = {
        { "library", "echo", R"({"a":[1,2]})", true, R"({"a":[1,2]})" },
        { "library", "echo", "", true, "{}" }, // no arguments read as an empty object
        { "library", "echo", "null", true, "{}" },
        { "stage-0-top", "where", "{}", true, "\"stage-0-top\"" },
        { "library", "foo", "{}", false, "Command foo not found" },
        { "library", "", "{}", false, "Command  not found" },
        // The first answer wins; a dropped responder rejects.
        { "library", "twice", "{}", true, "1" },
        { "library", "drop", "{}", false, "the command ended without an answer" },
        { "library", "later", "{}", true, "\"from a worker\"" },
        // A window the shell does not know has no page that could call.
        { "ghost", "echo", "{}", false, "calls are accepted only from the window's own page" },
    };
    for (auto& c : cases) {
        auto reply = reply_of(shell().page_call(c.window, c.command, c.args));
        EXPECT_EQ(reply.ok, c.ok) << c.window << " " << c.command;
        EXPECT_EQ(reply.payload, c.payload) << c.window << " " << c.command;
    }
}

TEST_F(PageMessages, MessagesWithoutTheWindowsOwnNonceAreRefused)
{
    // Each window has a nonce of its own; the one of another open window must be worth no more
    // than a made-up one.
    const std::string own = nonce_of("library");
    const std::string other = nonce_of("stage-0-top");
    ASSERT_NE(own, other);
    const std::string refused = "calls are accepted only from the window's own page";
    struct Case {
        std::string message;
        std::string rejection;
    };
    // A JSON object is checked for its nonce first and its shape second: without the right nonce
    // it is refused whatever else it says, and with it a wrong kind, a cmd that is no string or a
    // missing op is malformed. Text that is no JSON, or no object, is malformed straight away.
    // own.substr(1) lacks one character, so the match must be exact.
    const Case cases[] = {
        { R"({"kind":"invoke","cmd":"echo","args":{}})", refused },
        { R"({"nonce":"","kind":"invoke","cmd":"echo","args":{}})", refused },
        { R"({"nonce":"not-the-nonce","kind":"invoke","cmd":"echo","args":{}})", refused },
        { R"({"nonce":42,"kind":"invoke","cmd":"echo","args":{}})", refused },
        { R"({"nonce":null,"kind":"invoke","cmd":"echo","args":{}})", refused },
        { fmt::format(R"({{"nonce":"{}","kind":"invoke","cmd":"echo","args":{{}}}})", other), refused },
        { fmt::format(R"({{"nonce":"{}","kind":"shell","op":"app:version","args":{{}}}})", other), refused },
        { fmt::format(R"({{"nonce":"{}","kind":"invoke","cmd":"echo","args":{{}}}})", own.substr(1)), refused },
        { "not json", "malformed call" },
        { fmt::format(R"(["{}"])", own), "malformed call" },
        { fmt::format(R"({{"nonce":"{}","kind":"eval","cmd":"echo"}})", own), "malformed call" },
        { fmt::format(R"({{"nonce":"{}","kind":"invoke","cmd":7}})", own), "malformed call" },
        { fmt::format(R"({{"nonce":"{}","kind":"shell"}})", own), "malformed call" },
    };
    for (auto& c : cases) {
        // Sends the text as it stands, so the case alone decides which nonce it carries.
        auto reply = reply_of(shell().page_message_raw("library", c.message));
        EXPECT_FALSE(reply.ok) << c.message;
        EXPECT_EQ(reply.payload, c.rejection) << c.message;
    }
    // Every reply has been awaited by now, so a call that had slipped through would already be
    // counted.
    EXPECT_EQ(m_invoked.load(), 0) << "no refused message may reach a command";
    EXPECT_TRUE(shell().shell_operations().empty());

    // The same message with the window's own nonce goes through.
    auto accepted = reply_of(shell().page_message_raw("library", fmt::format(R"({{"nonce":"{}","kind":"invoke","cmd":"echo","args":{{"x":1}}}})", own)));
    EXPECT_TRUE(accepted.ok) << accepted.payload;
    EXPECT_EQ(accepted.payload, R"({"x":1})");
}

TEST_F(PageMessages, ShellOperationsFollowTheCapabilityTable)
{
    // The headless backend shows no dialog; it replies with the answers set here.
    shell().set_open_answer(R"(["/home/user/a.png"])");
    shell().set_confirm_answer(false);
    struct Case {
        const char* window;
        const char* op;
        bool ok;
        const char* payload;
    };
    // The table is asked before the operation is looked up. "dialog:nothing" is in no entry and is
    // therefore not allowed, while "bogus:op" is granted to the library and is only then found to
    // be unknown.
    const Case cases[] = {
        { "library", "dialog:open", true, R"(["/home/user/a.png"])" },
        { "stage-0-top", "dialog:open", false, "dialog:open not allowed in this window" },
        { "stage-0-top", "app:version", true, "\"0.1.0\"" },
        // "stage-*" needs the hyphen: a window labelled "stage" gets nothing.
        { "stage", "app:version", false, "app:version not allowed in this window" },
        { "library", "dialog:confirm", true, "false" },
        { "library", "dialog:message", true, "null" },
        { "library", "dialog:nothing", false, "dialog:nothing not allowed in this window" },
        { "library", "bogus:op", false, "unknown operation bogus:op" },
    };
    for (auto& c : cases) {
        auto reply = reply_of(shell().page_shell_op(c.window, c.op, "{}"));
        EXPECT_EQ(reply.ok, c.ok) << c.window << " " << c.op;
        EXPECT_EQ(reply.payload, c.payload) << c.window << " " << c.op;
    }
    // Only what the table allowed reached the backend.
    std::vector<std::string> reached;
    for (auto& operation : shell().shell_operations())
        reached.push_back(operation.label + " " + operation.op);
    // "bogus:op" belongs in this list since the table let it pass; the three refused calls must
    // leave no trace.
    EXPECT_EQ(reached, (std::vector<std::string> { "library dialog:open", "stage-0-top app:version", "library dialog:confirm", "library dialog:message", "library bogus:op" }));

    auto titled = reply_of(shell().page_shell_op("library", "window:set-title", R"({"title":"Kobalune — Library"})"));
    EXPECT_TRUE(titled.ok);
    // The reply has been awaited, so the new title is already in the window's record.
    EXPECT_EQ(shell().window("library")->spec.title, "Kobalune — Library");
}

// The main thread is the one that runs the loop, not the test's. call() returns an optional, empty
// when the function could not run.
TEST(ShellCall, RunsInlineOnTheMainThreadAndWaitsFromOthers)
{
    Loop loop;
    auto& shell = loop.shell();
    EXPECT_FALSE(shell.is_main_thread());
    auto ran_on = shell.call([] { return std::this_thread::get_id(); });
    ASSERT_TRUE(ran_on.has_value());
    EXPECT_EQ(*ran_on, loop.thread_id());

    // On the main thread the function runs before call() returns (posting it
    // would wait for itself), and still returns its value.
    auto steps = shell.call([&shell] {
        std::vector<int> order { 1 };
        // Were this posted and waited for, the loop would wait for a function that only it can
        // run, and the test would hang.
        auto inner = shell.call([&order] {
            order.push_back(2);
            return 20;
        });
        // A -1 in the list would mean that the inner call did not run.
        order.push_back(inner.value_or(-1));
        return order;
    });
    EXPECT_EQ(steps, (std::vector<int> { 1, 2, 20 }));

    // From here on the loop's thread is gone while the shell object still exists: call() gives an
    // empty optional, post() false and create_window() an error.
    EXPECT_EQ(loop.stop(0), 0);
    EXPECT_FALSE(shell.call([] { return 1; }).has_value()) << "nothing runs once the loop has closed";
    EXPECT_FALSE(shell.post([] {}));
    EXPECT_TRUE(shell.create_window(labelled("late")).is_error());
}

TEST(ShellEmit, KeepsOrderAndIsDroppedForWindowsThatAreGone)
{
    Loop loop;
    auto& shell = loop.shell();
    loop.open("library");

    // Emitting from the main thread is posted too, so it queues behind what
    // other threads sent before.
    for (int i = 0; i < 50; ++i)
        shell.emit_to("library", "tick", fmt::format(R"({{"i":{}}})", i));
    // Queued behind the 50 emits, so when it runs exactly those have arrived. Its own emit may not
    // be among them yet: 51 here would mean it had overtaken the queue.
    auto seen_inline = shell.call([&shell] {
        shell.emit_to("library", "tick", R"({"i":"main"})");
        return shell.events("library").size();
    });
    EXPECT_EQ(seen_inline, 50u) << "an emit from the main thread must queue, not run inline";
    shell.emit_to("library", "tick", R"({"i":"last"})");

    // Sent before the window existed: dropped, not held for it.
    shell.emit_to("later", "tick", "{}");
    loop.open("later");
    shell.emit_to("nobody", "tick", "{}");
    // Emits return before they are delivered; the events can be counted only when the queue is
    // empty.
    shell.wait_idle();

    auto events = shell.events("library");
    // 50 from the loop, one from the main thread and the last one; the order is checked below.
    ASSERT_EQ(events.size(), 52u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(events[i].payload, fmt::format(R"({{"i":{}}})", i));
    EXPECT_EQ(events[50].payload, R"({"i":"main"})");
    EXPECT_EQ(events[51].payload, R"({"i":"last"})");
    EXPECT_EQ(events[0].event, "tick");
    EXPECT_TRUE(shell.events("later").empty());
}

TEST(ShellExit, ClosingTheLastWindowAsksWithoutACode)
{
    // Runs the same steps twice, once with a handler that holds the exit back and once with one
    // that lets it happen.
    for (bool prevent : { true, false }) {
        SCOPED_TRACE(prevent ? "prevented" : "allowed");
        Seen seen;
        ShellHandlers handlers;
        handlers.on_run_event = [&seen, prevent](RunEvent& event) {
            seen.add_run(event);
            // Only an exit without a code is held back. One with a code has to go through, or the
            // stop(4) below would never return.
            if (prevent && event.kind == RunEvent::Kind::ExitRequested && !event.exit_code)
                event.prevent_exit = true;
        };
        Loop loop(std::move(handlers));
        auto& shell = loop.shell();
        loop.open("library");
        loop.open("stage-0-top");

        shell.user_closes("stage-0-top");
        shell.wait_idle();
        EXPECT_TRUE(seen.run_events().empty()) << "another window is still open";
        shell.user_closes("library");
        // Nothing more is asked for here: closing the last window ends the loop by itself, with
        // code 0.
        if (!prevent) {
            EXPECT_EQ(loop.join(), 0);
            EXPECT_EQ(seen.run_events(), (std::vector<Seen::Run> { ExitRequestedWithoutCode, { RunEvent::Kind::Exit, 0 } }));
            continue;
        }
        shell.wait_idle();
        // Held back, so no Exit event may follow the request.
        EXPECT_EQ(seen.run_events(), (std::vector<Seen::Run> { ExitRequestedWithoutCode }));
        // Still running: calls are answered and windows open again.
        EXPECT_EQ(shell.call([] { return 7; }), 7);
        loop.open("library");
        EXPECT_TRUE(shell.has_window("library"));
        // The exit asked for with a code starts a new sequence, and its number appears in both
        // events and in the result of the run.
        EXPECT_EQ(loop.stop(4), 4);
        EXPECT_EQ(seen.run_events(), (std::vector<Seen::Run> { ExitRequestedWithoutCode, { RunEvent::Kind::ExitRequested, 4 }, { RunEvent::Kind::Exit, 4 } }));
    }
}

TEST(ShellExit, TheExitSequenceRunsOnce)
{
    Seen seen;
    // The handlers are made before the shell, so the pointer is filled in afterwards. It is read
    // only on Exit, which cannot come before the requests below.
    HeadlessShell* shell_ptr = nullptr;
    ShellHandlers handlers;
    handlers.on_window_event = [&seen](const std::string& label, WindowEvent event) { seen.add_window(label, event); };
    handlers.on_run_event = [&seen, &shell_ptr](RunEvent& event) {
        seen.add_run(event);
        // Ending closes the windows; the last one closing must not start the
        // sequence again.
        if (event.kind == RunEvent::Kind::Exit) {
            for (auto& label : shell_ptr->window_labels())
                (void)shell_ptr->close_window(label);
        }
    };
    Loop loop(std::move(handlers));
    shell_ptr = &loop.shell();
    loop.open("library");
    loop.open("stage-0-top");

    // Hold the loop so that both requests are queued before either runs.
    std::promise<void> release;
    // The posted function blocks the loop's thread until the promise is set; both requests then
    // wait in the queue behind it.
    loop.shell().post([gate = release.get_future().share()] { gate.wait(); });
    loop.shell().request_exit(3);
    loop.shell().request_exit(5);
    release.set_value();
    // The request queued first gives the code; the one for 5 finds the sequence already begun and
    // adds no event.
    EXPECT_EQ(loop.join(), 3);

    EXPECT_EQ(seen.run_events(), (std::vector<Seen::Run> { { RunEvent::Kind::ExitRequested, 3 }, { RunEvent::Kind::Exit, 3 } }));
    int destroyed = 0;
    // The comparison adds 1 for each Destroyed event and 0 for the rest.
    for (auto& [label, event] : seen.window_events())
        destroyed += event == WindowEvent::Destroyed;
    // Both windows closed during Exit, yet the events above hold a single ExitRequested.
    EXPECT_EQ(destroyed, 2);
}

TEST(ShellExit, ACallStillQueuedWhenTheLoopEndsIsRejected)
{
    ShellHandlers handlers;
    handlers.invoke = [](PageCall& call) {
        call.responder->resolve("true");
        return true;
    };
    Loop loop(std::move(handlers));
    auto& shell = loop.shell();
    loop.open("library");

    std::promise<void> release;
    // Holds the loop and then closes the only window, so everything queued meanwhile stands behind
    // the end of the loop.
    shell.post([&shell, gate = release.get_future().share()] {
        gate.wait();
        (void)shell.close_window("library"); // the last window: the loop ends
    });
    // Must be sent before the release, or it might arrive after the loop has ended and get the
    // other rejection.
    auto queued = shell.page_call("library", "anything");
    release.set_value();
    EXPECT_EQ(loop.join(), 0);
    auto reply = reply_of(std::move(queued));
    EXPECT_FALSE(reply.ok);
    // The handler would have resolved with true, so this text shows that it never ran: the waiting
    // call was dropped and rejected, not left without a reply.
    EXPECT_EQ(reply.payload, "the command ended without an answer");
    // A call made after the end is refused with a text of its own.
    EXPECT_EQ(reply_of(shell.page_call("library", "anything")).payload, "the event loop has ended");
}

TEST(ShellAssets, ServesOnlyRegularFilesInsideARoot)
{
    TempDir temp;
    auto root = temp.path() / "library";
    write_file(root / "a.txt");
    write_file(root / "sub" / "b.txt");
    write_file(temp.path() / "outside" / "secret.txt");
    write_file(temp.path() / "library2" / "c.txt");
    std::filesystem::create_symlink(temp.path() / "outside" / "secret.txt", root / "leak.txt");
    std::filesystem::create_directory_symlink(temp.path() / "outside", root / "leakdir");
    std::filesystem::create_symlink(root / "a.txt", root / "alias.txt");
    std::filesystem::create_directory_symlink(root, temp.path() / "root-link");

    // The shell is never run: the asset check needs no loop and no window.
    auto shell = make_headless_shell();
    // The root is given through a link: the check compares real paths.
    shell->set_asset_roots({ temp.path() / "root-link", temp.path() / "cache-not-made-yet" });
    struct Case {
        std::filesystem::path path;
        bool served;
    };
    // A path is judged by where it really leads. alias.txt is a link but stays inside the root;
    // leak.txt and leakdir lie inside it and lead out. library2 begins with the same letters as
    // the root without being in it, and folders are refused, the root included.
    const Case cases[] = {
        { root / "a.txt", true },
        { root / "sub" / "b.txt", true },
        { root / "alias.txt", true },
        { temp.path() / "root-link" / "a.txt", true },
        { root / "sub" / ".." / "a.txt", true },
        { root / ".." / "outside" / "secret.txt", false },
        { root / "leak.txt", false },
        { root / "leakdir" / "secret.txt", false },
        { root / "sub", false },
        { root, false },
        { root / "missing.txt", false },
        { temp.path() / "library2" / "c.txt", false },
        { temp.path() / "outside" / "secret.txt", false },
    };
    for (auto& c : cases)
        EXPECT_EQ(shell->may_serve_asset(c.path), c.served) << c.path;
}

TEST(HeadlessBackend, RecordsWindowsAndFailsStepsOnRequest)
{
    Seen seen;
    ShellHandlers handlers;
    handlers.on_window_event = [&seen](const std::string& label, WindowEvent event) { seen.add_window(label, event); };
    Loop loop(std::move(handlers));
    auto& shell = loop.shell();
    loop.open("library");
    shell.wait_idle();
    // Opening a window reports the start and the end of its load, in this order and once each.
    EXPECT_EQ(seen.window_events(), (std::vector<std::pair<std::string, WindowEvent>> { { "library", WindowEvent::LoadStarted }, { "library", WindowEvent::LoadFinished } }));
    auto duplicate = shell.create_window(labelled("library"));
    ASSERT_TRUE(duplicate.is_error());
    EXPECT_EQ(duplicate.error().message, "a window labelled library already exists");

    shell.user_minimizes("library");
    shell.wait_idle();
    EXPECT_TRUE(shell.window("library")->minimized);
    EXPECT_FALSE(shell.unminimize_window("library").is_error());
    EXPECT_FALSE(shell.focus_window("library").is_error());
    // A copy of the record at this moment; later steps do not change it.
    auto record = shell.window("library").value();
    EXPECT_FALSE(record.minimized);
    EXPECT_TRUE(record.focused);
    EXPECT_TRUE(record.shown);

    using Step = Result<void> (Shell::*)(const std::string&);
    struct Case {
        const char* operation;
        Step step;
    };
    // Each step is called through a pointer to the Shell member, so one loop can check the same
    // three outcomes for all: a requested failure, a success, an unknown label.
    const Case cases[] = {
        { "show_window", &Shell::show_window },
        { "focus_window", &Shell::focus_window },
        { "unminimize_window", &Shell::unminimize_window },
    };
    for (auto& c : cases) {
        // The next call of the named operation uses up the request; the call after it must succeed
        // again.
        shell.fail_next(c.operation);
        auto failed = (shell.*c.step)("library");
        ASSERT_TRUE(failed.is_error()) << c.operation;
        EXPECT_EQ(failed.error().message, fmt::format("{} failed (requested by the test)", c.operation));
        EXPECT_FALSE((shell.*c.step)("library").is_error()) << c.operation << " fails only once";
        auto unknown = (shell.*c.step)("ghost");
        ASSERT_TRUE(unknown.is_error());
        EXPECT_EQ(unknown.error().message, "no window labelled ghost");
    }

    shell.fail_next("create_window");
    auto failed = shell.create_window(labelled("stage-0-top"));
    ASSERT_TRUE(failed.is_error());
    EXPECT_EQ(failed.error().message, "create_window failed (requested by the test)");
    // A failed creation must leave no half-made window behind under its label.
    EXPECT_FALSE(shell.has_window("stage-0-top"));
    EXPECT_FALSE(shell.window("stage-0-top").has_value());

    loop.open("other"); // so that closing the library does not end the loop
    EXPECT_FALSE(shell.close_window("library").is_error());
    // The first close removed the label, so the second gets the same error as one that never
    // existed.
    EXPECT_EQ(shell.close_window("library").error().message, "no window labelled library");
    // Read with no wait in between: the event has been reported by the time close_window returns.
    EXPECT_EQ(seen.window_events().back(), (std::pair<std::string, WindowEvent> { "library", WindowEvent::Destroyed }));
}

TEST(HeadlessBackend, AFailedBuildSkipsSetupAndTheLoop)
{
    // A bare shell, because Loop waits for setup and that is never called here. run() can use the
    // test's own thread since it returns at once when the build fails.
    auto shell = make_headless_shell();
    shell->fail_next("build");
    bool set_up = false;
    ShellHandlers handlers;
    handlers.setup = [&set_up] { set_up = true; };
    auto result = shell->run(test_config(), std::move(handlers));
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error().message, "build failed (requested by the test)");
    EXPECT_FALSE(set_up);
}

} // namespace
} // namespace kobalune::platform
