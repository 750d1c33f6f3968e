// The account the library window hands over: kept across restarts with the
// token sealed on disk, and published to the library window.

#include "commands/router.h"
#include "model/account.h"
#include "state/app_state.h"
#include "platform/token_protector.h"
#include "test_support.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace kobalune {
namespace {

using testing::LogCapture;
using testing::RunningShell;
using testing::TempDir;
using testing::read_text;
using testing::write_text;

// The key bytes count up from the seed, so seed 1 gives 1, 2, 3 and so on. Equal seeds give equal
// keys, which lets separate protectors stand for the same user, while two different small seeds
// differ in every byte.
std::shared_ptr<platform::TokenProtector> protector_with(unsigned char seed)
{
    platform::TokenKey key;
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<unsigned char>(seed + i);
    return std::make_shared<platform::TokenProtector>(key);
}

// The lambda returns by value, so the account is copied while the lock is held and the caller can
// read the copy after the lock is released.
AccountState account_of(Core& core)
{
    return core.state.with_locked([](CoreState& s) { return s.account; });
}

// "-plain-token" cannot turn up in sealed Base64 text by chance: "-" is not
// in its alphabet.
const std::string Token = "eyJhbGciOiJIUzI1NiJ9.Zq7-plain-token";

TEST(AccountStore, TheTokenIsNeverWrittenInTheClear)
{
    TempDir temp;
    auto dir = temp.path() / "data";
    // Both loads share this protector, because the second core has to open what the first one
    // sealed.
    auto protector = protector_with(1);
    {
        // The inner scope ends this core before the file is read, so the account checked further
        // down can only have come from disk.
        auto core = Core::load(dir, "0.1.0", protector);
        core->state.with_locked([](CoreState& s) {
            s.account = AccountState { Token, "u-1", "a@example.com", "ayse", false };
        });
        core->save_store("account");
    }
    auto text = read_text(dir / "account.json");
    EXPECT_EQ(text.find("-plain-token"), std::string::npos) << text;
    // The search text includes the opening quote of the value, so the prefix has to stand at the
    // very start of the stored token.
    EXPECT_NE(text.find("\"token\": \"kbl1:"), std::string::npos) << text;
    EXPECT_NE(text.find("\"userId\": \"u-1\""), std::string::npos) << "everything but the token is plain";

    auto again = Core::load(dir, "0.1.0", protector);
    auto account = account_of(*again);
    EXPECT_EQ(account.token, Token);
    EXPECT_EQ(account.user_id, std::optional<std::string>("u-1"));
    EXPECT_FALSE(account.is_anonymous);
}

TEST(AccountStore, APlainTokenIsReadAndSealedOnTheNextSave)
{
    TempDir temp;
    auto dir = temp.path() / "data";
    // The raw strings are joined around Token to build a file whose token lacks the "kbl1:"
    // prefix, which is how a plain token looks on disk.
    write_text(dir / "account.json", R"({"token":")" + Token + R"(","userId":"u-2","isAnonymous":false})");
    auto protector = protector_with(2);
    auto core = Core::load(dir, "0.1.0", protector);
    EXPECT_EQ(account_of(*core).token, Token) << "an account of an earlier version keeps working";

    // Nothing has changed in memory since the load, so the save has to write the file even for an
    // untouched account.
    core->save_store("account");
    auto text = read_text(dir / "account.json");
    EXPECT_EQ(text.find("-plain-token"), std::string::npos) << text;
    // A fresh load with the same key shows that the new text can be opened again, not merely that
    // the plain token has gone from the file.
    EXPECT_EQ(account_of(*Core::load(dir, "0.1.0", protector)).token, Token);
}

TEST(AccountStore, ATokenSealedForSomeoneElseIsTakenAsItStands)
{
    TempDir temp;
    auto dir = temp.path() / "data";
    // Seeds 3 and 4 give different keys, so the token below is well formed but cannot be opened by
    // the core that loads it.
    auto theirs = protector_with(3);
    auto sealed = theirs->protect(Token);
    ASSERT_FALSE(sealed.is_error());
    write_text(dir / "account.json", R"({"token":")" + *sealed + R"(","isAnonymous":false})");
    // The capture starts before the load, so a warning logged while the account is being read
    // would be caught.
    LogCapture log;
    auto core = Core::load(dir, "0.1.0", protector_with(4));
    // The server will refuse it and the user signs in again; nothing fails here.
    EXPECT_EQ(account_of(*core).token, *sealed);
    EXPECT_TRUE(log.lines().empty());
}

TEST(AccountStore, WithoutAProtectorTheTokenIsNotStored)
{
    TempDir temp;
    auto dir = temp.path() / "data";
    // No protector is passed here, so the core has nothing to seal a token with.
    auto core = Core::load(dir, "0.1.0");
    core->state.with_locked([](CoreState& s) { s.account = AccountState { Token, "u-3", std::nullopt, std::nullopt, false }; });
    LogCapture log;
    core->save_store("account");
    auto text = read_text(dir / "account.json");
    // The whole file is compared, which fixes the key order, the two-space indent, null for each
    // absent value and the lack of a final newline.
    EXPECT_EQ(text, "{\n  \"token\": null,\n  \"userId\": \"u-3\",\n  \"email\": null,\n  \"username\": null,\n  \"isAnonymous\": false\n}");
    EXPECT_FALSE(log.contains("-plain-token"));
    EXPECT_EQ(account_of(*core).token, Token) << "the running program keeps the token in memory";
}

TEST(TokenProtector, OpensOnlyWhatItSealed)
{
    auto protector = protector_with(5);
    auto first = protector->protect(Token);
    auto second = protector->protect(Token);
    ASSERT_FALSE(first.is_error());
    ASSERT_FALSE(second.is_error());
    EXPECT_NE(*first, *second) << "each seal has a nonce of its own";
    EXPECT_EQ(protector->unprotect(*first), Token);
    EXPECT_EQ(protector->unprotect(*protector->protect("")), "");

    std::string tampered = *first;
    // The middle character lies well past the prefix and is swapped for another Base64 letter: 'A'
    // becomes 'B' and anything else becomes 'A'. The text still decodes, so the refusal has to
    // come from the check on the sealed content.
    tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'A' ? 'B' : 'A';
    // Each entry breaks one thing: no prefix, nothing after the prefix, too few bytes, characters
    // outside Base64, a lost ending, a changed character and an unknown prefix. Cutting four
    // characters removes one whole Base64 group, so the rest can still decode. substr(5) drops
    // "kbl1:", leaving the sealed part itself intact.
    const std::string refused[] = {
        Token,
        "kbl1:",
        "kbl1:AAAA",
        "kbl1:!!not base64!!",
        first->substr(0, first->size() - 4),
        tampered,
        "kbl2:" + first->substr(5),
    };
    for (auto& text : refused)
        EXPECT_FALSE(protector->unprotect(text)) << text;
    EXPECT_FALSE(protector_with(6)->unprotect(*first)) << "another key cannot open it";
}

TEST(TokenProtector, TheKeyFileIsMadeOnceAndKeptPrivate)
{
    TempDir temp;
    auto path = temp.path() / "config" / "kobalune" / "token.key";
    // The test does not create "config" or "kobalune", so the call has to make the directories as
    // well as the file.
    auto made = platform::load_or_create_key_file(path);
    ASSERT_FALSE(made.is_error()) << made.error().message;
    // The word struct is needed because stat also names the function called below.
    struct stat info { };
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 32);
    ASSERT_EQ(stat(path.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    auto again = platform::load_or_create_key_file(path);
    ASSERT_FALSE(again.is_error());
    EXPECT_EQ(*again, *made) << "the second start finds the same key";

    // A key file that was cut short cannot be trusted and is replaced.
    write_text(path, "short");
    // Five bytes are on disk where 32 are expected, so the file must be written anew at full
    // length.
    auto replaced = platform::load_or_create_key_file(path);
    ASSERT_FALSE(replaced.is_error());
    EXPECT_EQ(std::filesystem::file_size(path), 32u);
}

TEST(ReadAccountState, MissingIsAnonymousMeansTrue)
{
    struct Case {
        const char* text;
        bool ok;
        bool anonymous;
    };
    // The anonymous column counts only where ok is true. The refused rows hold a value of the
    // wrong type, a repeated key or a root that is not an object, while an unknown key is
    // accepted.
    const Case cases[] = {
        { "{}", true, true },
        { R"({"token":"t","userId":"u"})", true, true },
        { R"({"token":null,"userId":null,"email":null,"username":null})", true, true },
        { R"({"isAnonymous":false})", true, false },
        { R"({"email":"  spaced  ","unknown":[1]})", true, true },
        { R"({"isAnonymous":"false"})", false, false },
        { R"({"token":1})", false, false },
        { R"({"email":"a","email":"b"})", false, false },
        { R"(null)", false, false },
    };
    for (auto& c : cases) {
        auto document = JsonDocument::parse(c.text);
        // Every text must parse, even the repeated key and the bare null, so a refusal in the
        // table comes from read_account_state and not from the parser.
        ASSERT_FALSE(document.is_error());
        auto account = read_account_state(*document, document->root(), nullptr);
        // This has to be an ASSERT, since the lines below read the account and must not run on an
        // error.
        ASSERT_EQ(!account.is_error(), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(account->is_anonymous, c.anonymous) << c.text;
        }
    }
    // No text is trimmed or checked for form.
    auto document = JsonDocument::parse(R"({"email":"  spaced  "})");
    EXPECT_EQ(read_account_state(*document, document->root(), nullptr)->email, std::optional<std::string>("  spaced  "));
}

// The pointer is captured by reference because it is still null when the handlers are built. It is
// read on each call, so it must be set before the first call and outlive the handlers.
platform::ShellHandlers router_handlers(App*& app)
{
    platform::ShellHandlers handlers;
    handlers.invoke = [&app](platform::PageCall& call) { return invoke_handler(*app, call); };
    return handlers;
}

class SetAccount : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_running = std::make_unique<RunningShell>(router_handlers(m_app));
        m_app = &m_running->app();
        platform::WindowSpec spec;
        spec.label = "library";
        spec.page = "/index.html";
        ASSERT_FALSE(m_app->shell.create_window(spec).is_error());
        // Saves queued during start-up are thrown away, so that saves() reports only what a test
        // caused.
        while (core().save_channel().try_receive()) { }
    }

