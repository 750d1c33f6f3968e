/*
 * Asks GIO to open a URI and returns its error text as the failure, copied out before the GError
 * is freed.
 */
#include "platform/gtk/open_uri.h"

#include <gio/gio.h>

namespace kobalune::platform {

Result<void> gio_launch_default_for_uri(const std::string& uri)
{
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
        return {};
    std::string reason = error && error->message ? error->message : "no handler";
    if (error)
        g_error_free(error);
    return Error { std::move(reason) };
}

} // namespace kobalune::platform
