#include "platform/stage_drawing.h"

namespace kobalune::platform {

bool gl_is_software(const StageDrawingInputs& inputs)
{
    auto forced = inputs.libgl_always_software;
    if (!forced.empty() && forced != "0" && forced != "false")
        return true;
    return !inputs.render_node;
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

std::string_view to_string(StageDrawing drawing)
{
    return drawing == StageDrawing::Composited ? "composited" : "direct";
}

} // namespace kobalune::platform
