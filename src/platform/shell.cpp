/*
 * Keeps the window registry, page load state and exit sequence, checks messages from pages, and
 * leaves native work to the _impl methods. run stores the configuration and handlers, builds the
 * backend and enters the loop; many window operations then pass a closure through call and turn an
 * empty result into an error. The registry maps a label to a nonce, which goes to the native
 * window at creation and must come back in each page message. m_windows_mutex guards the registry
 * and the set of unloaded pages, and is released before native code or handlers run. Destroying
 * the last registered window starts the exit sequence.
 */
#include "platform/platform.h"

#include "base/json.h"
#include "base/log.h"
#include "base/uuid.h"
#include "platform/xdg.h"

#include <chrono>
#include <cstdlib>
#include <fmt/format.h>
#include <system_error>

namespace kobalune::platform {

// The whole label must match: '*' stands for any run of characters, even none, and '?' for exactly
// one. With "a*c" and "abcc", the star first takes nothing, then "b"; 'c' matches but a character
// is left over, so the star grows to "bc" and the last 'c' completes the match.
bool label_matches(std::string_view pattern, std::string_view label)
{
    // Iterative glob with single-star backtracking; patterns are tiny.
    size_t p = 0, l = 0, star = std::string_view::npos, star_l = 0;
    while (l < label.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_l = l;
            continue;
        }
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == label[l])) {
            ++p;
            ++l;
            continue;
        }
        if (star == std::string_view::npos)
            return false;
        // On a mismatch the latest star swallows one more character and matching resumes just
        // after it. star_l only grows, so the loop ends.
        p = star + 1;
        l = ++star_l;
    }
    // Stars left at the end of the pattern match the empty rest of the label.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

Responder::Responder(Deliver deliver)
    : m_deliver(std::move(deliver))
{
}

// A responder dropped without an answer rejects the call, so the page is not left waiting. No lock
// is taken, because no other thread may still use an object being destroyed.
Responder::~Responder()
{
    if (m_deliver)
        m_deliver(false, "the command ended without an answer");
}

// Only the first answer gets through: the callback is taken out under the lock, and later calls
// find none. It runs after the lock is released, so it may call is_answered without blocking on
// m_mutex.
void Responder::deliver(bool ok, std::string payload)
{
    Deliver deliver;
    {
        std::lock_guard lock(m_mutex);
        deliver = std::move(m_deliver);
        // A moved-from callable is not certain to be empty, so it is cleared by hand; is_answered
        // and the destructor rely on that.
        m_deliver = nullptr;
    }
    if (deliver)
        deliver(ok, std::move(payload));
}

void Responder::resolve(std::string json_text) { deliver(true, std::move(json_text)); }
void Responder::reject(std::string message) { deliver(false, std::move(message)); }

// Turns true once an answer has claimed the callback, which can be slightly before the callback
// has run.
bool Responder::is_answered() const
{
    std::lock_guard lock(m_mutex);
    return !m_deliver;
}

Shell::~Shell() = default;

// The thread that calls run becomes the main thread, recorded before the backend is built. The
// setup handler runs after a successful build and before the loop starts; a failed build returns
// its error without calling it.
Result<int> Shell::run(ShellConfig config, ShellHandlers handlers)
{
    m_config = std::move(config);
    m_handlers = std::move(handlers);
    m_main_thread = std::this_thread::get_id();
    TRY_VOID(build_impl());
    if (m_handlers.setup)
        m_handlers.setup();
    return run_loop_impl();
}

bool Shell::is_main_thread() const { return std::this_thread::get_id() == m_main_thread; }

bool Shell::post(std::function<void()> fn) { return post_impl(std::move(fn)); }

// There are two layers of result: the outer one is empty when the closure could not run, the inner
// one carries the error of the creation itself.
Result<void> Shell::create_window(WindowSpec spec)
{
    auto result = call([this, spec = std::move(spec)]() -> Result<void> {
        {
            std::lock_guard lock(m_windows_mutex);
            if (m_window_nonces.contains(spec.label))
                return Error { fmt::format("a window labelled {} already exists", spec.label) };
        }
        std::string nonce = new_uuid_v4();
        TRY_VOID(create_window_impl(spec, nonce));
        // The label is registered only once the native window exists, so a failed creation leaves
        // it free. The lock is not held during the native call, which lets code run from there
        // query the registry.
        std::lock_guard lock(m_windows_mutex);
        m_window_nonces[spec.label] = nonce;
        return {};
    });
    if (!result)
        return Error { "the event loop has ended" };
    return std::move(*result);
}

