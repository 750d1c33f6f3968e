/*
 * Tables of inputs and expected results check the number, UUID, time, log and text helpers, and
 * loops over the rows mostly use a trace or message to name the failing one. The log tests change
 * state shared by the whole process: one installs a sink, another points standard error at a
 * temporary file. Each puts that state back before its first check of the results, because a
 * failed ASSERT leaves the test at once and would skip the clean-up.
 */
#include "base/text.h"
#include "base/log.h"
#include "base/numbers.h"
#include "base/time.h"
#include "base/uuid.h"

#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <mutex>
#include <set>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kobalune {
namespace {

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// Whether the text has the pattern's shape, where 'D' stands for any digit.
bool has_shape(std::string_view text, std::string_view pattern)
{
    // Equal lengths are settled first, so the loop can use one index for both texts.
    if (text.size() != pattern.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        // A 'D' in the pattern is a wildcard for one digit, so "DD:DD" accepts "09:05" but not
        // "0x:05". The pattern therefore cannot ask for a literal letter D.
        bool matches = pattern[i] == 'D' ? (text[i] >= '0' && text[i] <= '9') : text[i] == pattern[i];
        if (!matches)
            return false;
    }
    return true;
}

TEST(Numbers, RoundHalfAway)
{
    struct Case {
        double value;
        double rounded;
    };
    // The ties separate this rule from rounding half to even, which would turn 2.5 into 2 and 0.5
    // into 0. 4503599627370497 is 2^52 + 1: adding 0.5 to it is not representable and would end at
    // ...498, so the value has to come back unchanged.
    const Case cases[] = {
        { 2.5, 3 },
        { -2.5, -3 },
        { 0.5, 1 },
        { -0.5, -1 },
        { 1.4, 1 },
        { -1.6, -2 },
        // The largest double below one half, where floor(x + 0.5) would give 1.
        { 0.49999999999999994, 0 },
        { 4503599627370497.0, 4503599627370497.0 },
        { infinity, infinity },
        { -infinity, -infinity },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(round_half_away(c.value), c.rounded);
    }
    // NaN compares unequal even to itself, so it cannot be a row checked with EXPECT_EQ.
    EXPECT_TRUE(std::isnan(round_half_away(nan_value)));
}

TEST(Numbers, SaturatingSigned)
{
    constexpr int32_t i32_max = std::numeric_limits<int32_t>::max();
    constexpr int32_t i32_min = std::numeric_limits<int32_t>::min();
    constexpr int64_t i64_max = std::numeric_limits<int64_t>::max();
    constexpr int64_t i64_min = std::numeric_limits<int64_t>::min();
    struct Case {
        double value;
        int32_t as_i32;
        int64_t as_i64;
    };
    // In-range values are cut toward zero, and NaN becomes 0. A plain cast of an out-of-range
    // double is undefined in C++, so the rows sit on both sides of each limit: 2147483647.9 still
    // truncates to the 32-bit maximum, while 2147483648.0 has to be clamped to it and passes
    // through unchanged in the 64-bit column.
    const Case cases[] = {
        { nan_value, 0, 0 },
        { 3.9, 3, 3 },
        { -3.9, -3, -3 },
        { -0.7, 0, 0 },
        { 2147483647.9, i32_max, 2147483647 },
        { 2147483648.0, i32_max, 2147483648 },
        { -2147483648.9, i32_min, -2147483648 },
        { -2147483649.0, i32_min, -2147483649 },
        // The largest double below 2^63 converts exactly; 2^63 itself is beyond.
        { 9223372036854774784.0, i32_max, 9223372036854774784 },
        { 9223372036854775808.0, i32_max, i64_max },
        { -9223372036854775808.0, i32_min, i64_min },
        { -1e300, i32_min, i64_min },
        { 1e300, i32_max, i64_max },
        { infinity, i32_max, i64_max },
        { -infinity, i32_min, i64_min },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(saturating_i32(c.value), c.as_i32);
        EXPECT_EQ(saturating_i64(c.value), c.as_i64);
    }
}

TEST(Numbers, SaturatingUnsigned)
{
    constexpr uint32_t u32_max = std::numeric_limits<uint32_t>::max();
    constexpr uint64_t u64_max = std::numeric_limits<uint64_t>::max();
    struct Case {
        double value;
        uint32_t as_u32;
        uint64_t as_u64;
    };
    // Negative input ends at 0, be it -0.5 by truncation or -1 by clamping. 18446744073709549568
    // is 2^64 - 2048, the largest double below 2^64, and must convert exactly; the next double is
    // 2^64 and saturates.
    const Case cases[] = {
        { nan_value, 0, 0 },
        { 7.99, 7, 7 },
        { -0.5, 0, 0 },
        { -1, 0, 0 },
        { -infinity, 0, 0 },
        { 4294967295.5, u32_max, 4294967295 },
        { 4294967296.0, u32_max, 4294967296 },
        { 18446744073709549568.0, u32_max, 18446744073709549568u },
        { 18446744073709551616.0, u32_max, u64_max },
        { infinity, u32_max, u64_max },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(saturating_u32(c.value), c.as_u32);
        EXPECT_EQ(saturating_u64(c.value), c.as_u64);
    }
}

TEST(Numbers, RoundThenSaturate)
{
    struct Case {
        double value;
        int32_t as_i32;
        uint32_t as_u32;
    };
    // The order of the two steps shows at the limits. 2147483647.5 first rounds to 2147483648,
    // which is clamped for the signed type but fits the unsigned one. 4294967295.4 rounds down
    // into range, 4294967295.5 rounds up to 2^32 and is clamped to the same result.
    const Case cases[] = {
        { 2.5, 3, 3 },
        { -2.5, -3, 0 },
        { -0.4, 0, 0 },
        { 2147483647.5, 2147483647, 2147483648u },
        { -2147483648.5, -2147483647 - 1, 0 },
        { 4294967295.4, 2147483647, 4294967295u },
        { 4294967295.5, 2147483647, 4294967295u },
        { nan_value, 0, 0 },
        { infinity, 2147483647, 4294967295u },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(round_to_i32(c.value), c.as_i32);
        EXPECT_EQ(round_to_u32(c.value), c.as_u32);
    }
}

TEST(Uuid, NewIsRandomVersion4LowerCase)
{
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        std::string id = new_uuid_v4();
        SCOPED_TRACE(id);
        // ASSERT rather than EXPECT, because the indexes 14 and 19 below need the full length.
        ASSERT_EQ(id.size(), 36u);
        EXPECT_TRUE(is_uuid_text(id));
        // In the 8-4-4-4-12 layout, index 14 is the version digit and index 19 the variant digit.
        // The variant's top bits are 10, which leaves 8, 9, a and b.
        EXPECT_EQ(id[14], '4');
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
        EXPECT_EQ(id.find_first_of("ABCDEF"), std::string::npos);
        seen.insert(id);
    }
    // The set drops duplicates, so a repeated id would make it smaller than the number of rounds.
    EXPECT_EQ(seen.size(), 200u);
}

