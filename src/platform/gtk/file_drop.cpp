/*
 * Turns GTK's drag signals on a widget into Enter, Leave and Drop steps, and parses the dropped
 * URI list into local paths. The four handlers share one DropWatch per widget: motion reports
 * Enter once, leave only schedules its report, and drop cancels that report and asks for the data.
 * The paths are known only when the data arrives, and that handler ends the drag with Drop, or
 * with Leave if no local file was found. Drags that offer no URI list are left to the widget's
 * other handlers.
 */
#include "platform/gtk/file_drop.h"

#include "base/json.h"

#include <gtk/gtk.h>
#include <memory>

namespace kobalune::platform {

std::string file_drag_payload(FileDragStep step, const std::vector<std::string>& paths)
{
    const char* type = "enter";
    switch (step) {
    case FileDragStep::Enter:
        type = "enter";
        break;
    case FileDragStep::Leave:
        type = "leave";
        break;
    case FileDragStep::Drop:
        type = "drop";
        break;
    }
    Json payload = Json::object();
    payload["type"] = type;
    payload["paths"] = paths;
    return to_compact_text(payload);
}

std::vector<std::string> paths_from_uri_list(std::string_view uri_list)
{
    std::vector<std::string> paths;
    size_t start = 0;
    while (start < uri_list.size()) {
        size_t end = uri_list.find('\n', start);
        if (end == std::string_view::npos)
            end = uri_list.size();
        std::string line(uri_list.substr(start, end - start));
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        // Only file: URIs without a remote host name a file here.
        GError* error = nullptr;
        char* hostname = nullptr;
        // On failure this returns null and sets error; the frees below accept null, so every
        // outcome shares one cleanup.
        char* path = g_filename_from_uri(line.c_str(), &hostname, &error);
        bool local = path && (!hostname || g_strcmp0(hostname, "localhost") == 0);
        if (local && g_path_is_absolute(path)) {
            // Paths that are not valid UTF-8 are shown with replacement characters.
            char* text = g_filename_display_name(path);
            paths.emplace_back(text);
            g_free(text);
        }
        g_free(path);
        g_free(hostname);
        g_clear_error(&error);
    }
    return paths;
}

namespace {

/// What one watched view remembers about the drag over it.
struct DropWatch {
    std::function<void(FileDragStep, std::vector<std::string>)> on_step;
    // Set from the first motion until Leave or Drop is reported, so it stays true while a leave is
    // pending.
    bool inside { false };
    // Set from the drop until its data arrives; it tells data requested here from data requested
    // by others.
    bool dropping { false };
    // The idle source that will report the leave, or 0 when none is waiting.
    guint pending_leave { 0 };

    ~DropWatch()
    {
        // The idle callback holds a raw pointer to this watch and must not outlive it.
        if (pending_leave)
            g_source_remove(pending_leave);
    }
};

GdkAtom uri_list_atom()
{
    return gdk_atom_intern_static_string("text/uri-list");
}

bool offers_files(GdkDragContext* context)
{
    for (GList* it = gdk_drag_context_list_targets(context); it; it = it->next) {
        // Atoms are interned, so equal names give equal pointers and no text is compared.
        if (GDK_POINTER_TO_ATOM(it->data) == uri_list_atom())
            return true;
    }
    return false;
}

DropWatch* watch_of(gpointer data)
{
    return static_cast<DropWatch*>(data);
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer data)
{
    if (!offers_files(context))
        return FALSE; // WebKit's own drag handling
    auto* watch = watch_of(data);
    // Motion after a leave means the drag is back over the view: the waiting report is dropped,
    // and since inside is still true, no second Enter is sent.
    if (watch->pending_leave) {
        g_source_remove(watch->pending_leave);
        watch->pending_leave = 0;
    }
    if (!watch->inside) {
        watch->inside = true;
        watch->on_step(FileDragStep::Enter, {});
    }
    // Accepting the drag on each motion is what lets GTK deliver a drop here; returning TRUE then
    // ends the signal's emission.
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data)
{
    auto* watch = watch_of(data);
    if (!watch->inside || !offers_files(context))
        return;
    // GTK leaves the view just before every drop, so the page hears of the
    // leave only when no drop follows in the same turn of the loop.
    g_signal_stop_emission_by_name(widget, "drag-leave");
    if (watch->pending_leave)
        return;
    watch->pending_leave = g_idle_add(
        +[](gpointer data) -> gboolean {
            auto* watch = watch_of(data);
            // The source ends when this callback returns, so its id is cleared first; otherwise a
            // later handler or the destructor would remove a source that is gone.
            watch->pending_leave = 0;
            if (watch->inside && !watch->dropping) {
                watch->inside = false;
                watch->on_step(FileDragStep::Leave, {});
            }
            return G_SOURCE_REMOVE;
        },
        watch);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data)
{
    if (!offers_files(context))
        return FALSE;
    auto* watch = watch_of(data);
    if (watch->pending_leave) {
        g_source_remove(watch->pending_leave);
        watch->pending_leave = 0;
    }
    // Must be set before the data is requested, since on_drag_data_received ignores data while it
    // is false.
    watch->dropping = true;
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
    return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint time, gpointer data)
{
    auto* watch = watch_of(data);
    if (!watch->dropping)
        return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    // Both flags are cleared before on_step runs, so the next drag starts again with Enter.
    watch->dropping = false;
    watch->inside = false;
    std::vector<std::string> paths;
    // The length is negative when the source could not supply the data; paths then stays empty and
    // the step becomes Leave.
    if (selection && gtk_selection_data_get_length(selection) > 0) {
        auto* bytes = reinterpret_cast<const char*>(gtk_selection_data_get_data(selection));
        paths = paths_from_uri_list(std::string_view(bytes, static_cast<size_t>(gtk_selection_data_get_length(selection))));
    }
    // Success is reported only if a local file was found; FALSE tells the source not to delete its
    // originals.
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
    // A list of web links (a link dragged from a browser) holds no file.
    auto step = paths.empty() ? FileDragStep::Leave : FileDragStep::Drop;
    watch->on_step(step, std::move(paths));
}

} // namespace

void watch_file_drops(GtkWidget* view, std::function<void(FileDragStep, std::vector<std::string>)> on_step)
{
    static constexpr char Key[] = "kobalune-file-drop";
    // Setting the key again would delete the first watch while its connected handlers still point
    // to it.
    if (g_object_get_data(G_OBJECT(view), Key))
        return;
    auto* watch = new DropWatch { std::move(on_step) };
    // The widget owns the watch; the handlers run before WebKit's own, which
    // they stop for drags of files.
    g_object_set_data_full(G_OBJECT(view), Key, watch, [](gpointer data) { delete watch_of(data); });
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), watch);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), watch);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), watch);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), watch);
}

} // namespace kobalune::platform