bool Shell::has_window(std::string_view label) const
{
    std::lock_guard lock(m_windows_mutex);
    return m_window_nonces.contains(std::string(label));
}

// Returns a copy, so the list can be out of date as soon as the lock is released.
std::vector<std::string> Shell::window_labels() const
{
    std::lock_guard lock(m_windows_mutex);
    std::vector<std::string> labels;
    for (auto& [label, nonce] : m_window_nonces)
        labels.push_back(label);
    return labels;
}

namespace {

// Folds the two layers of result into one. The callers' closures capture their arguments by
// reference, so they must not run after call has returned.
template<typename F>
Result<void> call_window_op(Shell& shell, F&& fn)
{
    auto result = shell.call(std::forward<F>(fn));
    if (!result)
        return Error { "the event loop has ended" };
    return std::move(*result);
}

} // namespace

Result<void> Shell::show_window(const std::string& label)
{
    return call_window_op(*this, [&] { return show_window_impl(label); });
}

Result<void> Shell::focus_window(const std::string& label)
{
    return call_window_op(*this, [&] { return focus_window_impl(label); });
}

Result<void> Shell::unminimize_window(const std::string& label)
{
    return call_window_op(*this, [&] { return unminimize_window_impl(label); });
}

// Leaves the registry alone: the label stays taken until on_window_destroyed removes it, and
// creating a window with the same label before then fails.
Result<void> Shell::close_window(const std::string& label)
{
    return call_window_op(*this, [&] { return close_window_impl(label); });
}

// Shares the registry with create_window, so one label cannot serve both kinds of window, and a
// stage window also counts when on_window_destroyed looks for the last one.
Result<NativeWindow> Shell::create_stage_window(StageWindowSpec spec)
{
    auto result = call([this, spec = std::move(spec)]() -> Result<NativeWindow> {
        {
            std::lock_guard lock(m_windows_mutex);
            if (m_window_nonces.contains(spec.label))
                return Error { fmt::format("a window labelled {} already exists", spec.label) };
        }
        std::string nonce = new_uuid_v4();
        TRY_RESULT(handle, create_stage_window_impl(spec, nonce));
        std::lock_guard lock(m_windows_mutex);
        m_window_nonces[spec.label] = nonce;
        return handle;
    });
    if (!result)
        return Error { "the event loop has ended" };
    return std::move(*result);
}

Result<void> Shell::set_window_rect(NativeWindow window, PhysRect rect)
{
    return call_window_op(*this, [&] { return set_window_rect_impl(window, rect); });
}

// When the loop has ended there is no answer, and the window is reported as not visible.
bool Shell::is_window_visible(const std::string& label)
{
    return call([&] { return is_window_visible_impl(label); }).value_or(false);
}

Result<void> Shell::hide_window(const std::string& label)
{
    return call_window_op(*this, [&] { return set_window_visible_impl(label, false); });
}

Result<void> Shell::show_window_inactive(const std::string& label)
{
    return call_window_op(*this, [&] { return set_window_visible_impl(label, true); });
}

// Runs directly on the calling thread and does not go through call, unlike the neighbouring window
// operations.
Result<void> Shell::set_click_through(NativeWindow window, bool click_through, const std::vector<PhysRect>& input_rects)
{
    if (window == 0)
        return Error { "no window" };
    return set_click_through_impl(window, click_through, input_rects);
}

// The window stays registered and keeps its nonce for load_page. Unloading twice succeeds without
// doing anything, and a failed unload leaves the page counted as loaded.
Result<void> Shell::unload_page(const std::string& label)
{
    return call_window_op(*this, [&]() -> Result<void> {
        {
            std::lock_guard lock(m_windows_mutex);
            if (!m_window_nonces.contains(label))
                return Error { fmt::format("no window labelled {}", label) };
            if (m_unloaded_pages.contains(label))
                return {};
        }
        TRY_VOID(unload_page_impl(label));
        std::lock_guard lock(m_windows_mutex);
        m_unloaded_pages.insert(label);
        return {};
    });
}

