// Range headers of the local-file scheme, answered against a file's size.

#include "platform/byte_range.h"

#include <gtest/gtest.h>

namespace kobalune::platform {
namespace {

using Kind = ByteRangeAnswer::Kind;

struct RangeCase {
    const char* header; // nullptr: no header at all
    uint64_t size;
    ByteRangeAnswer expected;
};

class ByteRangeTest : public testing::TestWithParam<RangeCase> { };

TEST_P(ByteRangeTest, AnswersTheHeader)
{
    const auto& c = GetParam();
    auto header = c.header ? std::optional<std::string_view>(c.header) : std::nullopt;
    EXPECT_EQ(answer_byte_range(header, c.size), c.expected) << (c.header ? c.header : "(none)") << " of " << c.size;
}

INSTANTIATE_TEST_SUITE_P(Headers, ByteRangeTest,
    testing::Values(
        // What media elements send: an open start, then seeks into the file.
        RangeCase { nullptr, 1000, { Kind::Whole } },
        RangeCase { "bytes=0-", 1000, { Kind::Partial, 0, 999 } },
        RangeCase { "bytes=500-", 1000, { Kind::Partial, 500, 999 } },
        RangeCase { "bytes=100-199", 1000, { Kind::Partial, 100, 199 } },
        RangeCase { "  Bytes=5-9 ", 1000, { Kind::Partial, 5, 9 } },
        // An end past the file is cut to it; a suffix longer than the file is all of it.
        RangeCase { "bytes=900-5000", 1000, { Kind::Partial, 900, 999 } },
        RangeCase { "bytes=-100", 1000, { Kind::Partial, 900, 999 } },
        RangeCase { "bytes=-5000", 1000, { Kind::Partial, 0, 999 } },
        RangeCase { "bytes=999-999", 1000, { Kind::Partial, 999, 999 } },
        // Starting at or past the end cannot be met.
        RangeCase { "bytes=1000-", 1000, { Kind::Unsatisfiable } },
        RangeCase { "bytes=2000-3000", 1000, { Kind::Unsatisfiable } },
        RangeCase { "bytes=-0", 1000, { Kind::Unsatisfiable } },
        RangeCase { "bytes=0-", 0, { Kind::Unsatisfiable } },
        // What this server does not honour gets the whole file.
        RangeCase { "bytes=0-1,5-9", 1000, { Kind::Whole } },
        RangeCase { "items=0-9", 1000, { Kind::Whole } },
        RangeCase { "bytes=9-5", 1000, { Kind::Whole } },
        RangeCase { "bytes=-", 1000, { Kind::Whole } },
        RangeCase { "bytes=a-9", 1000, { Kind::Whole } },
        RangeCase { "bytes=+1-9", 1000, { Kind::Whole } },
        RangeCase { "bytes=5", 1000, { Kind::Whole } },
        RangeCase { "bytes=99999999999999999999999-", 1000, { Kind::Whole } },
        RangeCase { "", 1000, { Kind::Whole } }));

TEST(ContentRange, NamesThePartOrTheRefusal)
{
    EXPECT_EQ(content_range({ Kind::Partial, 100, 199 }, 1000), "bytes 100-199/1000");
    EXPECT_EQ(content_range({ Kind::Unsatisfiable }, 1000), "bytes */1000");
    EXPECT_EQ((ByteRangeAnswer { Kind::Partial, 100, 199 }).length(), 100u);
}

} // namespace
} // namespace kobalune::platform
