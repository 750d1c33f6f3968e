/*
 * Turns clock times into fixed-width UTC text by splitting them into a calendar day and the time
 * within it.
 */
#include "base/time.h"

#include <fmt/format.h>

namespace kobalune {

std::string format_rfc3339_utc(SystemTime time)
{
    using namespace std::chrono;
    // floor, not duration_cast: times before 1970 must truncate toward the past too.
    auto milliseconds_since_epoch = floor<milliseconds>(time);
    // Also floored, so the time of day is not negative: -1 ms falls on 1969-12-31 and leaves
    // 86,399,999 ms, printed 23:59:59.999.
    auto day = floor<days>(milliseconds_since_epoch);
    year_month_day date { day };
    hh_mm_ss clock { milliseconds_since_epoch - day };
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z",
        static_cast<int>(date.year()), static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        clock.hours().count(), clock.minutes().count(), clock.seconds().count(), clock.subseconds().count());
}

std::string now_rfc3339_utc()
{
    return format_rfc3339_utc(std::chrono::system_clock::now());
}

} // namespace kobalune