TEST(Uuid, RecognisesText)
{
    struct Case {
        std::string text;
        bool is_uuid;
    };
    // Several rejected rows keep the length of 36, so they fail on content: the one without its
    // first hyphen has an extra digit at the end, and the braces replace digits.
    const Case cases[] = {
        { "123e4567-e89b-12d3-a456-426614174000", true },
        { "123E4567-E89B-12D3-A456-426614174000", true },
        { "00000000-0000-0000-0000-000000000000", true },
        { "123e4567-e89b-12d3-a456-42661417400", false },
        { "123e4567-e89b-12d3-a456-4266141740000", false },
        { "123e4567e89b-12d3-a456-4266141740000", false },
        { "123e4567-e89b-12d3-a456_426614174000", false },
        { "123e4567-e89b-12d3-a456-42661417400g", false },
        { "{23e4567-e89b-12d3-a456-42661417400}", false },
        { "", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(is_uuid_text(c.text), c.is_uuid);
    }
}

TEST(Time, FormatsRfc3339Utc)
{
    using namespace std::chrono;
    struct Case {
        SystemTime time;
        std::string text;
    };
    // Microseconds are cut, not rounded: 123999us prints as .123. One microsecond before the epoch
    // must therefore fall back to .999 of the previous second; cutting toward zero would print
    // 1970.
    const Case cases[] = {
        { sys_days { 2026y / 12 / 15 } + 19h + 22min + 18s + 123999us, "2026-12-15T19:22:18.123Z" },
        { SystemTime {}, "1970-01-01T00:00:00.000Z" },
        { sys_days { 2024y / 2 / 29 } + 23h + 59min + 59s + 999ms, "2024-02-29T23:59:59.999Z" },
        // Before 1970 the fraction still truncates toward the past.
        { SystemTime {} - 1us, "1969-12-31T23:59:59.999Z" },
        { sys_days { 2000y / 1 / 1 } + 7ms, "2000-01-01T00:00:00.007Z" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(format_rfc3339_utc(c.time), c.text);

    // The clock's value is unknown here, so the shape alone is compared.
    std::string now = now_rfc3339_utc();
    EXPECT_TRUE(has_shape(now, "DDDD-DD-DDTDD:DD:DD.DDDZ")) << now;
}

TEST(Log, FormatsTheLine)
{
    // Hours, minutes and seconds are padded to two digits and milliseconds to three. An empty
    // message still leaves the space after the bracket.
    EXPECT_EQ(format_log_line("started", 9, 5, 3, 7), "[kobalune 09:05:03.007] started");
    EXPECT_EQ(format_log_line("", 23, 59, 59, 999), "[kobalune 23:59:59.999] ");
}

TEST(Log, SinkReceivesTheMessageOnly)
{
    std::vector<std::string> lines;
    set_log_sink_for_testing([&](std::string_view message) { lines.emplace_back(message); });
    log("could not parse {}: {}", "/data/account.json", "syntax error");
    log_line("plain");
    // The sink refers to the local vector, so it is removed before an ASSERT can end the test.
    set_log_sink_for_testing({});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "could not parse /data/account.json: syntax error");
    EXPECT_EQ(lines[1], "plain");
}

TEST(Log, ConcurrentLinesStayWhole)
{
    // Standard error goes to a file for the duration, so that the real writer is checked.
    char path[] = "/tmp/kobalune-log-XXXXXX";
    // mkstemp fills in the Xs, so path must be a writable array; it holds the real name
    // afterwards.
    int file = mkstemp(path);
    ASSERT_GE(file, 0);
    // Flushed before the switch, or text still buffered would land in the file and be counted as
    // log lines.
    fflush(stderr);
    int saved_stderr = dup(STDERR_FILENO);
    ASSERT_GE(saved_stderr, 0);
    ASSERT_GE(dup2(file, STDERR_FILENO), 0);

    constexpr int thread_count = 8;
    constexpr int lines_per_thread = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
        threads.emplace_back([t] {
            // Each thread pads with its own letter, thread 2 with 'c', so a line mixed from two
            // threads fails the padding check.
            std::string padding(300, static_cast<char>('a' + t));
            for (int i = 0; i < lines_per_thread; ++i)
                log("thread {} line {} {}", t, i, padding);
        });
    }
    // The threads must finish before standard error is put back, or their last lines would miss
    // the file.
    for (auto& thread : threads)
        thread.join();

    dup2(saved_stderr, STDERR_FILENO);
    close(saved_stderr);
    close(file);

    // Each line: the prefix, then "thread T line N " and thread T's own padding.
    constexpr std::string_view prefix_shape = "[kobalune DD:DD:DD.DDD] ";
    std::ifstream in(path);
    // The open stream can still read the file after its name is gone, so nothing stays in /tmp if
    // an ASSERT fails below.
    unlink(path);
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        SCOPED_TRACE(line.substr(0, 80));
        // Guarantees that body[7] and the cut at 8 are within the text.
        ASSERT_GT(line.size(), prefix_shape.size() + 16);
        EXPECT_TRUE(has_shape(line.substr(0, prefix_shape.size()), prefix_shape));
        std::string_view body = std::string_view(line).substr(prefix_shape.size());
        ASSERT_TRUE(body.starts_with("thread "));
        // Reads a single digit, which holds while thread_count is at most 10.
        char letter = static_cast<char>('a' + (body[7] - '0'));
        std::string padding(300, letter);
        ASSERT_TRUE(body.ends_with(" " + padding));
        std::string_view middle = body.substr(8, body.size() - 8 - padding.size() - 1);
        ASSERT_TRUE(middle.starts_with(" line "));
        // The size check matters because searching an empty rest also gives npos, so a missing
        // number would pass.
        EXPECT_TRUE(middle.size() > 6 && middle.substr(6).find_first_not_of("0123456789") == std::string_view::npos);
        ++count;
    }
    EXPECT_EQ(count, thread_count * lines_per_thread);
}

} // namespace
} // namespace kobalune

