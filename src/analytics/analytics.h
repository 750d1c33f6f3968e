#pragma once

// Usage analytics: events are recorded by Core::track (track.cpp) into a
// queue that survives restarts, and uploaded here in batches of at most 100,
// with a back-off after every failed delivery. The server's feature flags are
// in flags.h.
//
// The network functions block their thread for the whole exchange; callers
// run them on the task pool.

#include "state/core.h"

#include <chrono>
#include <cstddef>
#include <string_view>

namespace kobalune {

/// The most events one upload sends.
inline constexpr size_t UploadBatchSize = 100;
/// The most events the queue holds; older ones make way for new ones.
inline constexpr size_t QueueCapacity = 1000;
/// The first and the longest wait after a failed delivery.
inline constexpr std::chrono::seconds InitialBackoff { 30 };
inline constexpr std::chrono::seconds MaxBackoff { 600 };

/// Sends the oldest queued events (at most one batch) to the product server,
/// unless the queue is empty, an earlier failure's retry time has not come, or
/// another upload is under way. With analytics off it empties the queue
/// instead. Never fails toward its caller and logs nothing.
void flush_analytics(Core& core);

/// The last upload at exit: ignores the retry time and gives up after 1.5 s,
/// leaving what was not delivered in the queue.
void flush_analytics_on_exit(Core& core);

/// Whether an upload's reply means the batch is finished with: taken (2xx),
/// or refused for good (4xx other than 408 and 429). Everything else is tried
/// again later.
bool is_final_upload_status(long status);

/// Whether the account's token may go to this server: only over https, or
/// over http to this machine (a development server), never in clear text
/// across a network.
bool may_send_token(std::string_view api_base_url);

/// Refreshes the flags, waits `pause`, then uploads once. Runs once per start
/// on the task pool; stops early when the program is quitting.
void startup_network_task(Core& core, std::chrono::milliseconds pause = std::chrono::seconds(5));

} // namespace kobalune
