#include "platform/frame_baker.h"

namespace kobalune::platform {

BakeSession::~BakeSession() = default;
FrameBaker::~FrameBaker() = default;

} // namespace kobalune::platform
