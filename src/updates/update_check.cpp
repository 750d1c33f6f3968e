/*
 * Asks the update feed for a newer release and turns the answer into the status that the user
 * sees. run_update_check builds the address from the settings, fetches and reads the release
 * document, then records a pending release, a failure sentence or a cleared status, and sends a
 * copy to the library window. The pending release stays in the shared update state, where the
 * installer picks it up. A told failure is kept there too, so its sentence can be written again in
 * another locale. Each part of the shared state has its own lock, and the failure lock comes
 * before the state lock.
 */
#include "updates/update.h"

#include "model/events.h"
#include "base/http.h"
#include "base/log.h"
#include "updates/semver.h"
#include "updates/update_state.h"
#include "library_window/library_window.h"

#include <cstdlib>
#include <fmt/format.h>

namespace kobalune {

namespace update_detail {

// One object for the whole process, made on the first call; the language makes that first call
// thread-safe. It is never deleted, so a thread still running while statics are destroyed can go
// on using it.
UpdateState& update_state()
{
    static UpdateState* state = new UpdateState;
    return *state;
}

// Stores the failure and its exact sentence beside the status, which lets retell_update_failure
// recognise its own text later. The copy returned has its error set in every case; install_update
// dereferences it without a test.
UpdateInfo tell_update_failure(Core& core, const UpdateFailure& failure)
{
    auto& shared = update_state();
    // The failure lock is taken before the state lock, here and when the
    // sentence is told again.
    std::lock_guard lock(shared.failure_lock);
    // The sentence is made under the state lock, so its locale is the one in force when the status
    // changes. Of the status, only progress and error are touched.
    return core.state.with_locked([&](CoreState& state) {
        std::string text = update_failure_text(failure, state.settings.locale);
        shared.told_failure = failure;
        shared.told_text = text;
        state.update_info.progress.reset();
        // told_text took its copy two lines up; after this move the local text must not be read.
        state.update_info.error = std::move(text);
        return state.update_info;
    });
}

} // namespace update_detail

using update_detail::update_state;

namespace {

// The search goes on behind the inserted text, so a replacement that contains the pattern is not
// replaced again: "a" to "aa" turns "aa" into "aaaa" and stops. The pattern must not be empty,
// since an empty one matches at every position.
void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

Error unusable(std::string_view reason)
{
    return Error { fmt::format("the update feed sent an unusable answer: {}", reason) };
}

// Returns a copy made under the lock, so the caller can use it without holding anything.
UpdateInfo copy_status(App& app)
{
    return app.state().state.with_locked([](CoreState& state) { return state.update_info; });
}

/// What a failed request of the feed was, in the user's terms.
UpdateProblem request_problem(const std::string& detail)
{
    // The kinds are told apart by the exact message text of the HTTP client. A message reworded
    // there would fall through to Unreachable.
    if (detail == "timed out")
        return UpdateProblem::TimedOut;
    if (detail == "response too large")
        return UpdateProblem::UnusableAnswer;
    // A header the client refuses to send, or a client that cannot start:
    // nothing was sent, so the server is not to blame.
    if (detail.starts_with("invalid value for header") || detail == "could not start an HTTP request")
        return UpdateProblem::CheckFailed;
    return UpdateProblem::Unreachable;
}

// Holds a release, a failure or neither. Both empty means the check worked and there is nothing
// newer; fetch_release never fills both.
struct CheckOutcome {
    std::optional<UpdateRelease> release;
    std::optional<UpdateFailure> failure;
};

CheckOutcome fetch_release(const std::string& address, const std::string& locale, bool local, std::string_view current_version)
{
    HttpRequest request;
    request.url = address;
    request.headers.emplace_back("x-kobalune-locale", locale);
    request.timeout = std::chrono::seconds(20);
    // Only a local feed may be redirected to plain http; with any other feed each redirect has to
    // stay on https.
    request.https_redirects_only = !local;
    request.max_body_bytes = 1024 * 1024;
    auto response = http_request(request);
    if (response.is_error()) {
        const std::string& detail = response.error().message;
        return { {}, UpdateFailure { request_problem(detail), detail } };
    }
    // 204 means no update and has no document to read. It has to be tested before the range check
    // below, which would let it through to the parser.
    if (response->status == 204)
        return {};
    // A 3xx status that is left over counts as a failure too. The status goes along as a number
    // because the user's sentence prints it.
    if (response->status < 200 || response->status > 299)
        return { {}, UpdateFailure { UpdateProblem::FeedStatus, fmt::format("the update feed answered HTTP {}", response->status), response->status } };
    auto release = read_release_document(response->body, current_version);
    if (release.is_error())
        return { {}, UpdateFailure { UpdateProblem::UnusableAnswer, release.error().message } };
    // The release may be empty here, when the document offers nothing newer; the outcome is then
    // the same as for a 204.
    return { std::move(*release), {} };
}

} // namespace

bool is_update_local_host(const Url& url)
{
    return url.host && (*url.host == "localhost" || *url.host == "127.0.0.1" || *url.host == "[::1]");
}

// Parses the address with its placeholders still in it, applies the https rule, and fills in the
// values last, in the serialised text.
Result<std::string> update_feed_address(std::string_view api_base_url, std::string_view current_version)
{
    std::string text = std::string(api_base_url) + std::string(UpdateFeedPath);
    TRY_RESULT(url, parse_url(text));
    if (!is_update_local_host(url) && url.scheme != "https")
        return Error { "update endpoint must use https" };
    // The serialiser percent-encodes the braces of the placeholders.
    std::string address = url.href();
    for (auto [name, value] : { std::pair<std::string_view, std::string_view> { "target", UpdateTarget }, { "arch", UpdateArch }, { "current_version", current_version } }) {
        // In a format string a doubled brace stands for one, so "arch" gives "{{arch}}" here and
        // "%7B%7Barch%7D%7D" below. Trying both spellings covers braces that the serialiser left
        // as they were.
        replace_all(address, fmt::format("{{{{{}}}}}", name), value);
        replace_all(address, fmt::format("%7B%7B{}%7D%7D", name), value);
    }
    return address;
}

// An error means the document cannot be used; an empty optional means it is well formed but offers
// nothing newer than current_version.
Result<std::optional<UpdateRelease>> read_release_document(std::string_view body, std::string_view current_version)
{
    auto document = JsonDocument::parse(body);
    if (document.is_error())
        return unusable(document.error().message);
    auto release = ObjectReader::open(*document, document->root(), "release");
    if (release.is_error())
        return unusable(release.error().message);
    auto version_text = release->text("version");
    if (version_text.is_error())
        return unusable(version_text.error().message);
    std::string version = std::move(version_text).value();
    auto offered = parse_semver(version);
    if (!offered)
        return unusable(fmt::format("version {} is not a semantic version", version));
    // If the running version does not parse, the comparison is skipped and the offer stands.
    // Otherwise running 1.4.0 and offered 1.4.0 compare as 0 and give no update, before the
    // download fields are even looked at.
    auto running = parse_semver(current_version);
    // An equal or older version is no update: downgrades are never offered.
    if (running && compare_semver(*offered, *running) <= 0)
        return std::optional<UpdateRelease> {};

    UpdateRelease out;
    out.version = version;
    auto notes = release->optional_text("notes");
    if (notes.is_error())
        return unusable(notes.error().message);
    out.notes = *notes;

    // The download either sits in the document itself or under its platform.
    const ObjectReader* where = &*release;
    // Declared outside the branch because `where` may point into it and is read after the branch
    // ends.
    std::optional<ObjectReader> platform;
    // A "url" at the top level wins, and "platforms" is then not read. Otherwise the entry is
    // looked up by target and arch joined with a hyphen, such as "linux-x86_64".
    if (!release->find("url")) {
        auto platforms = release->object("platforms", "platforms");
        if (platforms.is_error())
            return unusable(platforms.error().message);
        auto entry = platforms->object(fmt::format("{}-{}", UpdateTarget, UpdateArch), "platform");
        if (entry.is_error())
            return unusable(entry.error().message);
        platform = std::move(*entry);
        where = &*platform;
    }
    auto url = where->text("url");
    if (url.is_error())
        return unusable(url.error().message);
    auto signature = where->optional_text("signature");
    if (signature.is_error())
        return unusable(signature.error().message);
    // The address is taken as text; its syntax and scheme are tested by download_package before
    // the download.
    out.url = *url;
    // An unsigned release is found, but it can never be installed.
    out.signature = signature->value_or("");
    return std::optional<UpdateRelease>(std::move(out));
}

// Does the whole check on the calling thread and blocks for the length of the request, then
// returns the status it also sent to the window.
UpdateInfo run_update_check(App& app)
{
    auto& shared = update_state();
    // While an installation runs, the status carries its progress, and a check would overwrite it.
    // The current status is returned unchanged.
    if (shared.installing.load())
        return copy_status(app);

    Core& core = app.state();
    // The settings are copied out so that the state lock is not held during the request, which may
    // take up to 20 seconds.
    auto [api_base_url, locale] = core.state.with_locked([](CoreState& state) {
        return std::make_pair(state.settings.api_base_url, state.settings.locale);
    });

    auto address = update_feed_address(api_base_url, core.app_version());
    CheckOutcome outcome;
    if (address.is_error()) {
        // The address is refused either by the URL parser or for plain http.
        bool parses = !parse_url(std::string(api_base_url) + std::string(UpdateFeedPath)).is_error();
        // The error alone does not say which rule refused the address, hence the second parse:
        // text that parses was refused for its scheme.
        outcome.failure = UpdateFailure { parses ? UpdateProblem::InsecureEndpoint : UpdateProblem::BadAddress, address.error().message };
    } else {
        bool local = is_update_local_host(parse_url(*address).value());
        outcome = fetch_release(*address, locale, local, core.app_version());
    }

    UpdateInfo copy;
    // A failed check leaves shared.pending as it was, so a release found earlier can still be
    // installed.
    if (outcome.failure) {
        // The log gets the technical detail, the user a sentence in their language.
        log("update check failed: {}", outcome.failure->detail);
        copy = update_detail::tell_update_failure(core, *outcome.failure);
    } else if (auto& found = outcome.release) {
        log("update available: {}", found->version);
        // Taken from the feed's address, not from the document. download_package reads it to
        // decide whether plain http is allowed for the package.
        found->from_local_feed = is_update_local_host(parse_url(*address).value());
        {
            // The release is stored before the status announces it, so an installation started
            // from that status finds it. The two locks are taken one after the other, never
            // nested.
            std::lock_guard lock(shared.pending_lock);
            shared.pending = *found;
        }
        copy = core.state.with_locked([&](CoreState& state) {
            // Replaces the whole status, which also drops the progress and error of an earlier
            // attempt.
            state.update_info = UpdateInfo { true, found->version, found->notes, std::nullopt, std::nullopt };
            return state.update_info;
        });
    } else {
        {
            std::lock_guard lock(shared.pending_lock);
            shared.pending.reset();
        }
        copy = core.state.with_locked([&](CoreState& state) {
            state.update_info = UpdateInfo {};
            return state.update_info;
        });
    }
    emit_update(app, copy);
    return copy;
}

// Rewrites the last failure sentence in the current locale. Only the state changes; no event is
// sent from here.
void retell_update_failure(App& app)
{
    auto& shared = update_state();
    std::lock_guard lock(shared.failure_lock);
    // Nothing has failed yet, so there is no sentence to translate.
    if (!shared.told_failure)
        return;
    app.state().state.with_locked([&](CoreState& state) {
        // A later check or installation may have replaced the sentence.
        if (state.update_info.error != shared.told_text)
            return;
        shared.told_text = update_failure_text(*shared.told_failure, state.settings.locale);
        state.update_info.error = shared.told_text;
    });
}

void emit_update(App& app, const UpdateInfo& info)
{
    // Not queued: a library window that opens later reads the status from the state.
    if (app.shell.has_window(LibraryLabel))
        app.shell.emit_to(std::string(LibraryLabel), events::Update, to_compact_text(to_json(info)));
}

// Ends a progress display: clears the progress, leaves the rest of the status alone and sends it.
void set_update_info(App& app)
{
    auto copy = app.state().state.with_locked([](CoreState& state) {
        state.update_info.progress.reset();
        return state.update_info;
    });
    emit_update(app, copy);
}

// Looks for the key in a fixed order: the test override, then the environment variable in
// developer builds, then the built-in key. An empty variable counts as unset.
std::string update_public_key_text()
{
    {
        auto& shared = update_state();
        std::lock_guard lock(shared.testing_lock);
        if (shared.key_override)
            return *shared.key_override;
    }
#ifdef KOBALUNE_DEVELOPER_BUILD
    // Developer builds may be pointed at a test key; release builds only
    // ever trust the key they were built with.
    if (const char* key = std::getenv("KOBALUNE_DEBUG_UPDATE_KEY"); key && *key)
        return key;
#endif
    return KOBALUNE_UPDATE_PUBLIC_KEY;
}

// Passing nullopt removes the override and brings back the usual order of keys.
void set_update_public_key_for_testing(std::optional<std::string> key_text)
{
    auto& shared = update_state();
    std::lock_guard lock(shared.testing_lock);
    shared.key_override = std::move(key_text);
}

// Takes the locks one at a time, so it adds no lock order of its own. The key and layout overrides
// and the status in the core state are not reset.
void reset_update_state_for_testing()
{
    auto& shared = update_state();
    {
        std::lock_guard lock(shared.pending_lock);
        shared.pending.reset();
    }
    shared.installing = false;
    {
        std::lock_guard lock(shared.failure_lock);
        shared.told_failure.reset();
        shared.told_text.clear();
    }
    std::lock_guard lock(shared.restart_lock);
    shared.restart_launcher.reset();
}

// Returns a copy and leaves the release pending, unlike install_update, which takes it out.
std::optional<UpdateRelease> pending_update_for_testing()
{
    auto& shared = update_state();
    std::lock_guard lock(shared.pending_lock);
    return shared.pending;
}

} // namespace kobalune
