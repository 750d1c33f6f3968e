/*
 * Runs the backend's URI opener on the main loop, reporting a closed loop as an error.
 */
#include "platform/platform.h"

namespace kobalune::platform {

Result<void> Shell::open_uri(const std::string& uri)
{
    auto opened = call([this, &uri] { return open_uri_impl(uri); });
    if (!opened)
        return Error { "the program is shutting down" };
    return std::move(*opened);
}

} // namespace kobalune::platform
