#pragma once

// Large text buffers kept for reuse. A payload of megabytes written into
// fresh memory pays a page fault for every 4 KB page it touches, and on a
// virtual machine that is most of its cost: far more than the copy itself.
// The allocator hands freed buffers that large back to the system, so every
// payload would land on fresh pages. Whoever lets go of a large text gives
// it back here instead, and the next payload is written where the last one
// was.

#include <chrono>
#include <cstddef>
#include <string>

namespace kobalune {

/// Buffers smaller than this are left to the allocator, which keeps them.
inline constexpr size_t MinKeptTextBuffer = 64 * 1024;
/// At most this many bytes of buffers wait for reuse, and at most
/// MaxKeptTextBuffers buffers; the oldest go first.
inline constexpr size_t MaxKeptTextBytes = 64 * 1024 * 1024;
inline constexpr size_t MaxKeptTextBuffers = 8;

/// An empty text that can hold `size` bytes without growing: a kept buffer
/// when one fits (the smallest that does), else a new one, a little larger
/// than asked when it is large, so that a payload that grows a little from
/// one change to the next still fits the last one's buffer.
std::string take_text_buffer(size_t size);

/// Keeps the text's buffer for a later take_text_buffer when it is large;
/// otherwise the text is simply freed. Safe from any thread.
void give_back_text_buffer(std::string text);

/// The bytes of buffers waiting for reuse.
size_t kept_text_bytes();

/// Frees every kept buffer.
void drop_kept_text_buffers();

/// Kept buffers serve a burst of payloads (a slider dragged, a character
/// edited). Once no buffer has been taken or given back for this long, the
/// burst is over and they are only memory held.
inline constexpr std::chrono::seconds KeptTextBuffersIdleFor { 30 };

/// Frees every kept buffer when none has been taken or given back for
/// `idle_for` before `now`; returns the bytes freed. Cheap when nothing is
/// kept, so a periodic loop may call it every second.
size_t drop_idle_text_buffers(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::duration idle_for = KeptTextBuffersIdleFor);

} // namespace kobalune
