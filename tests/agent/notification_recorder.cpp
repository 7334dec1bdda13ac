// A desktop notification service for the tests: owns
// org.freedesktop.Notifications on the session bus and writes each
// notification it is asked to show as one line of LOG:
// "REPLACES<TAB>ICON<TAB>TITLE<TAB>BODY". Prints "ready" once it owns the name.
// Usage: notification_recorder LOG
#include <gio/gio.h>

#include <cstdio>

namespace {

// Introspection for the notification methods the recorder answers. Notify takes app name, id to
// replace, icon, summary, body, actions, hints and timeout, and it returns an id.
const char* const introspection =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/>"
    "<arg type='i' direction='in'/><arg type='u' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/></method>"
    "</interface></node>";

// Shared by main and the callback; lastId numbers new notifications from 1 upward.
FILE* logFile = nullptr;
guint32 lastId = 0;

void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
    if (g_strcmp0(method, "Notify") == 0) {
        const gchar *app = nullptr, *icon = nullptr, *title = nullptr, *body = nullptr;
        guint32 replaces = 0;
        // &s borrows the strings from parameters without copying them; they stay valid while
        // parameters lives, which covers the fprintf below.
        g_variant_get_child(parameters, 0, "&s", &app);
        g_variant_get_child(parameters, 1, "u", &replaces);
        g_variant_get_child(parameters, 2, "&s", &icon);
        g_variant_get_child(parameters, 3, "&s", &title);
        g_variant_get_child(parameters, 4, "&s", &body);
        std::fprintf(logFile, "%u\t%s\t%s\t%s\n", replaces, icon, title, body);
        // Each line is flushed at once, so a test reading the log sees the notification by the
        // time Notify replies.
        std::fflush(logFile);
        // A replacement keeps the id it replaces; otherwise ids count up, so later replaces values
        // match the ones logged.
        const guint32 id = replaces != 0 ? replaces : ++lastId;
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else if (g_strcmp0(method, "GetCapabilities") == 0) {
        const gchar* capabilities[] = {"body", nullptr};
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
    } else if (g_strcmp0(method, "GetServerInformation") == 0) {
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(ssss)", "recorder", "lumigrab tests", "1", "1.2"));
    } else {
        // CloseNotification and any other method get an empty reply.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s LOG\n", argv[0]);
        return 2;
    }
    logFile = std::fopen(argv[1], "w");
    if (logFile == nullptr) return 1;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        std::fprintf(stderr, "no session bus: %s\n", error->message);
        return 1;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
    // Only method calls are handled; there are no properties to get or set.
    const GDBusInterfaceVTable table = {onCall, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0],
                                      &table, nullptr, nullptr, nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // The first callback prints ready once the name is owned. The second quits the loop when the
    // name is lost or cannot be taken.
    g_bus_own_name_on_connection(
        bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer) {
            std::printf("ready\n");
            std::fflush(stdout);
        },
        [](GDBusConnection*, const gchar*, gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
        },
        loop, nullptr);
    g_main_loop_run(loop);
    // Reached only after the loop quits, which happens only when the name is lost, so the exit
    // code reports failure.
    return 1;
}
