/*
 * Runs a window shell with no display: one thread works through a queue of tasks while state that
 * would belong to real windows, trays and the desktop sits in a single guarded set of records.
 * Calls made as the page or the user become posted tasks, which look up the current record and
 * then tell the base class through its on_* hooks, after the records are released. Platform steps
 * called by the program edit those records directly, and several first check whether a test asked
 * for that step to fail. Quitting closes the queue for good, and tasks still waiting are destroyed
 * instead of run.
 */
#include "platform/headless/headless_shell.h"

#include "platform/headless/headless_bubble_painter.h"
#include "platform/headless/headless_frame_baker.h"
#include "platform/headless/headless_sprite_surface.h"

#include "base/json.h"

#include <fmt/format.h>
#include <utility>

namespace kobalune::platform {

namespace {

// Turns plain text into a quoted JSON string, so quotes or backslashes in a nonce, name or version
// cannot break the message around it.
std::string json_string(const std::string& text)
{
    return to_compact_text(Json(text));
}

// Builds the text a page would send. With nonce n1, kind invoke, name_key cmd, name greet and args
// {"a":1} it gives {"nonce":"n1","kind":"invoke","cmd":"greet","args":{"a":1}}. Only nonce and
// name are escaped, so kind and name_key must be plain words. Empty args_json leaves the args key
// out altogether.
std::string page_message(const std::string& nonce, std::string_view kind, std::string_view name_key, const std::string& name, const std::string& args_json)
{
    // The doubled brace is fmt's escape for a single one. The object stays open here, so that args
    // can still be added, and is closed on return.
    std::string message = fmt::format(R"({{"nonce":{},"kind":"{}","{}":{})", json_string(nonce), kind, name_key, json_string(name));
    // The arguments go in as the test wrote them, so that a test can also send
    // arguments of the wrong shape.
    if (!args_json.empty())
        message += fmt::format(R"(,"args":{})", args_json);
    return message + "}";
}

} // namespace

HeadlessShell::~HeadlessShell()
{
    // Tasks that never ran are destroyed here, outside the lock: their captured
    // responders reject as they go.
    std::deque<std::function<void()>> leftover;
    // The lock is declared after leftover and so is released before leftover is destroyed.
    // Swapping the two declarations would run the tasks' destructors with the mutex held, and one
    // that posts would lock it a second time.
    std::lock_guard lock(m_queue_mutex);
    // Set before the tasks die, so that anything they post while being destroyed is refused.
    m_closed = true;
    leftover.swap(m_queue);
}

Result<void> HeadlessShell::build_impl()
{
    if (auto failure = take_failure("build"))
        return *failure;
    return {};
}

// Runs tasks one at a time in posting order, holding the mutex only between them so that a task
// can post or quit. The closed flag is never cleared: a quit that comes before the run makes it
// return at once with that exit code.
int HeadlessShell::run_loop_impl()
{
    std::unique_lock lock(m_queue_mutex);
    while (true) {
        m_queue_changed.wait(lock, [this] { return m_closed || !m_queue.empty(); });
        // Tested before the queue is touched, so a quit wins over waiting work. With three tasks
        // queued and the first one quitting, the other two never run.
        if (m_closed)
            break;
        auto task = std::move(m_queue.front());
        m_queue.pop_front();
        // Set under the same lock as the pop. Otherwise wait_idle could see an empty queue and no
        // running task while this one is about to start.
        m_task_running = true;
        lock.unlock();
        task();
        // Whatever the task captured goes before the loop counts as idle.
        task = nullptr;
        lock.lock();
        m_task_running = false;
        m_idle.notify_all();
    }
    // Like a real loop that quits with sources pending: what is still queued
    // is destroyed without running, so a waiting call() sees a broken promise.
    auto leftover = std::move(m_queue);
    // A moved-from deque has no guaranteed contents, so it is emptied explicitly.
    m_queue.clear();
    m_ended = true;
    int code = m_exit_code;
    // The leftover tasks are destroyed without the mutex, because dropping their captures can run
    // code that posts. Such posts are refused, since m_closed is already set.
    lock.unlock();
    leftover.clear();
    m_idle.notify_all();
    return code;
}

// Only marks the queue closed and wakes the loop; a task already running finishes first. If called
// again before the loop has left, the later exit code replaces the earlier one.
void HeadlessShell::quit_loop_impl(int code)
{
    {
        std::lock_guard lock(m_queue_mutex);
        m_closed = true;
        m_exit_code = code;
    }
    m_queue_changed.notify_all();
}

// Returns true once the task is queued, which does not promise that it runs: a later quit can
// still discard it. False means that the queue was closed and the task has already been destroyed.
bool HeadlessShell::post_impl(std::function<void()> fn)
{
    {
        std::lock_guard lock(m_queue_mutex);
        if (!m_closed) {
            m_queue.push_back(std::move(fn));
            fn = nullptr;
            m_queue_changed.notify_one();
            return true;
        }
    }
    // Dropped with no lock held: destroying it may post again.
    fn = nullptr;
    return false;
}

// Returns at once on the main thread. Elsewhere it waits for the predicate, so work posted before
// the loop starts keeps it blocked until the loop has run it. The loop signals after each task,
// and the predicate sorts out the signals that came while more work was queued.
void HeadlessShell::wait_idle()
{
    if (is_main_thread())
        return;
    std::unique_lock lock(m_queue_mutex);
    m_idle.wait(lock, [this] { return m_ended || (m_queue.empty() && !m_task_running); });
}

// Uses up one requested failure. If "build" was asked for twice, the first two builds fail and the
// third goes through. Callers ask before changing anything, so a step that fails on request leaves
// its records as they were.
std::optional<Error> HeadlessShell::take_failure(std::string_view operation)
{
    bool fail = m_records.with_locked([&](Records& records) {
        auto it = records.failures.find(std::string(operation));
        if (it == records.failures.end())
            return false;
        // Erasing by iterator removes one entry; erasing by key would drop every request for this
        // step at once.
        records.failures.erase(it);
        return true;
    });
    if (!fail)
        return std::nullopt;
    return Error { fmt::format("{} failed (requested by the test)", operation) };
}

Result<void> HeadlessShell::update_window(const std::string& label, const std::function<void(WindowRecord&)>& change)
{
    bool found = m_records.with_locked([&](Records& records) {
        auto it = records.windows.find(label);
        if (it == records.windows.end())
            return false;
        // Runs while the records are held, so the change should touch only the record it is given
        // and not call back into the shell.
        change(it->second);
        return true;
    });
    if (!found)
        return Error { fmt::format("no window labelled {}", label) };
    return {};
}

// Stores the record first and posts the page load afterwards, because the load tasks look the
// window up by label and nonce. Creating a label that exists replaces its record, with no
// destroyed notice for the old one.
Result<void> HeadlessShell::create_window_impl(const WindowSpec& spec, const std::string& nonce)
{
    if (auto failure = take_failure("create_window"))
        return *failure;
    m_records.with_locked([&](Records& records) {
        WindowRecord record;
        record.spec = spec;
        record.nonce = nonce;
        records.windows[spec.label] = std::move(record);
    });
    post_page_load(spec.label, nonce);
    return {};
}

void HeadlessShell::post_page_load(const std::string& label, const std::string& nonce)
{
    // The page loads after the window exists, as a web view's would. A window
    // closed (or replaced) before its page got there sends nothing.
    for (auto event : { WindowEvent::LoadStarted, WindowEvent::LoadFinished }) {
        // Captures copies, since the task outlives the caller's strings. Each of the two events
        // checks the window again, so if the handler of LoadStarted closes the window,
        // LoadFinished is not reported.
        post([this, label, nonce, event] {
            bool current = m_records.with_locked([&](Records& records) {
                auto it = records.windows.find(label);
                return it != records.windows.end() && it->second.nonce == nonce;
            });
            if (current)
                on_window_loaded(label, event);
        });
    }
}

Result<void> HeadlessShell::show_window_impl(const std::string& label)
{
    if (auto failure = take_failure("show_window"))
        return *failure;
    return update_window(label, [](WindowRecord& window) { window.shown = true; });
}

Result<void> HeadlessShell::focus_window_impl(const std::string& label)
{
    if (auto failure = take_failure("focus_window"))
        return *failure;
    return update_window(label, [](WindowRecord& window) { window.focused = true; });
}

Result<void> HeadlessShell::unminimize_window_impl(const std::string& label)
{
    if (auto failure = take_failure("unminimize_window"))
        return *failure;
    return update_window(label, [](WindowRecord& window) { window.minimized = false; });
}

// Erases the record before giving the notice, so the handler already finds the window gone, and
// calls it with the records released so that it may read them. A second close of the same label
// returns false and gives no second notice.
bool HeadlessShell::destroy_window(const std::string& label)
{
    bool removed = m_records.with_locked([&](Records& records) { return records.windows.erase(label) > 0; });
    if (removed)
        on_window_destroyed(label);
    return removed;
}

Result<void> HeadlessShell::close_window_impl(const std::string& label)
{
    // As with a real window, the destroyed notice comes before close returns.
    if (!destroy_window(label))
        return Error { fmt::format("no window labelled {}", label) };
    return {};
}

// Appends to the window's own list. An event for a label with no window is dropped silently, as
// this call has no way to report it.
void HeadlessShell::emit_impl(const std::string& label, const std::string& event, std::string payload_json)
{
    m_records.with_locked([&](Records& records) {
        auto it = records.windows.find(label);
        if (it != records.windows.end())
            it->second.events.push_back({ event, std::move(payload_json) });
    });
}

// Answers a page's shell operation, with one resolve or reject on each path. Resolved payloads are
// JSON text, which is why an operation with no result answers "null".
void HeadlessShell::shell_operation_impl(const std::string& label, std::string_view op, const std::string& args_json, ResponderPtr responder)
{
    bool has_window = false;
    bool confirm_answer = true;
    std::string open_answer;
    // Records the request and copies the answers in one locked step, then responds with the
    // records released. The operation is logged even when its window is gone or its name is
    // unknown.
    m_records.with_locked([&](Records& records) {
        records.operations.push_back({ label, std::string(op), args_json });
        has_window = records.windows.contains(label);
        confirm_answer = records.confirm_answer;
        open_answer = records.open_answer;
    });
    if (!has_window) {
        responder->reject("the window is gone");
        return;
    }

    if (op == ops::AppVersion) {
        responder->resolve(json_string(config().version));
        return;
    }
    // {"title":"Hi"} sets Hi, while {"title":5}, {} or text that does not parse leave the local
    // title empty and so clear the window's.
    if (op == ops::WindowSetTitle) {
        // Like the real window, a missing or non-text title clears it.
        std::string title;
        if (auto args = JsonDocument::parse(args_json); !args.is_error() && args->root().is_object()) {
            auto it = args->root().find("title");
            if (it != args->root().end() && it->is_string())
                title = it->get<std::string>();
        }
        (void)update_window(label, [&](WindowRecord& window) { window.spec.title = title; });
        responder->resolve("null");
        return;
    }
    if (op == ops::DialogMessage) {
        responder->resolve("null");
        return;
    }
    if (op == ops::DialogConfirm) {
        responder->resolve(confirm_answer ? "true" : "false");
        return;
    }
    if (op == ops::DialogOpen) {
        // Passed on as it is, so the value given to set_open_answer must already be JSON text.
        responder->resolve(std::move(open_answer));
        return;
    }
    if (op == ops::WatchDrops) {
        // Nothing is ever dragged onto a window without a display.
        responder->resolve("null");
        return;
    }
    responder->reject(fmt::format("unknown operation {}", op));
}

// Common path of the three page calls. The responder fulfils the promise behind the returned
// future, and the queued task holds the responder, so running, refusing or discarding the task
// each leads to an answer. The test thread can wait on the future while the main loop does the
// work.
std::future<HeadlessShell::CallReply> HeadlessShell::deliver_page_message(const std::string& label, std::function<std::string(const std::string& nonce)> build_message)
{
    // Shared so that the promise lives as long as the responder's handler, well after this
    // function has returned.
    auto promise = std::make_shared<std::promise<CallReply>>();
    auto future = promise->get_future();
    auto responder = std::make_shared<Responder>([promise](bool ok, std::string payload) {
        promise->set_value(CallReply { ok, std::move(payload) });
    });
    bool posted = post([this, label, build_message = std::move(build_message), responder]() mutable {
        // The nonce is read when the message arrives, so a call posted right
        // after an asynchronous create_window finds the window's own nonce.
        std::string nonce = m_records.with_locked([&](Records& records) {
            auto it = records.windows.find(label);
            // An unknown label gives an empty nonce and the message is still delivered, leaving
            // the decision to on_page_message.
            return it == records.windows.end() ? std::string() : it->second.nonce;
        });
        // Moving the responder out leaves the task without a reference, so how long the call stays
        // open is up to the receiver.
        on_page_message(label, build_message(nonce), std::move(responder));
    });
    // Rejected here explicitly, so the caller gets this reason instead of the one a dropped
    // responder would give.
    if (!posted)
        responder->reject("the event loop has ended");
    return future;
}

std::future<HeadlessShell::CallReply> HeadlessShell::page_call(const std::string& label, const std::string& command, const std::string& args_json)
{
    return deliver_page_message(label, [command, args_json](const std::string& nonce) {
        return page_message(nonce, "invoke", "cmd", command, args_json);
    });
}

std::future<HeadlessShell::CallReply> HeadlessShell::page_shell_op(const std::string& label, const std::string& op, const std::string& args_json)
{
    return deliver_page_message(label, [op, args_json](const std::string& nonce) {
        return page_message(nonce, "shell", "op", op, args_json);
    });
}

std::future<HeadlessShell::CallReply> HeadlessShell::page_message_raw(const std::string& label, std::string message_json)
{
    // The nonce is ignored: the given text has to carry its own, right or wrong.
    return deliver_page_message(label, [message_json = std::move(message_json)](const std::string&) { return message_json; });
}

void HeadlessShell::user_closes(const std::string& label)
{
    // The result is ignored because the window may already have gone by the time the task runs.
    post([this, label] { (void)destroy_window(label); });
}

void HeadlessShell::user_minimizes(const std::string& label)
{
    post([this, label] {
        (void)update_window(label, [](WindowRecord& window) {
            // Minimising also takes the focus away. Unminimising later clears only this flag; the
            // focus comes back through focus_window.
            window.minimized = true;
            window.focused = false;
        });
    });
}

void HeadlessShell::end_web_process(const std::string& label, WebProcessEnd reason)
{
    post([this, label, reason] { on_web_process_ended(label, reason); });
}

// Counts the reload and replays the load events under the window's existing nonce, which is what
// lets them pass the check in post_page_load. An unknown label does nothing.
void HeadlessShell::reload_page_impl(const std::string& label)
{
    auto nonce = m_records.with_locked([&](Records& records) -> std::optional<std::string> {
        auto it = records.windows.find(label);
        if (it == records.windows.end())
            return std::nullopt;
        ++it->second.reloads;
        return it->second.nonce;
    });
    if (nonce)
        post_page_load(label, *nonce);
}

Result<void> HeadlessShell::unload_page_impl(const std::string& label)
{
    return update_window(label, [](WindowRecord& window) {
        window.page_loaded = false;
        ++window.views_dropped;
    });
}

Result<void> HeadlessShell::load_page_impl(const std::string& label, const std::string& nonce)
{
    // An unknown label ends the call here with an error, before any load event is posted.
    TRY_VOID(update_window(label, [](WindowRecord& window) {
        window.page_loaded = true;
        ++window.views_created;
    }));
    post_page_load(label, nonce);
    return {};
}

std::vector<HeadlessShell::EmittedEvent> HeadlessShell::events(const std::string& label) const
{
    return m_records.with_locked([&](const Records& records) {
        auto it = records.windows.find(label);
        return it == records.windows.end() ? std::vector<EmittedEvent> {} : it->second.events;
    });
}

std::vector<HeadlessShell::EmittedEvent> HeadlessShell::take_events(const std::string& label)
{
    return m_records.with_locked([&](Records& records) {
        auto it = records.windows.find(label);
        // Reads and empties the list in one locked step, so an event emitted at the same moment
        // lands either in this batch or in the next, never in both or neither.
        return it == records.windows.end() ? std::vector<EmittedEvent> {} : std::exchange(it->second.events, {});
    });
}

std::optional<HeadlessShell::WindowRecord> HeadlessShell::window(const std::string& label) const
{
    return m_records.with_locked([&](const Records& records) -> std::optional<WindowRecord> {
        auto it = records.windows.find(label);
        if (it == records.windows.end())
            return std::nullopt;
        return it->second;
    });
}

std::vector<HeadlessShell::ShellOperation> HeadlessShell::shell_operations() const
{
    return m_records.with_locked([](const Records& records) { return records.operations; });
}

// The name is not checked against the known steps: one that matches none simply stays in the set
// and fails nothing.
void HeadlessShell::fail_next(std::string operation)
{
    m_records.with_locked([&](Records& records) { records.failures.insert(std::move(operation)); });
}

void HeadlessShell::set_confirm_answer(bool answer)
{
    m_records.with_locked([&](Records& records) { records.confirm_answer = answer; });
}

void HeadlessShell::set_open_answer(std::string json_text)
{
    m_records.with_locked([&](Records& records) { records.open_answer = std::move(json_text); });
}

void HeadlessShell::set_idle_ms(uint64_t idle_ms)
{
    m_records.with_locked([&](Records& records) { records.idle_ms = idle_ms; });
}

void HeadlessShell::set_fullscreen_app_in_front(bool in_front)
{
    m_records.with_locked([&](Records& records) { records.fullscreen_app = in_front; });
}

void HeadlessShell::set_power_status(PowerStatus status)
{
    m_records.with_locked([&](Records& records) { records.power = status; });
}

uint64_t HeadlessShell::idle_ms_impl()
{
    return m_records.with_locked([](const Records& records) { return records.idle_ms; });
}

bool HeadlessShell::is_fullscreen_app_in_front_impl()
{
    return m_records.with_locked([](const Records& records) { return records.fullscreen_app; });
}

PowerStatus HeadlessShell::power_status_impl()
{
    return m_records.with_locked([](const Records& records) { return records.power; });
}

void HeadlessShell::set_monitors(std::vector<Monitor> monitors)
{
    m_records.with_locked([&](Records& records) { records.monitors = std::move(monitors); });
}

// Moves the pointer only. The button state from the last set_pointer_state stays, and
// pointer_state reports it with the new position.
void HeadlessShell::set_pointer_position(std::optional<PhysPoint> position)
{
    m_records.with_locked([&](Records& records) { records.pointer = position; });
}

std::vector<Monitor> HeadlessShell::monitors_impl()
{
    return m_records.with_locked([](const Records& records) { return records.monitors; });
}

std::optional<PhysPoint> HeadlessShell::pointer_position_impl()
{
    return m_records.with_locked([](const Records& records) { return records.pointer; });
}

// Makes a stage window in the same map as the plain ones, so label-based calls work on both. In
// addition it gets a native handle, which is how the rectangle, click-through and topmost calls
// find it.
Result<NativeWindow> HeadlessShell::create_stage_window_impl(const StageWindowSpec& spec, const std::string& nonce)
{
    if (auto failure = take_failure("create_stage_window"))
        return *failure;
    NativeWindow handle = m_records.with_locked([&](Records& records) {
        WindowRecord record;
        record.spec.label = spec.label;
        record.spec.page = spec.page;
        record.spec.title = spec.title;
        record.nonce = nonce;
        record.stage = spec;
        // Taken under the lock, so handles are unique: the first stage gets 0x400001, the next
        // 0x400002. Replacing a stage under the same label gives it a new handle, and the old one
        // then matches nothing.
        record.handle = records.next_handle++;
        record.rect = spec.rect;
        // A new window takes every click until the program says otherwise.
        record.click_through = false;
        records.windows[spec.label] = record;
        return record.handle;
    });
    post_page_load(spec.label, nonce);
    return handle;
}

// Finds a window by handle with a walk over the map, which is keyed by label. The handle of a
// closed window ends in the error.
Result<void> HeadlessShell::update_native(NativeWindow window, const std::function<void(WindowRecord&)>& change)
{
    return m_records.with_locked([&](Records& records) -> Result<void> {
        for (auto& [label, record] : records.windows) {
            // Plain windows keep handle 0, so without the zero test a call with handle 0 would
            // change the first of them.
            if (record.handle == window && window != 0) {
                change(record);
                return {};
            }
        }
        return Error { fmt::format("no window {}", window) };
    });
}

Result<void> HeadlessShell::set_window_rect_impl(NativeWindow window, PhysRect rect)
{
    if (auto failure = take_failure("set_window_rect"))
        return *failure;
    return update_native(window, [&](WindowRecord& record) {
        record.rect = rect;
        // Counts only placements that took effect; a requested failure or an unknown handle leaves
        // it alone.
        ++record.rect_calls;
    });
}

// Looks at the shown flag alone: a minimised window still counts as visible, and an unknown label
// does not.
bool HeadlessShell::is_window_visible_impl(const std::string& label)
{
    return m_records.with_locked([&](const Records& records) {
        auto it = records.windows.find(label);
        return it != records.windows.end() && it->second.shown;
    });
}

Result<void> HeadlessShell::set_window_visible_impl(const std::string& label, bool visible)
{
    // Showing a stage never gives it the focus.
    return update_window(label, [&](WindowRecord& window) { window.shown = visible; });
}

// Replaces the previous region. An empty list is stored too, which differs from a page that has
// not reported yet.
void HeadlessShell::set_drawn_region_impl(const std::string& label, const std::vector<PhysRect>& rects)
{
    (void)update_window(label, [&](WindowRecord& window) { window.drawn = rects; });
}

Result<void> HeadlessShell::set_click_through_impl(NativeWindow window, bool click_through, const std::vector<PhysRect>& input_rects)
{
    if (auto failure = take_failure("set_click_through"))
        return *failure;
    return update_native(window, [&](WindowRecord& record) {
        record.click_through = click_through;
        // A window that lets clicks through has no input region, so rectangles passed along with
        // true are discarded.
        record.input_rects = click_through ? std::vector<PhysRect> {} : input_rects;
        ++record.click_through_sets;
    });
}

std::optional<bool> HeadlessShell::is_click_through_impl(NativeWindow window)
{
    // Stays empty when no window has the handle, which lets the caller tell "unknown" from "takes
    // clicks".
    std::optional<bool> state;
    (void)update_native(window, [&](WindowRecord& record) { state = record.click_through; });
    return state;
}

Result<void> HeadlessShell::set_topmost_impl(NativeWindow window)
{
    return update_native(window, [](WindowRecord& record) { ++record.raised; });
}

std::optional<PointerState> HeadlessShell::pointer_state_impl()
{
    return m_records.with_locked([](const Records& records) -> std::optional<PointerState> {
        if (!records.pointer)
            return std::nullopt;
        return PointerState { *records.pointer, records.left_button_down };
    });
}

std::vector<DesktopWindow> HeadlessShell::desktop_windows_impl()
{
    return m_records.with_locked([](const Records& records) { return records.desktop_windows; });
}

void HeadlessShell::set_pointer_state(std::optional<PointerState> state)
{
    m_records.with_locked([&](Records& records) {
        // An unreadable pointer clears the position and the button together, so no held button
        // survives from an earlier state.
        records.pointer = state ? std::optional<PhysPoint>(state->position) : std::nullopt;
        records.left_button_down = state && state->left_button_down;
    });
}

void HeadlessShell::set_desktop_windows(std::vector<DesktopWindow> windows)
{
    m_records.with_locked([&](Records& records) { records.desktop_windows = std::move(windows); });
}

// Changes the flag but neither the input rectangles nor click_through_sets. A test can therefore
// tell that the program set the state again by the counter going up.
void HeadlessShell::reset_click_through(const std::string& label, bool click_through)
{
    (void)update_window(label, [&](WindowRecord& window) { window.click_through = click_through; });
}

std::optional<std::string> HeadlessShell::label_of(NativeWindow window) const
{
    return m_records.with_locked([&](const Records& records) -> std::optional<std::string> {
        for (auto& [label, record] : records.windows) {
            if (record.handle == window)
                return label;
        }
        return std::nullopt;
    });
}

// ---- Desktop integration ----

std::optional<HeadlessShell::TrayRecord> HeadlessShell::tray(const std::string& id) const
{
    return m_records.with_locked([&](const Records& records) -> std::optional<TrayRecord> {
        auto it = records.trays.find(id);
        if (it == records.trays.end())
            return std::nullopt;
        return it->second;
    });
}

std::vector<HeadlessShell::PopupRecord> HeadlessShell::popups() const
{
    return m_records.with_locked([](const Records& records) { return records.popups; });
}

std::vector<std::string> HeadlessShell::shortcuts() const
{
    return m_records.with_locked([](const Records& records) {
        std::vector<std::string> out;
        for (auto& [accelerator, handler] : records.shortcuts)
            out.push_back(accelerator);
        return out;
    });
}

int HeadlessShell::shortcut_unregistrations() const
{
    return m_records.with_locked([](const Records& records) { return records.shortcut_unregistrations; });
}

// Copies the handler out and posts it, so it runs on the main loop without the records held. True
// means the shortcut was grabbed, not that the handler ran: the loop may be closed. A press
// already posted still runs if the shortcuts are released in the meantime.
bool HeadlessShell::press_shortcut(const std::string& accelerator)
{
    auto handler = m_records.with_locked([&](const Records& records) -> std::function<void()> {
        for (auto& [grabbed, on_pressed] : records.shortcuts) {
            if (grabbed == accelerator)
                return on_pressed;
        }
        return nullptr;
    });
    if (!handler)
        return false;
    post(std::move(handler));
    return true;
}

// The id is not looked up in any recorded menu, so a test can also choose an item that was never
// shown.
void HeadlessShell::choose_menu_item(const std::string& item_id)
{
    post([this, item_id] { on_menu_item_chosen(item_id); });
}

void HeadlessShell::send_tray_event(const std::string& tray_id, const TrayEvent& event)
{
    post([this, tray_id, event] { on_tray_icon_event(tray_id, event); });
}

void HeadlessShell::set_foreground_window(std::optional<WindowHandle> window)
{
    m_records.with_locked([&](Records& records) { records.foreground = window; });
}

std::vector<WindowHandle> HeadlessShell::activated_windows() const
{
    return m_records.with_locked([](const Records& records) { return records.activated; });
}

Result<void> HeadlessShell::create_tray_impl(const TrayIconSpec& spec, const Menu& menu)
{
    if (auto failure = take_failure("create_tray"))
        return *failure;
    // The menu given at creation does not count as a set, so menu_sets starts at 0. Creating the
    // same id again replaces the record and its count.
    m_records.with_locked([&](Records& records) { records.trays[spec.id] = TrayRecord { spec, menu, spec.tooltip, 0 }; });
    return {};
}

Result<void> HeadlessShell::set_tray_menu_impl(const std::string& id, const Menu& menu)
{
    if (auto failure = take_failure("set_tray_menu"))
        return *failure;
    m_records.with_locked([&](Records& records) {
        // An id without a record gets an empty one here, so the call still succeeds.
        auto& tray = records.trays[id];
        tray.menu = menu;
        ++tray.menu_sets;
    });
    return {};
}

Result<void> HeadlessShell::set_tray_tooltip_impl(const std::string& id, const std::string& tooltip)
{
    if (auto failure = take_failure("set_tray_tooltip"))
        return *failure;
    // Only the current tooltip changes; the one in spec stays as given at creation.
    m_records.with_locked([&](Records& records) { records.trays[id].tooltip = tooltip; });
    return {};
}

Result<void> HeadlessShell::popup_menu_impl(const std::string& window_label, const Menu& menu)
{
    if (auto failure = take_failure("popup_menu"))
        return *failure;
    m_records.with_locked([&](Records& records) { records.popups.push_back(PopupRecord { window_label, menu }); });
    return {};
}

Result<void> HeadlessShell::register_global_shortcut_impl(const std::string& accelerator, std::function<void()> on_pressed)
{
    if (auto failure = take_failure("register_shortcut"))
        return *failure;
    // Checks and adds under one lock, so two threads cannot both grab the same accelerator. The
    // comparison is on exact text: Ctrl+A and ctrl+a count as different.
    return m_records.with_locked([&](Records& records) -> Result<void> {
        for (auto& [grabbed, handler] : records.shortcuts) {
            if (grabbed == accelerator)
                return Error { fmt::format("{} is already grabbed", accelerator) };
        }
        records.shortcuts.emplace_back(accelerator, std::move(on_pressed));
        return {};
    });
}

Result<void> HeadlessShell::unregister_all_global_shortcuts_impl()
{
    if (auto failure = take_failure("unregister_shortcuts"))
        return *failure;
    m_records.with_locked([](Records& records) {
        records.shortcuts.clear();
        // Counts calls, including those that found nothing to release.
        ++records.shortcut_unregistrations;
    });
    return {};
}

std::optional<WindowHandle> HeadlessShell::foreground_window_impl()
{
    return m_records.with_locked([](const Records& records) { return records.foreground; });
}

Result<void> HeadlessShell::activate_window_impl(WindowHandle window)
{
    if (auto failure = take_failure("activate_window"))
        return *failure;
    m_records.with_locked([&](Records& records) {
        records.activated.push_back(window);
        // The activated window becomes the foreground one, so a later foreground_window agrees
        // with it. A failure requested by the test leaves both records unchanged.
        records.foreground = window;
    });
    return {};
}

std::unique_ptr<HeadlessShell> make_headless_shell()
{
    return std::make_unique<HeadlessShell>();
}

Result<std::unique_ptr<SpriteSurface>> HeadlessShell::create_sprite_surface_impl(const SpriteSurfaceSpec& spec)
{
    // Loaded once into a local, so the check and the use see the same mode even if a test changes
    // it in between.
    auto mode = m_sprite_mode.load();
    if (!mode)
        return Error { "no display to draw on" };
    return std::unique_ptr<SpriteSurface>(std::make_unique<HeadlessSpriteSurface>(spec.rect, *mode));
}

std::unique_ptr<FrameBaker> HeadlessShell::make_frame_baker_impl()
{
    return std::make_unique<HeadlessFrameBaker>();
}

std::unique_ptr<BubblePainter> HeadlessShell::make_bubble_painter_impl()
{
    return std::make_unique<HeadlessBubblePainter>();
}

} // namespace kobalune::platform
