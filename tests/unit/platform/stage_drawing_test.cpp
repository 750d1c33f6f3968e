// The choice of how stage views draw: composited where a GPU draws or the
// characters are drawn natively, directly where GL runs on the CPU, and what
// the override asks for; whether their texts then move in steps; and how the
// machine is read for it.

#include "platform/stage_drawing.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace kobalune::platform {
namespace {

struct DrawingCase {
    const char* forced;
    const char* libgl_always_software;
    bool render_node;
    StageDrawing expected;
    bool characters_native = false;
};

class StageDrawingTest : public ::testing::TestWithParam<DrawingCase> { };

TEST_P(StageDrawingTest, ChoosesByTheMachineUnlessTold)
{
    const auto& c = GetParam();
    EXPECT_EQ(choose_stage_drawing({ c.forced, c.libgl_always_software, c.render_node, c.characters_native }), c.expected)
        << "forced '" << c.forced << "', LIBGL_ALWAYS_SOFTWARE '" << c.libgl_always_software << "', render node " << c.render_node
        << ", characters native " << c.characters_native;
}

INSTANTIATE_TEST_SUITE_P(Cases, StageDrawingTest,
    ::testing::Values(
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

struct MotionCase {
    const char* forced;
    const char* libgl_always_software;
    bool render_node;
    bool characters_native;
    bool stepped;
};

class StageMotionTest : public ::testing::TestWithParam<MotionCase> { };

TEST_P(StageMotionTest, StepsOnlyWhereTheCpuComposes)
{
    const auto& c = GetParam();
    EXPECT_EQ(stage_motion_stepped({ c.forced, c.libgl_always_software, c.render_node, c.characters_native }), c.stepped)
        << "forced '" << c.forced << "', LIBGL_ALWAYS_SOFTWARE '" << c.libgl_always_software << "', render node " << c.render_node
        << ", characters native " << c.characters_native;
}

INSTANTIATE_TEST_SUITE_P(Cases, StageMotionTest,
    ::testing::Values(
        // Composited on software GL: told so, or no render node.
        MotionCase { "", "1", true, true, true },
        MotionCase { "", "", false, true, true },
        MotionCase { "composited", "1", false, false, true },
        // A GPU composes: smooth, whoever draws the characters.
        MotionCase { "", "", true, true, false },
        MotionCase { "", "", true, false, false },
        MotionCase { "composited", "0", true, false, false },
        // Drawn directly there is no compositing to spare.
        MotionCase { "", "1", false, false, false },
        MotionCase { "direct", "1", false, true, false }));

struct DriCase {
    const char* name;
    std::vector<const char*> entries;
    bool render_node;
};

class RenderNodeTest : public ::testing::TestWithParam<DriCase> { };

TEST_P(RenderNodeTest, OnlyARenderNodeCounts)
{
    kobalune::testing::TempDir temp;
    for (const char* entry : GetParam().entries)
        kobalune::testing::write_text(temp.path() / entry, "");
    EXPECT_EQ(has_render_node(temp.path()), GetParam().render_node);
}

INSTANTIATE_TEST_SUITE_P(Cases, RenderNodeTest,
    ::testing::Values(
        DriCase { "Empty", {}, false },
        // A display controller without a render node is no GPU to draw with.
        DriCase { "CardOnly", { "card0", "by-path" }, false },
        DriCase { "RenderNode", { "card0", "renderD128" }, true }),
    [](const ::testing::TestParamInfo<DriCase>& info) { return std::string(info.param.name); });

TEST(RenderNode, AMissingFolderHasNone)
{
    kobalune::testing::TempDir temp;
    EXPECT_FALSE(has_render_node(temp.path() / "dri"));
}

TEST(DrawingInputsHere, ReadsTheEnvironmentAndTheFolder)
{
    kobalune::testing::TempDir temp;
    kobalune::testing::write_text(temp.path() / "renderD128", "");
    kobalune::testing::ScopedEnv forced("KOBALUNE_STAGE_DRAWING", "direct");
    kobalune::testing::ScopedEnv software("LIBGL_ALWAYS_SOFTWARE", "1");
    auto inputs = drawing_inputs_here(temp.path());
    EXPECT_EQ(inputs.forced, "direct");
    EXPECT_EQ(inputs.libgl_always_software, "1");
    EXPECT_TRUE(inputs.render_node);
    EXPECT_TRUE(gl_is_software(inputs));
}

} // namespace
} // namespace kobalune::platform