Result<void> Shell::load_page(const std::string& label)
{
    return call_window_op(*this, [&]() -> Result<void> {
        std::string nonce;
        {
            std::lock_guard lock(m_windows_mutex);
            auto it = m_window_nonces.find(label);
            if (it == m_window_nonces.end())
                return Error { fmt::format("no window labelled {}", label) };
            if (!m_unloaded_pages.contains(label))
                return {};
            // The new view gets the window's existing nonce, the one on_page_message compares
            // with. It is copied because the iterator must not be used once the lock is released.
            nonce = it->second;
        }
        TRY_VOID(load_page_impl(label, nonce));
        {
            // The page counts as loaded only after the native load succeeded; until then emit_to
            // drops events for it.
            std::lock_guard lock(m_windows_mutex);
            m_unloaded_pages.erase(label);
        }
        // The page was let go on purpose; ends of the new view's process count from none.
        m_page_recovery.forget(label);
        return {};
    });
}

bool Shell::is_page_loaded(std::string_view label) const
{
    std::lock_guard lock(m_windows_mutex);
    return m_window_nonces.contains(std::string(label)) && !m_unloaded_pages.contains(label);
}

// Returns without waiting for the region to be applied, and a failed post goes unreported.
void Shell::set_drawn_region(const std::string& label, std::vector<PhysRect> rects)
{
    post([this, label, rects = std::move(rects)] { set_drawn_region_impl(label, rects); });
}

void Shell::emit_to(std::string label, std::string event, std::string payload_json)
{
    // Always posted, even from the main thread, so that events keep one order.
    post([this, label = std::move(label), event = std::move(event), payload = std::move(payload_json)]() mutable {
        // Checked when the event's turn comes, not when emit_to was called: events for a page
        // unloaded or a window destroyed in the meantime are dropped, not kept for later.
        if (is_page_loaded(label))
            emit_impl(label, event, std::move(payload));
    });
}

void Shell::request_exit(int code)
{
    // Goes through post because the exit fields are used without a lock.
    post([this, code] { dispatch_exit_request(code); });
}

// The handler can veto by setting prevent_exit; m_exit_sent then stays false and a later request
// asks again. Without a veto Exit is sent once. A request without a code, as after the last window
// closes, ends with 0, while request_exit(3) ends with 3.
void Shell::dispatch_exit_request(std::optional<int> code)
{
    if (m_exit_sent)
        return;
    RunEvent requested { RunEvent::Kind::ExitRequested, code };
    if (m_handlers.on_run_event)
        m_handlers.on_run_event(requested);
    if (requested.prevent_exit)
        return;
    // Set before the Exit handler runs, so a request raised from inside it returns at the top.
    m_exit_sent = true;
    m_exit_code = code.value_or(0);
    RunEvent exit { RunEvent::Kind::Exit, m_exit_code };
    if (m_handlers.on_run_event)
        m_handlers.on_run_event(exit);
    quit_loop_impl(m_exit_code);
}

Result<std::filesystem::path> Shell::app_data_dir() const
{
    TRY_RESULT(base, xdg_data_home());
    return base / m_config.identifier;
}

// Roots are resolved here because may_serve_asset compares them with fully resolved paths; a root
// reached through a symbolic link would otherwise match nothing. weakly_canonical also accepts a
// root that does not exist yet. The new list replaces the old one.
void Shell::set_asset_roots(std::vector<std::filesystem::path> roots)
{
    std::vector<std::filesystem::path> canonical;
    for (auto& root : roots) {
        std::error_code ec;
        auto real = std::filesystem::weakly_canonical(root, ec);
        canonical.push_back(ec ? root : real);
    }
    std::lock_guard lock(m_assets_mutex);
    m_asset_roots = std::move(canonical);
}

// The path must exist and is resolved first, so a symbolic link is judged by its target. With root
// /data/assets, /data/assets/a.png becomes "a.png" and passes, while /data/assets2/b.png becomes
// "../assets2/b.png" and fails, though it shares the root's leading text.
bool Shell::may_serve_asset(const std::filesystem::path& path) const
{
    std::error_code ec;
    auto real = std::filesystem::canonical(path, ec);
    if (ec || !std::filesystem::is_regular_file(real, ec) || ec)
        return false;
    std::lock_guard lock(m_assets_mutex);
    for (auto& root : m_asset_roots) {
        auto rel = real.lexically_relative(root);
        // An empty relative path means the two cannot be related, as with a relative root against
        // an absolute file.
        if (!rel.empty() && *rel.begin() != ".." && rel != ".")
            return true;
    }
    return false;
}

