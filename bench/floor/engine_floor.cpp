// The engine alone: one transparent popup over the whole screen holding one
// WebKit view that draws directly, as a stage view does on a machine without
// a GPU, showing the page it is given. Nothing of the program runs, so what
// this costs is the floor under what a stage costs for the same pictures.
//
//   kobalune_engine_floor URL
//   kobalune_engine_floor --page-cost
//
// bench/desktop_bench.sh floor runs it with bench/floor/floor.html. The
// second form prints what a page of shared memory costs this machine: the
// engine hands every drawn update from the web process to the UI process in
// a new shared-memory picture, so each update pays for fresh pages on one
// side and for mapping them on the other.

#include <chrono>
#include <cstdio>
#include <gtk/gtk.h>
#include <sys/mman.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

namespace {

int print_page_cost()
{
    constexpr size_t size = 4u << 20;
    constexpr size_t page = 4096;
    constexpr int rounds = 100;
    using Clock = std::chrono::steady_clock;
    Clock::duration writing {}, reading {};
    for (int i = 0; i < rounds; ++i) {
        int fd = memfd_create("kobalune-page-cost", MFD_CLOEXEC);
        if (fd < 0 || ftruncate(fd, size) != 0) {
            std::perror("memfd");
            return 1;
        }
        auto* writer = static_cast<volatile char*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
        auto* reader = static_cast<volatile char*>(mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0));
        if (writer == MAP_FAILED || reader == MAP_FAILED) {
            std::perror("mmap");
            return 1;
        }
        auto start = Clock::now();
        for (size_t at = 0; at < size; at += page)
            writer[at] = 1;
        auto written = Clock::now();
        for (size_t at = 0; at < size; at += page)
            (void)reader[at];
        reading += Clock::now() - written;
        writing += written - start;
        munmap(const_cast<char*>(writer), size);
        munmap(const_cast<char*>(reader), size);
        close(fd);
    }
    double pages = static_cast<double>(rounds) * size / page;
    auto per_page = [&](Clock::duration total) { return std::chrono::duration<double, std::micro>(total).count() / pages; };
    std::printf("a fresh page of shared memory, first written: %.2f us; the same page read through a second mapping: %.2f us\n",
        per_page(writing), per_page(reading));
    return 0;
}

// The stage window's own draw handler clears to transparent first; this one
// does the same, so the two windows hand X the same kind of frame.
gboolean clear_to_transparent(GtkWidget*, cairo_t* cr, gpointer)
{
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    return FALSE;
}

}

int main(int argc, char** argv)
{
    if (argc == 2 && g_str_equal(argv[1], "--page-cost"))
        return print_page_cost();
    gtk_init(&argc, &argv);
    if (argc != 2) {
        g_printerr("usage: %s URL\n", argv[0]);
        return 2;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_POPUP);
    GdkScreen* screen = gtk_widget_get_screen(window);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen))
        gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
    g_signal_connect(window, "draw", G_CALLBACK(clear_to_transparent), nullptr);
    GdkRectangle area {};
    gdk_monitor_get_workarea(gdk_display_get_primary_monitor(gdk_display_get_default()), &area);
    gtk_window_move(GTK_WINDOW(window), area.x, area.y);
    gtk_window_set_default_size(GTK_WINDOW(window), area.width, area.height);

    GtkWidget* view = webkit_web_view_new();
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // The page reads the seed's pictures beside it.
    webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
    GdkRGBA transparent { 0, 0, 0, 0 };
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &transparent);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
