// A stand-in for a desktop panel's notification area, for the end-to-end
// tests: it is the StatusNotifier watcher and host on the session bus, and it
// reads and clicks the items' menus through their dbusmenu objects, as a
// panel does when the user opens the menu and chooses an entry.
//
//   fake_tray_host watch          be the watcher until killed ("ready" once owned)
//   fake_tray_host menu           print the first item's menu: label TAB check TAB enabled
//   fake_tray_host click LABEL    choose the entry with this label
//   fake_tray_host tooltip        print the first item's title
//   fake_tray_host icon           print the first item's icon name, TAB, its icon theme path

#include <gio/gio.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One long-lived process runs watch() and keeps the registered items in memory, while the other
// commands are short-lived processes that go through client(). A client reads the list from the
// watcher over the session bus, then talks to the first item directly, so a watcher must be
// running and an item registered beforehand. The watcher side answers from GDBus callbacks on its
// main loop; the client side makes blocking calls one after another. The menu arrives as a nested
// variant, which collect() flattens into rows to print or to match by label.
constexpr const char* WatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* WatcherPath = "/StatusNotifierWatcher";

// GDBus checks incoming calls against this description, so on_method and on_property see only
// members declared here, with arguments of the declared types. A member added here needs its own
// branch there.
const char* WatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// Kept in registration order, which matters because client() works on entry 0. Both callbacks that
// use it run on the main loop's thread, so it needs no lock.
std::vector<std::string> g_items;

void on_method(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*, const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer)
{
    if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
        const gchar* service = nullptr;
        g_variant_get(parameters, "(&s)", &service);
        // An item may register with an object path or a bus name, and both become name plus path.
        // From sender ":1.42", "/org/app/Item" gives ":1.42/org/app/Item"; "org.app.Item" gives
        // "org.app.Item/StatusNotifierItem".
        std::string item = service[0] == '/' ? std::string(sender) + service : std::string(service) + "/StatusNotifierItem";
        g_items.push_back(item);
        g_dbus_connection_emit_signal(connection, nullptr, WatcherPath, WatcherName, "StatusNotifierItemRegistered", g_variant_new("(s)", item.c_str()), nullptr);
        std::printf("registered %s\n", item.c_str());
        // Piped output is fully buffered, so without the flush a test would not see the line while
        // the watcher keeps running.
        std::fflush(stdout);
    }
    // Both declared methods have no out arguments, so this empty reply answers either one;
    // registering a host does nothing more.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**, gpointer)
{
    if (std::strcmp(property, "RegisteredStatusNotifierItems") == 0) {
        GVariantBuilder builder;
        // Naming the array type up front lets an empty list be built, where no element could tell
        // the type.
        g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
        for (auto& item : g_items)
            g_variant_builder_add(&builder, "s", item.c_str());
        return g_variant_builder_end(&builder);
    }
    if (std::strcmp(property, "IsStatusNotifierHostRegistered") == 0)
        return g_variant_new_boolean(TRUE);
    return g_variant_new_int32(0);
}

int watch()
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::fprintf(stderr, "no session bus: %s\n", error->message);
        return 1;
    }
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(WatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable { on_method, on_property, nullptr, {} };
    g_dbus_connection_register_object(bus, WatcherPath, info->interfaces[0], &vtable, nullptr, nullptr, &error);
    // The object is registered before the name is requested, so whoever sees the name finds the
    // object behind it. The callbacks run only once the loop below is running; if another process
    // owns the name, the second one ends the program with status 1.
    g_bus_own_name_on_connection(
        bus, WatcherName, G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer) {
            std::printf("ready\n");
            std::fflush(stdout);
        },
        [](GDBusConnection*, const gchar*, gpointer) {
            std::fprintf(stderr, "the watcher name is taken\n");
            std::exit(1);
        },
        nullptr, nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    return 0;
}

// Blocks for up to 5000 ms. A failure ends the process with status 1, so callers never get null;
// they own the returned reply. A null reply_type leaves the reply's type unchecked.
GVariant* call(GDBusConnection* bus, const std::string& name, const std::string& path, const char* interface, const char* method, GVariant* parameters, const char* reply_type)
{
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, name.c_str(), path.c_str(), interface, method, parameters, reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) {
        std::fprintf(stderr, "%s.%s: %s\n", interface, method, error->message);
        std::exit(1);
    }
    return reply;
}

GVariant* get_property(GDBusConnection* bus, const std::string& name, const std::string& path, const char* interface, const char* property)
{
    GVariant* reply = call(bus, name, path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, property), "(v)");
    GVariant* value = nullptr;
    // The unpacked value holds its own reference, so it outlives the reply released next.
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
}

struct Entry {
    int id;
    std::string label;
    std::string check; // "on", "off" or "-"
    bool enabled;
};