// Checks run in a fixed order: the message must be an object, carry the nonce registered for the
// label, and name a known kind. A destroyed window has no registry entry, so its late messages are
// rejected too. The paths through here either reject or hand the responder on.
void Shell::on_page_message(const std::string& label, std::string_view message_json, ResponderPtr responder)
{
    auto parsed = JsonDocument::parse(message_json);
    if (parsed.is_error() || !parsed->root().is_object()) {
        responder->reject("malformed call");
        return;
    }
    const Json& message = parsed->root();
    bool trusted = false;
    {
        std::lock_guard lock(m_windows_mutex);
        auto it = m_window_nonces.find(label);
        auto nonce = message.find("nonce");
        trusted = it != m_window_nonces.end() && nonce != message.end() && nonce->is_string() && nonce->get<std::string>() == it->second;
    }
    if (!trusted) {
        responder->reject("calls are accepted only from the window's own page");
        return;
    }
    auto kind = message.find("kind");
    auto args = message.find("args");
    // Missing or null arguments become an empty object, so the receivers still get JSON text.
    std::string args_json = "{}";
    if (args != message.end() && !args->is_null())
        args_json = to_compact_text(*args);

    if (kind != message.end() && *kind == "invoke") {
        auto cmd = message.find("cmd");
        if (cmd == message.end() || !cmd->is_string()) {
            responder->reject("malformed call");
            return;
        }
        PageCall call { label, cmd->get<std::string>(), std::move(args_json), responder };
        // Copied beforehand, so the message below does not depend on what the handler did with the
        // call.
        std::string name = call.command;
        // Returning false means the command was not taken. If the handler answered all the same,
        // the rejection below has no effect, since a responder delivers once.
        bool taken = m_handlers.invoke && m_handlers.invoke(call);
        if (!taken)
            responder->reject(fmt::format("Command {} not found", name));
        return;
    }
    if (kind != message.end() && *kind == "shell") {
        auto op = message.find("op");
        if (op == message.end() || !op->is_string()) {
            responder->reject("malformed call");
            return;
        }
        std::string name = op->get<std::string>();
        // Denied unless a capability whose pattern fits the label lists the operation; grants of
        // several matching capabilities add up. A pattern "stage-*" listing only "show" lets
        // "stage-2" use "show" but not "hide".
        bool allowed = false;
        for (auto& capability : m_config.capabilities) {
            if (!label_matches(capability.window_pattern, label))
                continue;
            for (auto& granted : capability.operations)
                allowed = allowed || granted == name;
        }
        if (!allowed) {
            responder->reject(fmt::format("{} not allowed in this window", name));
            return;
        }
        shell_operation_impl(label, name, args_json, std::move(responder));
        return;
    }
    responder->reject("malformed call");
}

void Shell::on_window_loaded(const std::string& label, WindowEvent event)
{
    if (m_handlers.on_window_event)
        m_handlers.on_window_event(label, event);
}

// A label that is not registered is ignored, so a repeated report causes neither a second event
// nor another exit request. The Destroyed event is sent before the exit request that the last
// window brings about.
void Shell::on_window_destroyed(const std::string& label)
{
    bool last = false;
    {
        std::lock_guard lock(m_windows_mutex);
        if (m_window_nonces.erase(label) == 0)
            return;
        m_unloaded_pages.erase(label);
        last = m_window_nonces.empty();
    }
    // A later window with the same label starts with a fresh count of process ends.
    m_page_recovery.forget(label);
    if (m_handlers.on_window_event)
        m_handlers.on_window_event(label, WindowEvent::Destroyed);
    if (last)
        dispatch_exit_request(std::nullopt);
}

void Shell::on_web_process_ended(const std::string& label, WebProcessEnd reason)
{
    // A view dropped on purpose took its process with it: that is no crash.
    if (!is_page_loaded(label))
        return;
    // The steady clock keeps changes of the system time from stretching or shrinking the span in
    // which ends are counted.
    auto decision = m_page_recovery.on_process_ended(label, std::chrono::steady_clock::now());
    bool reload = decision == PageRecovery::Decision::Reload;
    log("web process of {} {}; {}", label, describe(reason), reload ? "reloading its page" : "its page is not reloaded");
    if (decision == PageRecovery::Decision::GiveUp)
        log("{}: its web process ended {} times within {} s; its page is not reloaded again", label, PageRecovery::MaxEnds, PageRecovery::Span.count());
    // Handlers hear of the end whether or not the page is reloaded, and before the reload begins.
    if (m_handlers.on_window_event)
        m_handlers.on_window_event(label, WindowEvent::PageProcessEnded);
    if (reload)
        reload_page_impl(label);
}

} // namespace kobalune::platform
