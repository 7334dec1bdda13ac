#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "desktop_notifier.h"

namespace {

constexpr const char* service = "org.freedesktop.Notifications";
constexpr const char* objectPath = "/org/freedesktop/Notifications";
constexpr const char* iconName = "lumigrab";
constexpr gint callMilliseconds = 5000;
// Normal urgency: the desktop decides how long it stays.
constexpr guchar normalUrgency = 1;

// Whether a session bus is there to be had. GLib would otherwise start one
// of its own through X11, which an agent must not leave behind.
bool sessionBusExists() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && address[0] != '\0') return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime != nullptr && runtime[0] != '\0' &&
           access((std::string(runtime) + "/bus").c_str(), F_OK) == 0;
}

}  // namespace

struct DesktopNotifier::Parts {
    GDBusConnection* bus = nullptr;
    bool triedBus = false;
    // The notification shown last, which the next one replaces.
    guint32 shown = 0;
};

DesktopNotifier::DesktopNotifier(void*) : parts_(std::make_shared<Parts>()) {}

DesktopNotifier::~DesktopNotifier() {
    if (parts_->bus != nullptr) g_object_unref(parts_->bus);
    parts_->bus = nullptr;
}

void DesktopNotifier::show(const DesktopNotice& notice) {
    // The bus is joined for the first notice only: an agent whose camera
    // works never touches it.
    if (!parts_->triedBus) {
        parts_->triedBus = true;
        if (sessionBusExists()) {
            GError* error = nullptr;
            parts_->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
            g_clear_error(&error);
        }
    }
    if (parts_->bus == nullptr) return;
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(normalUrgency));
    g_variant_builder_add(&hints, "{sv}", "category", g_variant_new_string("device"));
    // The reply, with the new notification's number, comes on the main loop;
    // the notifier may be gone by then, so it holds its parts itself.
    auto* keep = new std::shared_ptr<Parts>(parts_);
    g_dbus_connection_call(
        parts_->bus, service, objectPath, service, "Notify",
        g_variant_new("(susssasa{sv}i)", "lumigrab", parts_->shown, iconName, notice.title.c_str(),
                      notice.body.c_str(), &actions, &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, callMilliseconds, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* parts = static_cast<std::shared_ptr<Parts>*>(data);
            GError* error = nullptr;
            GVariant* reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            // No notification service: standard error says it all.
            if (reply != nullptr) {
                g_variant_get(reply, "(u)", &(*parts)->shown);
                g_variant_unref(reply);
            }
            g_clear_error(&error);
            delete parts;
        },
        keep);
}
