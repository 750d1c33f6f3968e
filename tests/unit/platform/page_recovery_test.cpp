// When a window whose web process died gets its page loaded again: until
// its process has ended three times within a minute, and never after that.

#include "platform/page_recovery.h"

#include <gtest/gtest.h>

#include <vector>

namespace kobalune::platform {
namespace {

using Decision = PageRecovery::Decision;

// One end of a web process. The seconds count from the start of the case, not from the end before.
struct End {
    const char* label;
    int at_seconds;
    Decision expected;
};

// The ends are fed in as listed, so their times must not go backwards.
struct RecoveryCase {
    const char* name;
    std::vector<End> ends;
};

class PageRecoveryTest : public testing::TestWithParam<RecoveryCase> { };

TEST_P(PageRecoveryTest, ReloadsUntilThreeEndsFallWithinAMinute)
{
    // One object takes all the ends of a case: each decision depends on the ends counted before
    // it.
    PageRecovery recovery;
    // The times are handed in rather than read from a clock, so a case that spans 500 seconds runs
    // at once.
    SteadyTime start {};
    for (size_t i = 0; i < GetParam().ends.size(); ++i) {
        const End& end = GetParam().ends[i];
        EXPECT_EQ(recovery.on_process_ended(end.label, start + std::chrono::seconds(end.at_seconds)), end.expected)
            << "end " << i + 1 << " (" << end.label << " at " << end.at_seconds << " s)";
    }
}

// The span is less than 60 seconds: with ends at 0 and 10, a third at 59 gives up, while after 0
// and 30 one at exactly 60 still reloads. In OldEndsStopCounting the end at 61 has lost the one at
// 0, leaving 30 and 61; the end at 62 is then the third within 32 seconds.
INSTANTIATE_TEST_SUITE_P(Cases, PageRecoveryTest,
    testing::Values(
        RecoveryCase { "ThirdWithinAMinuteGivesUp",
            { { "library", 0, Decision::Reload }, { "library", 10, Decision::Reload }, { "library", 59, Decision::GiveUp },
                // Once given up, it stays so, however long after.
                { "library", 500, Decision::GivenUp } } },
        RecoveryCase { "OldEndsStopCounting",
            { { "library", 0, Decision::Reload }, { "library", 30, Decision::Reload }, { "library", 61, Decision::Reload },
                { "library", 62, Decision::GiveUp } } },
        RecoveryCase { "AMinuteApartIsOutsideTheSpan",
            { { "library", 0, Decision::Reload }, { "library", 30, Decision::Reload }, { "library", 60, Decision::Reload } } },
        RecoveryCase { "EachWindowCountsItsOwn",
            { { "library", 0, Decision::Reload }, { "stage-0-top", 1, Decision::Reload }, { "library", 2, Decision::Reload },
                { "stage-0-top", 3, Decision::Reload }, { "library", 4, Decision::GiveUp }, { "stage-0-top", 5, Decision::GiveUp },
                { "stage-0-normal", 6, Decision::Reload } } }),
    [](const testing::TestParamInfo<RecoveryCase>& info) { return std::string(info.param.name); });

TEST(PageRecovery, AWindowMadeAgainStartsAfresh)
{
    PageRecovery recovery;
    SteadyTime start {};
    // Two ends stay below the limit, so the label is not given up yet.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(recovery.on_process_ended("library", start + std::chrono::seconds(i)), Decision::Reload);
        EXPECT_FALSE(recovery.given_up("library"));
    }
    EXPECT_EQ(recovery.on_process_ended("library", start + std::chrono::seconds(2)), Decision::GiveUp);
    EXPECT_TRUE(recovery.given_up("library"));
    // A label that never had an end is not given up, whatever happened to the others.
    EXPECT_FALSE(recovery.given_up("stage-0-top"));
    // Forgetting must clear the counted ends as well as the verdict: those at 0, 1 and 2 seconds
    // are still within a minute of the next one at 3.
    recovery.forget("library");
    EXPECT_FALSE(recovery.given_up("library"));
    EXPECT_EQ(recovery.on_process_ended("library", start + std::chrono::seconds(3)), Decision::Reload);
}

} // namespace
} // namespace kobalune::platform
