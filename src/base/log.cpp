/*
 * Stamps messages with local time and sends them to standard error, or hands the bare message to a
 * replaceable sink. One function-local writer holds the sink and its mutex. Logging and swapping
 * the sink both take that mutex, so a swap waits for a line in progress.
 */
#include "base/log.h"

#include "base/text.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <unistd.h>

namespace kobalune {

namespace {

struct LogWriter {
    std::mutex lock;
    // Empty means standard error. It is called with the lock held, so it must not log or replace
    // itself: the mutex is not recursive.
    std::function<void(std::string_view)> sink;
};

// Built on first use, so that logging needs no static constructor.
LogWriter& log_writer()
{
    static LogWriter writer;
    return writer;
}

void write_all_to_stderr(std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t written = ::write(STDERR_FILENO, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        // Nowhere is left to report a failing standard error to.
        if (written <= 0)
            return;
        // A write may take only part of the bytes; the loop sends the rest while the lock held by
        // log_line keeps other lines out.
        bytes.remove_prefix(static_cast<size_t>(written));
    }
}

} // namespace

std::string format_log_line(std::string_view message, int hour, int minute, int second, int millisecond)
{
    return fmt::format("[kobalune {:02}:{:02}:{:02}.{:03}] {}", hour, minute, second, millisecond, message);
}

void log_line(std::string_view message)
{
    auto now = std::chrono::system_clock::now();
    auto since_epoch = std::chrono::floor<std::chrono::milliseconds>(now.time_since_epoch());
    auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
    // Both floors round down, so this stays within 0 to 999: 12.345 s past the epoch splits into
    // 12 and 345.
    auto millisecond = static_cast<int>((since_epoch - seconds).count());
    std::time_t time = static_cast<std::time_t>(seconds.count());
    std::tm local {};
    localtime_r(&time, &local);

    // The whole line goes out in one write, so that concurrent lines never mix.
    std::string line = format_log_line(message, local.tm_hour, local.tm_min, local.tm_sec, millisecond);
    line += '\n';

    LogWriter& writer = log_writer();
    std::lock_guard guard(writer.lock);
    if (writer.sink) {
        writer.sink(message);
        return;
    }
    write_all_to_stderr(line);
}

void set_log_sink_for_testing(std::function<void(std::string_view)> sink)
{
    LogWriter& writer = log_writer();
    std::lock_guard guard(writer.lock);
    writer.sink = std::move(sink);
}

bool is_debug_log_requested()
{
    const char* value = std::getenv("KOBALUNE_DEBUG_LOG");
    return value && is_valid_utf8(value);
}

} // namespace kobalune
