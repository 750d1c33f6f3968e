/*
 * Decides how the stage is drawn from a few inputs: a forced choice wins, then native characters,
 * then whether GL runs on the CPU. The stepped motion answer is derived from that same choice, so
 * the two cannot disagree.
 */
#include "platform/stage_drawing.h"

#include <cstdlib>
#include <system_error>

namespace kobalune::platform {

bool gl_is_software(const StageDrawingInputs& inputs)
{
    auto forced = inputs.libgl_always_software;
    if (!forced.empty() && forced != "0" && forced != "false")
        return true;
    return !inputs.render_node;
}

bool has_render_node(const std::filesystem::path& dri)
{
    std::error_code error;
    // The error code overloads keep a missing or unreadable folder from throwing: the loop ends
    // and the answer is no render node.
    for (std::filesystem::directory_iterator it(dri, error), end; !error && it != end; it.increment(error)) {
        if (it->path().filename().string().starts_with("renderD"))
            return true;
    }
    return false;
}

StageDrawingInputs drawing_inputs_here(const std::filesystem::path& dri)
{
    auto env = [](const char* name) -> std::string_view {
        const char* value = std::getenv(name);
        return value ? value : "";
    };
    // characters_native stays false here, as the environment cannot tell it; a caller that knows
    // better sets it before choosing.
    return { env("KOBALUNE_STAGE_DRAWING"), env("LIBGL_ALWAYS_SOFTWARE"), has_render_node(dri) };
}

StageDrawing choose_stage_drawing(const StageDrawingInputs& inputs)
{
    if (inputs.forced == "composited")
        return StageDrawing::Composited;
    if (inputs.forced == "direct")
        return StageDrawing::Direct;
    if (inputs.characters_native)
        return StageDrawing::Composited;
    return gl_is_software(inputs) ? StageDrawing::Direct : StageDrawing::Composited;
}

bool stage_motion_stepped(const StageDrawingInputs& inputs)
{
    return choose_stage_drawing(inputs) == StageDrawing::Composited && gl_is_software(inputs);
}

std::string_view to_string(StageDrawing drawing)
{
    return drawing == StageDrawing::Composited ? "composited" : "direct";
}

} // namespace kobalune::platform