    platform::HeadlessShell::CallReply call(const std::string& args)
    {
        auto reply = m_running->shell().page_call("library", "set_account", args);
        EXPECT_EQ(reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        auto answer = reply.get();
        // The reply can arrive before the shell has finished its other work, so the tests look at
        // events only once it is idle.
        m_running->shell().wait_idle();
        return answer;
    }

    // Reading empties the channel: the names come in the order they were queued, and a second call
    // returns only newer ones.
    std::vector<std::string_view> saves()
    {
        std::vector<std::string_view> names;
        while (auto name = core().save_channel().try_receive())
            names.push_back(*name);
        return names;
    }

    Core& core() { return m_app->state(); }

    // Declared before m_running so that it is destroyed after it, as the handlers inside the shell
    // refer to this pointer.
    App* m_app { nullptr };
    std::unique_ptr<RunningShell> m_running;
};

TEST_F(SetAccount, StoresSavesAndPublishesTheAccount)
{
    // isAnonymous is left out on purpose, so the stored account must come out as anonymous even
    // though it has a token and a user id.
    auto reply = call(R"({"account":{"token":"t-1","userId":"u-1"}})");
    ASSERT_TRUE(reply.ok) << reply.payload;
    EXPECT_EQ(reply.payload, "null");

    auto account = core().state.with_locked([](CoreState& s) { return s.account; });
    EXPECT_EQ(account.token, std::optional<std::string>("t-1"));
    EXPECT_EQ(account.user_id, std::optional<std::string>("u-1"));
    EXPECT_FALSE(account.email);
    EXPECT_FALSE(account.username);
    EXPECT_TRUE(account.is_anonymous);
    EXPECT_EQ(saves(), std::vector<std::string_view> { "account" });

    // The events are read before the later calls, so exactly one is expected for the single change
    // so far.
    auto events = m_running->shell().events("library");
    ASSERT_EQ(events.size(), 1u);
    // The payload holds the account under its own key. It is compared as parsed JSON, so spacing
    // does not matter, but absent values must be present as null.
    EXPECT_EQ(events[0].event, "kobalune://state");
    EXPECT_EQ(Json::parse(events[0].payload).at("account"),
        Json::parse(R"({"token":"t-1","userId":"u-1","email":null,"username":null,"isAnonymous":true})"));

    // Signing out is an anonymous account; a registered one without a token is kept as given.
    ASSERT_TRUE(call(R"({"account":{"token":null,"isAnonymous":true}})").ok);
    EXPECT_FALSE(core().state.with_locked([](CoreState& s) { return s.account.token; }));
    ASSERT_TRUE(call(R"({"account":{"userId":"u-9","isAnonymous":false}})").ok);
    account = core().state.with_locked([](CoreState& s) { return s.account; });
    EXPECT_FALSE(account.token);
    EXPECT_FALSE(account.is_anonymous);
}

TEST_F(SetAccount, AMalformedAccountChangesNothing)
{
    struct Case {
        const char* args;
        const char* rejection;
    };
    // A null rejection means that only the refusal is checked and the wording is left open.
    const Case cases[] = {
        { "{}", "invalid args `account` for command `set_account`: command set_account missing required key account" },
        { R"({"account":null})", nullptr },
        { R"({"account":"signed-in"})", nullptr },
        { R"({"account":{"isAnonymous":"no"}})", "invalid args `account` for command `set_account`: invalid type: string \"no\", expected a boolean" },
    };
    // This marker is set directly in the state, not through the command, so it queues no save and
    // publishes no event that would upset the checks at the end.
    core().state.with_locked([](CoreState& s) { s.account.user_id = "before"; });
    for (auto& c : cases) {
        auto reply = call(c.args);
        EXPECT_FALSE(reply.ok) << c.args;
        if (c.rejection) {
            EXPECT_EQ(reply.payload, c.rejection);
        }
    }
    EXPECT_EQ(core().state.with_locked([](CoreState& s) { return s.account.user_id; }), std::optional<std::string>("before"));
    // These checks cover all four calls together: a single save or event from any of them would
    // fail the test.
    EXPECT_TRUE(saves().empty());
    EXPECT_TRUE(m_running->shell().events("library").empty());
}

} // namespace
} // namespace kobalune
