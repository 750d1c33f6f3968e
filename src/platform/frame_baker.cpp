/*
 * Decides which media types count as SVG and defines the baker interfaces' virtual destructors.
 */
#include "platform/frame_baker.h"

namespace kobalune::platform {

bool is_svg_media_type(std::string_view media_type)
{
    return media_type.empty() || media_type == SvgMediaType;
}

BakeSession::~BakeSession() = default;
FrameBaker::~FrameBaker() = default;

} // namespace kobalune::platform