namespace kobalune {
namespace {

TEST(Text, Utf8ValidityAndCharacterCuts)
{
    struct Case {
        const char* bytes;
        bool valid;
    };
    const Case cases[] = {
        { "sleepy-cat", true },
        { "Işıltılı Çam Ağacı", true },
        { "\xF0\x9F\x90\xBE", true },       // U+1F43E
        { "\xC0\xAF", false },               // overlong "/"
        { "\xED\xA0\x80", false },           // a surrogate
        { "\xF4\x90\x80\x80", false },       // beyond U+10FFFF
        { "caf\xE9", false },                // Latin-1, not UTF-8
        { "\xE2\x82", false },               // cut short
    };
    for (auto& c : cases)
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;

    // The count is in characters, not bytes: each of these letters takes two bytes, so the result
    // has four.
    EXPECT_EQ(first_chars("ğğğ", 2), "ğğ");
    // The three leading bytes are U+3000, the ideographic space, which is trimmed like ASCII white
    // space.
    EXPECT_EQ(trim_white_space("\xE3\x80\x80 view \t"), "view");
    // A stray byte stands for U+FFFD, so it is never taken for white space.
    EXPECT_EQ(trim_white_space("\x85x\x85"), "\x85x\x85");
}

} // namespace
} // namespace kobalune
