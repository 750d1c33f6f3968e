#pragma once

// Files dragged onto a web view, handed to its page instead of to WebKit
// (which would open a dropped file in place of the page).

#include <functional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace kobalune::platform {

/// One step of a file drag over a watched view, for the page.
enum class FileDragStep {
    Enter,
    Leave,
    Drop,
};

/// The page's payload: {"type":"enter"|"leave"|"drop","paths":[...]}.
std::string file_drag_payload(FileDragStep step, const std::vector<std::string>& paths);

/// The absolute paths of the local files in a text/uri-list (RFC 2483):
/// comment lines and URIs that do not name a local file are skipped.
std::vector<std::string> paths_from_uri_list(std::string_view uri_list);

/// Starts handing file drags over `view` to `on_step`; a second call for the
/// same view does nothing. Drags that carry no file list stay WebKit's.
/// The watch lives as long as the widget.
void watch_file_drops(GtkWidget* view, std::function<void(FileDragStep, std::vector<std::string>)> on_step);

} // namespace kobalune::platform