// Walks depth first and adds a parent before its children, so submenu entries follow their parent
// in one flat list.
void collect(GVariant* node, std::vector<Entry>& out)
{
    gint32 id = 0;
    GVariant* props = nullptr;
    GVariant* children = nullptr;
    g_variant_get(node, "(i@a{sv}@av)", &id, &props, &children);
    // Dbusmenu items leave out properties that have their default value, so a missing "enabled"
    // must read as true.
    Entry entry { id, "", "-", true };
    const gchar* text = nullptr;
    if (g_variant_lookup(props, "label", "&s", &text))
        entry.label = text;
    const gchar* type = nullptr;
    gint32 state = 0;
    // Both properties must be present for a check mark to count. State 1 gives "on", any other
    // state such as 0 or -1 gives "off", and a plain entry keeps "-".
    if (g_variant_lookup(props, "toggle-type", "&s", &type) && g_variant_lookup(props, "toggle-state", "i", &state))
        entry.check = state == 1 ? "on" : "off";
    gboolean enabled = TRUE;
    if (g_variant_lookup(props, "enabled", "b", &enabled))
        entry.enabled = enabled;
    const gchar* kind = nullptr;
    bool separator = g_variant_lookup(props, "type", "&s", &kind) && std::strcmp(kind, "separator") == 0;
    // Id 0 is the layout's root, not an entry. Skipped nodes still have their children walked
    // below.
    if (id != 0 && !separator)
        out.push_back(entry);
    GVariantIter iter;
    g_variant_iter_init(&iter, children);
    GVariant* child = nullptr;
    while (g_variant_iter_next(&iter, "v", &child)) {
        collect(child, out);
        g_variant_unref(child);
    }
    g_variant_unref(props);
    g_variant_unref(children);
}

int client(const std::string& command, const std::string& argument)
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::fprintf(stderr, "no session bus: %s\n", error->message);
        return 1;
    }
    GVariant* items = get_property(bus, WatcherName, WatcherPath, WatcherName, "RegisteredStatusNotifierItems");
    if (g_variant_n_children(items) == 0) {
        std::fprintf(stderr, "no item registered\n");
        return 1;
    }
    const gchar* first = nullptr;
    g_variant_get_child(items, 0, "&s", &first);
    std::string item = first;
    // Bus names cannot contain a slash, so the first one starts the path: ":1.42/org/app/Item"
    // splits into ":1.42" and "/org/app/Item".
    auto slash = item.find('/');
    std::string name = item.substr(0, slash);
    std::string path = item.substr(slash);

    if (command == "tooltip") {
        GVariant* title = get_property(bus, name, path, "org.kde.StatusNotifierItem", "Title");
        std::printf("%s\n", g_variant_get_string(title, nullptr));
        return 0;
    }

    if (command == "icon") {
        GVariant* icon = get_property(bus, name, path, "org.kde.StatusNotifierItem", "IconName");
        GVariant* theme = get_property(bus, name, path, "org.kde.StatusNotifierItem", "IconThemePath");
        std::printf("%s\t%s\n", g_variant_get_string(icon, nullptr), theme ? g_variant_get_string(theme, nullptr) : "");
        return 0;
    }

    GVariant* menu_path = get_property(bus, name, path, "org.kde.StatusNotifierItem", "Menu");
    std::string menu = g_variant_get_string(menu_path, nullptr);
    const gchar* no_properties[] = { nullptr };
    // Asks for the tree from root 0 at unlimited depth (-1); the empty name list means all
    // properties. The checked reply type guarantees the shape that the unpacking below and
    // collect() rely on.
    GVariant* layout = call(bus, name, menu, "com.canonical.dbusmenu", "GetLayout", g_variant_new("(ii^as)", 0, -1, no_properties), "(u(ia{sv}av))");
    guint32 revision = 0;
    GVariant* root = nullptr;
    g_variant_get(layout, "(u@(ia{sv}av))", &revision, &root);
    std::vector<Entry> entries;
    collect(root, entries);

    if (command == "menu") {
        for (auto& entry : entries)
            std::printf("%s\t%s\t%s\n", entry.label.c_str(), entry.check.c_str(), entry.enabled ? "enabled" : "disabled");
        return 0;
    }
    if (command == "click") {
        for (auto& entry : entries) {
            if (entry.label != argument)
                continue;
            // The first exact label match wins, submenu entries included. The call waits for the
            // item's reply, so the click has been delivered before the process exits with 0.
            call(bus, name, menu, "com.canonical.dbusmenu", "Event", g_variant_new("(isvu)", entry.id, "clicked", g_variant_new_int32(0), 0u), nullptr);
            return 0;
        }
        std::fprintf(stderr, "no entry labelled %s\n", argument.c_str());
        return 1;
    }
    // Reached only after the item and its menu were read, so without a watcher or an item an
    // unknown command ends with 1 instead of 2.
    std::fprintf(stderr, "unknown command %s\n", command.c_str());
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: fake_tray_host watch|menu|tooltip|icon|click LABEL\n");
        return 2;
    }
    std::string command = argv[1];
    if (command == "watch")
        return watch();
    return client(command, argc > 2 ? argv[2] : "");
}
