/*
 * Carries save requests from the threads that change the state to the saver thread, and holds
 * small lookups and JSON renderings of that state. A request is only a store's name: request_save
 * queues it, and saver_loop later gathers the queued names and hands each one to save_store.
 * Parker is a separate wake-up for worker threads that sleep between rounds.
 */
#include "state/core.h"

#include "base/fs.h"
#include "base/log.h"
#include "base/uuid.h"

#include <algorithm>
#include <thread>
#include <unordered_set>

namespace kobalune {

OverlayInstance* find_overlay(CoreState& state, std::string_view id)
{
    for (auto& overlay : state.overlays) {
        if (overlay.id == id)
            return &overlay;
    }
    return nullptr;
}

const OverlayInstance* find_overlay(const CoreState& state, std::string_view id)
{
    for (auto& overlay : state.overlays) {
        if (overlay.id == id)
            return &overlay;
    }
    return nullptr;
}

OrderedJson to_json(const UpdateInfo& info)
{
    OrderedJson out = OrderedJson::object();
    out["available"] = info.available;
    out["version"] = or_null(info.version);
    out["notes"] = or_null(info.notes);
    out["progress"] = or_null(info.progress);
    out["error"] = or_null(info.error);
    return out;
}

OrderedJson to_json(const DisplayInfo& display)
{
    OrderedJson area = OrderedJson::object();
    area["x"] = display.work_area.x;
    area["y"] = display.work_area.y;
    area["width"] = display.work_area.width;
    area["height"] = display.work_area.height;
    OrderedJson out = OrderedJson::object();
    out["id"] = display.id;
    out["name"] = display.name;
    out["primary"] = display.primary;
    out["workArea"] = std::move(area);
    out["scaleFactor"] = display.scale_factor;
    return out;
}

std::map<std::string, bool> default_flags()
{
    return {
        { "ai_generation_enabled", false },
        { "analytics_enabled", true },
        { "creator_profiles_enabled", true },
        { "pet_behaviors_enabled", true },
        { "public_uploads_enabled", true },
        { "scenes_enabled", true },
        { "seasonal_events_enabled", true },
    };
}

void SaveChannel::send(std::string_view name)
{
    std::lock_guard lock(m_mutex);
    m_names.push_back(name);
    m_ready.notify_one();
}

std::string_view SaveChannel::receive()
{
    std::unique_lock lock(m_mutex);
    // The condition is tested before sleeping and after each wake-up, so a name queued earlier is
    // taken at once and a spurious wake-up never reaches front() on an empty queue.
    m_ready.wait(lock, [&] { return !m_names.empty(); });
    auto name = m_names.front();
    m_names.pop_front();
    return name;
}

std::optional<std::string_view> SaveChannel::try_receive()
{
    std::lock_guard lock(m_mutex);
    if (m_names.empty())
        return std::nullopt;
    auto name = m_names.front();
    m_names.pop_front();
    return name;
}

Core::Core(std::filesystem::path data_dir, std::string app_version)
    : m_data_dir(std::move(data_dir))
    , m_app_version(std::move(app_version))
    , m_session_started_at(std::chrono::steady_clock::now())
{
}

void Core::request_save(std::string_view name)
{
    for (auto& store : Stores) {
        if (store.name == name) {
            // Sends the table's own view, since `name` may point into a string that is gone before
            // the saver reads the queue.
            m_save_channel.send(store.name);
            return;
        }
    }
}

void Core::saver_loop(std::chrono::milliseconds settle)
{
    while (true) {
        auto first = m_save_channel.receive();
        // The pause runs from the first request and later ones do not extend it, so a steady
        // stream cannot put off the write. With 400 ms, settings at 0, overlays at 100 and
        // settings at 300 end in one write of each.
        std::this_thread::sleep_for(settle);
        std::vector<std::string_view> names { first };
        while (auto next = m_save_channel.try_receive()) {
            if (std::find(names.begin(), names.end(), *next) == names.end())
                names.push_back(*next);
        }
        for (auto name : names)
            save_store(name);
    }
}

// Core::track lives with the rest of usage analytics, in analytics/track.cpp.

} // namespace kobalune

namespace kobalune {

void Parker::park(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    // A token left by an earlier unpark ends the wait before it starts.
    m_condition.wait_for(lock, timeout, [this] { return m_token; });
    m_token = false;
}

void Parker::unpark()
{
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex, or park could find no token, miss the notification and sleep out
        // its whole timeout.
        m_token = true;
    }
    m_condition.notify_one();
}

} // namespace kobalune
