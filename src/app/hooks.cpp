/*
 * Fills hooks of App with captureless lambdas that forward to stage syncing, tray refreshing and
 * the tips, using the App passed at each call.
 */
#include "app/hooks.h"

#include "menus/tray.h"
#include "stage/stage_windows.h"
#include "stage/tips.h"

#include <utility>

namespace kobalune {

void install_app_hooks(App& app)
{
    app.hooks.on_sync_stage_windows = [](App& app) { sync_stage_windows(app); };
    app.hooks.on_refresh_tray = [](App& app) { refresh_tray(app); };
    app.hooks.on_first_overlay = [](App& app, std::string overlay_id, bool turkish) { start_tips(app, std::move(overlay_id), turkish); };
}

} // namespace kobalune
