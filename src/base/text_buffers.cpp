/*
 * Holds a small shared store of large string buffers between uses. Giving a text back puts its
 * buffer at the end of the list, taking one removes the best fit, and the byte count tracks the
 * total capacity held. Access goes through kept() and its mutex, and the time of last use tells
 * when the store has gone quiet.
 */
#include "base/text_buffers.h"

#include <mutex>
#include <utility>
#include <vector>

namespace kobalune {

namespace {

struct Kept {
    std::mutex mutex;
    std::vector<std::string> buffers; ///< oldest first
    size_t bytes { 0 };
    /// When a buffer was last taken or given back.
    std::chrono::steady_clock::time_point last_used;
};

Kept& kept()
{
    // Never destroyed: buffers may be given back by threads that outlive main.
    static Kept* instance = new Kept;
    return *instance;
}

} // namespace

std::string take_text_buffer(size_t size)
{
    std::string out;
    if (size >= MinKeptTextBuffer) {
        Kept& k = kept();
        std::lock_guard lock(k.mutex);
        k.last_used = std::chrono::steady_clock::now();
        auto best = k.buffers.end();
        for (auto it = k.buffers.begin(); it != k.buffers.end(); ++it) {
            // The smallest buffer that fits wins, so a 100 KB request does not use up a 10 MB
            // buffer when a 128 KB one is there.
            if (it->capacity() >= size && (best == k.buffers.end() || it->capacity() < best->capacity()))
                best = it;
        }
        if (best != k.buffers.end()) {
            out = std::move(*best);
            k.buffers.erase(best);
            k.bytes -= out.capacity();
            out.clear();
            return out;
        }
    }
    // Reached with the lock released. A request of 1,048,576 bytes reserves 65,536 more, 1,114,112
    // in all.
    out.reserve(size >= MinKeptTextBuffer ? size + size / 16 : size);
    return out;
}

void give_back_text_buffer(std::string text)
{
    size_t capacity = text.capacity();
    if (capacity < MinKeptTextBuffer || capacity > MaxKeptTextBytes)
        return;
    // What makes room is freed after the lock is released.
    std::vector<std::string> dropped;
    Kept& k = kept();
    std::lock_guard lock(k.mutex);
    k.last_used = std::chrono::steady_clock::now();
    // Evicts from the front, the oldest, until both limits hold with the new buffer added. One of
    // exactly MaxKeptTextBytes pushes out all the others.
    while (!k.buffers.empty() && (k.buffers.size() == MaxKeptTextBuffers || k.bytes + capacity > MaxKeptTextBytes)) {
        k.bytes -= k.buffers.front().capacity();
        dropped.push_back(std::move(k.buffers.front()));
        k.buffers.erase(k.buffers.begin());
    }
    k.bytes += capacity;
    k.buffers.push_back(std::move(text));
}

size_t kept_text_bytes()
{
    Kept& k = kept();
    std::lock_guard lock(k.mutex);
    return k.bytes;
}

void drop_kept_text_buffers()
{
    std::vector<std::string> dropped;
    Kept& k = kept();
    std::lock_guard lock(k.mutex);
    dropped.swap(k.buffers);
    k.bytes = 0;
}

size_t drop_idle_text_buffers(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::duration idle_for)
{
    // Freed after the lock is released, as in give_back_text_buffer.
    std::vector<std::string> dropped;
    Kept& k = kept();
    std::lock_guard lock(k.mutex);
    // With a positive idle_for, a now earlier than last_used gives a negative span, which counts
    // as recent use.
    if (k.buffers.empty() || now - k.last_used < idle_for)
        return 0;
    size_t bytes = k.bytes;
    dropped.swap(k.buffers);
    k.bytes = 0;
    return bytes;
}

} // namespace kobalune
