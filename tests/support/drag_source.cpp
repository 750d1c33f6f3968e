// A small window that offers one file for dragging, as a file manager does
// (text/uri-list with a file: URI), for the end-to-end tests of dropping
// files onto the library window.
//
//   drag_source PATH     prints "ready" once its window is shown and
//                        "dragged" once a drop has taken the file
#include <cstdio>
#include <gtk/gtk.h>

static char* uri = nullptr;

static void offer_file(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer)
{
    char* uris[] = { uri, nullptr };
    gtk_selection_data_set_uris(data, uris);
}

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: drag_source PATH\n");
        return 2;
    }
    uri = g_filename_to_uri(argv[1], nullptr, nullptr);
    if (!uri) {
        std::fprintf(stderr, "drag_source: %s is not an absolute path\n", argv[1]);
        return 2;
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "kobalune-drag-source");
    gtk_window_set_default_size(GTK_WINDOW(window), 160, 120);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(box), gtk_label_new("drag me"));
    gtk_container_add(GTK_CONTAINER(window), box);

    static const GtkTargetEntry targets[] = { { const_cast<char*>("text/uri-list"), 0, 0 } };
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, 1, GDK_ACTION_COPY);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(offer_file), nullptr);
    g_signal_connect(box, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) {
        std::printf("dragged\n");
        std::fflush(stdout);
    }), nullptr);
    g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
        std::printf("ready\n");
        std::fflush(stdout);
        return FALSE;
    }), nullptr);

    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
