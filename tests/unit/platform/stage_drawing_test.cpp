// The choice of how stage views draw: composited where a GPU draws or the
// characters are drawn natively, directly where GL runs on the CPU, and what
// the override asks for.

#include "platform/stage_drawing.h"

#include <gtest/gtest.h>

namespace kobalune::platform {
namespace {

struct DrawingCase {
    const char* forced;
    const char* libgl_always_software;
    bool render_node;
    StageDrawing expected;
    bool characters_native = false;
};

class StageDrawingTest : public testing::TestWithParam<DrawingCase> { };

TEST_P(StageDrawingTest, ChoosesByTheMachineUnlessTold)
{
    const auto& c = GetParam();
    EXPECT_EQ(choose_stage_drawing({ c.forced, c.libgl_always_software, c.render_node, c.characters_native }), c.expected)
        << "forced '" << c.forced << "', LIBGL_ALWAYS_SOFTWARE '" << c.libgl_always_software << "', render node " << c.render_node
        << ", characters native " << c.characters_native;
}

INSTANTIATE_TEST_SUITE_P(Cases, StageDrawingTest,
    testing::Values(
        // A GPU: composited.
        DrawingCase { "", "", true, StageDrawing::Composited },
        DrawingCase { "", "0", true, StageDrawing::Composited },
        DrawingCase { "", "false", true, StageDrawing::Composited },
        // Software GL: told so, or no render node at all.
        DrawingCase { "", "1", true, StageDrawing::Direct },
        DrawingCase { "", "true", true, StageDrawing::Direct },
        DrawingCase { "", "", false, StageDrawing::Direct },
        // The override wins either way; an unknown value is no override.
        DrawingCase { "composited", "1", false, StageDrawing::Composited },
        DrawingCase { "direct", "", true, StageDrawing::Direct },
        DrawingCase { "fast", "", true, StageDrawing::Composited },
        DrawingCase { "Composited", "1", false, StageDrawing::Direct },
        // Characters drawn natively leave the page only what comes and goes:
        // composited on software GL too, unless told otherwise.
        DrawingCase { "", "1", false, StageDrawing::Composited, true },
        DrawingCase { "direct", "1", false, StageDrawing::Direct, true }));

} // namespace
} // namespace kobalune::platform
