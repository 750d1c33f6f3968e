/*
 * Holds the out-of-line definition of the painter interface's virtual destructor.
 */
#include "platform/bubble_painter.h"

namespace kobalune::platform {

BubblePainter::~BubblePainter() = default;

} // namespace kobalune::platform
