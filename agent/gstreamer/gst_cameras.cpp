#include "gst_cameras.h"

#include <algorithm>

namespace {

// The first of `keys` that the device's properties hold, with its key.
std::pair<std::string, std::string> firstProperty(GstDevice* device,
                                                  std::initializer_list<const char*> keys) {
    GstStructure* properties = gst_device_get_properties(device);
    if (properties == nullptr) return {};
    std::pair<std::string, std::string> found;
    for (const char* key : keys) {
        const char* value = gst_structure_get_string(properties, key);
        if (value != nullptr && value[0] != '\0') {
            found = {key, value};
            break;
        }
    }
    gst_structure_free(properties);
    return found;
}

std::string deviceNode(GstDevice* device) {
    return firstProperty(device, {"api.v4l2.path", "device.path", "object.path", "node.name"})
        .second;
}

std::string property(GstDevice* device, const char* key) {
    return firstProperty(device, {key}).second;
}

// Which media library lists it, by the type of its listing.
CameraApi apiOf(GstDevice* device) {
    const std::string type = G_OBJECT_TYPE_NAME(device);
    if (type == "GstPipeWireDevice") return CameraApi::PipeWire;
    if (type == "GstLibcameraDevice") return CameraApi::Libcamera;
    if (type == "GstV4l2Device") return CameraApi::V4l2;
    return CameraApi::Other;
}

CameraPathFacts factsOf(GstDevice* device) {
    return {apiOf(device),
            cameraDeviceOf(property(device, "api.v4l2.path"), property(device, "device.path"),
                           property(device, "object.path"), property(device, "api.libcamera.id"))};
}

// udev's serial number says which camera it is wherever it is plugged in;
// a camera without one is known by its port.
std::string stableIdentity(GstDevice* device) {
    const auto [key, value] = firstProperty(device, {"device.serial", "device.bus_path"});
    if (value.empty()) return {};
    return (key == std::string("device.serial") ? "serial " : "port ") + value;
}

// The picture formats one caps structure names: raw video's pixel formats,
// else its media type (image/jpeg, video/x-h264).
std::vector<std::string> formatsIn(const GstStructure* structure) {
    std::vector<std::string> formats;
    const gchar* type = gst_structure_get_name(structure);
    const GValue* format = gst_structure_get_value(structure, "format");
    if (g_strcmp0(type, "video/x-raw") != 0 || format == nullptr) {
        formats.push_back(type);
    } else if (G_VALUE_HOLDS_STRING(format)) {
        formats.push_back(g_value_get_string(format));
    } else if (GST_VALUE_HOLDS_LIST(format)) {
        for (guint j = 0; j < gst_value_list_get_size(format); ++j) {
            const GValue* item = gst_value_list_get_value(format, j);
            if (G_VALUE_HOLDS_STRING(item)) formats.push_back(g_value_get_string(item));
        }
    }
    return formats;
}

// The picture formats a device offers.
std::vector<std::string> formatsOf(GstDevice* device) {
    std::vector<std::string> formats;
    GstCaps* caps = gst_device_get_caps(device);
    if (caps == nullptr) return formats;
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        for (std::string& format : formatsIn(gst_caps_get_structure(caps, i))) {
            formats.push_back(std::move(format));
        }
    }
    gst_caps_unref(caps);
    return formats;
}

Camera describe(GstDevice* device) {
    Camera camera;
    gchar* name = gst_device_get_display_name(device);
    camera.name = name != nullptr ? name : "camera";
    g_free(name);
    camera.node = deviceNode(device);
    // A device that tells no formats may still give colour.
    const std::vector<std::string> formats = formatsOf(device);
    camera.colour = formats.empty() || offersColour(formats);
    camera.identity = stableIdentity(device);
    if (camera.identity.empty()) camera.identity = camera.label();
    camera.paths.push_back(
        {apiOf(device),
         std::shared_ptr<GstDevice>(GST_DEVICE(gst_object_ref(device)), gst_object_unref)});
    return camera;
}

}  // namespace

namespace {
// Never destroyed, for the reason the header gives.
CameraMonitor* theMonitor = nullptr;
}  // namespace

CameraMonitor& CameraMonitor::instance() {
    if (theMonitor == nullptr) theMonitor = new CameraMonitor();
    return *theMonitor;
}

bool CameraMonitor::running() { return theMonitor != nullptr; }

CameraMonitor::CameraMonitor() {
    monitor_ = gst_device_monitor_new();
    gst_device_monitor_set_show_all_devices(monitor_, TRUE);
    gst_device_monitor_add_filter(monitor_, "Video/Source", nullptr);
    GstBus* bus = gst_device_monitor_get_bus(monitor_);
    gst_bus_add_watch(bus, onBusMessage, this);
    // Without any provider that can watch, the list is still probed on demand.
    gst_device_monitor_start(monitor_);
    // The cameras present at start are listed; only later changes matter.
    while (GstMessage* message = gst_bus_pop(bus)) gst_message_unref(message);
    gst_object_unref(bus);
}

namespace {

void rangeOf(const GValue* value, int* low, int* high) {
    if (value == nullptr) return;
    if (G_VALUE_HOLDS_INT(value)) {
        *low = *high = g_value_get_int(value);
    } else if (GST_VALUE_HOLDS_INT_RANGE(value)) {
        *low = gst_value_get_int_range_min(value);
        *high = gst_value_get_int_range_max(value);
    }
}

double fractionValue(const GValue* value) {
    int n = gst_value_get_fraction_numerator(value), d = gst_value_get_fraction_denominator(value);
    return d == 0 ? 0 : double(n) / d;
}

// The slowest and fastest rates a framerate field allows; none for "any".
void ratesOf(const GValue* value, double* low, double* high) {
    if (value == nullptr) return;
    if (GST_VALUE_HOLDS_FRACTION(value)) {
        *low = *high = fractionValue(value);
    } else if (GST_VALUE_HOLDS_FRACTION_RANGE(value)) {
        *low = fractionValue(gst_value_get_fraction_range_min(value));
        *high = fractionValue(gst_value_get_fraction_range_max(value));
        // A range up to the largest fraction says nothing of the device.
        if (*high > 1000) *low = *high = 0;
    } else if (GST_VALUE_HOLDS_LIST(value)) {
        for (guint i = 0; i < gst_value_list_get_size(value); ++i) {
            double itemLow = 0, itemHigh = 0;
            ratesOf(gst_value_list_get_value(value, i), &itemLow, &itemHigh);
            if (itemHigh <= 0) continue;
            if (*high <= 0 || itemLow < *low) *low = itemLow;
            if (itemHigh > *high) *high = itemHigh;
        }
    }
}

}  // namespace

std::vector<OfferedMode> offeredModes(const GstCaps* caps, bool eachRate) {
    std::vector<OfferedMode> modes;
    if (caps == nullptr || gst_caps_is_any(caps)) return modes;
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        const GstStructure* structure = gst_caps_get_structure(caps, i);
        OfferedMode mode;
        rangeOf(gst_structure_get_value(structure, "width"), &mode.minWidth, &mode.maxWidth);
        rangeOf(gst_structure_get_value(structure, "height"), &mode.minHeight, &mode.maxHeight);
        const GValue* rates = gst_structure_get_value(structure, "framerate");
        std::vector<const GValue*> each = {rates};
        if (eachRate && rates != nullptr && GST_VALUE_HOLDS_LIST(rates)) {
            each.clear();
            for (guint j = 0; j < gst_value_list_get_size(rates); ++j) {
                each.push_back(gst_value_list_get_value(rates, j));
            }
        }
        for (const GValue* rate : each) {
            ratesOf(rate, &mode.minFps, &mode.maxFps);
            for (const std::string& name : formatsIn(structure)) {
                mode.format = name == "image/jpeg" ? "JPEG" : name;
                modes.push_back(mode);
            }
        }
    }
    return modes;
}

std::string Camera::modes() const {
    if (paths.empty()) return {};
    GstCaps* caps = gst_device_get_caps(paths.front().device.get());
    const std::string text = describeModes(offeredModes(caps));
    if (caps != nullptr) gst_caps_unref(caps);
    return text;
}

Source Camera::source() const {
    Source source;
    source.kind = SourceKind::Camera;
    source.label = label();
    source.locator = identity;
    source.colour = colour;
    return source;
}

std::vector<Camera> CameraMonitor::cameras() const {
    std::vector<Camera> listings;
    std::vector<CameraPathFacts> facts;
    GList* devices = gst_device_monitor_get_devices(monitor_);
    for (GList* item = devices; item != nullptr; item = item->next) {
        listings.push_back(describe(GST_DEVICE(item->data)));
        facts.push_back(factsOf(GST_DEVICE(item->data)));
    }
    g_list_free_full(devices, gst_object_unref);

    std::vector<Camera> cameras;
    for (const std::vector<std::size_t>& group : groupCameraPaths(facts)) {
        // Named as the way tried first names it; known by what udev says of
        // its V4L2 node where it has one, which stays when PipeWire comes
        // or goes.
        Camera camera = listings[group.front()];
        camera.paths.clear();
        bool stable = false;
        for (std::size_t index : group) {
            const Camera& listing = listings[index];
            camera.paths.push_back(listing.paths.front());
            const bool known = listing.identity != listing.label();
            if (known && (!stable || facts[index].api == CameraApi::V4l2)) {
                camera.identity = listing.identity;
                stable = true;
            }
        }
        if (!facts[group.front()].device.empty() && camera.node.empty()) {
            camera.node = facts[group.front()].device;
        }
        cameras.push_back(std::move(camera));
    }
    // Two cameras of one model may share a serial number: their nodes then
    // tell them apart.
    for (Camera& camera : cameras) {
        const auto same = [&](const Camera& other) { return other.identity == camera.identity; };
        if (std::count_if(cameras.begin(), cameras.end(), same) > 1) {
            for (Camera& twin : cameras) {
                if (same(twin) && &twin != &camera) twin.identity += " " + twin.node;
            }
            camera.identity += " " + camera.node;
        }
    }
    return cameras;
}

std::optional<Camera> CameraMonitor::find(const std::string& identity) const {
    for (Camera& camera : cameras()) {
        if (camera.identity == identity) return camera;
    }
    return std::nullopt;
}

namespace {

// Providers report a device's listings one at a time, each from its own
// thread, so the list read when a report is handled may lag behind it or run
// ahead of it. Once reports stop coming for this long the list has settled
// and is read once more.
constexpr guint settleMilliseconds = 1000;

// What a camera is known by while any listing of it is present: its device,
// else (a camera no provider tells the device of) its identity.
std::string keyOf(const Camera& camera) {
    const std::string device = factsOf(camera.paths.front().device.get()).device;
    return device.empty() ? "identity " + camera.identity : device;
}

}  // namespace

void CameraMonitor::setListener(Listener listener) {
    listener_ = std::move(listener);
    announced_.clear();
    if (!listener_) return;
    for (const Camera& camera : cameras()) announced_.emplace(keyOf(camera), camera.source());
}

void CameraMonitor::catchUp() {
    if (!listener_) return;
    std::map<std::string, Source> present;
    for (const Camera& camera : cameras()) present.emplace(keyOf(camera), camera.source());
    // The listener may set another listener or none; it is told from copies.
    std::vector<Source> gone, come;
    for (auto it = announced_.begin(); it != announced_.end();) {
        if (present.count(it->first) == 0) {
            gone.push_back(it->second);
            it = announced_.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& [key, source] : present) {
        if (announced_.emplace(key, source).second) come.push_back(source);
    }
    const Listener listener = listener_;
    for (const Source& source : gone) listener(Change::Removed, source);
    for (const Source& source : come) listener(Change::Added, source);
}

gboolean CameraMonitor::onBusMessage(GstBus*, GstMessage* message, gpointer data) {
    auto* self = static_cast<CameraMonitor*>(data);
    const GstMessageType type = GST_MESSAGE_TYPE(message);
    if (type != GST_MESSAGE_DEVICE_ADDED && type != GST_MESSAGE_DEVICE_REMOVED) {
        return G_SOURCE_CONTINUE;
    }
    self->catchUp();
    if (self->settleTimer_ != 0) g_source_remove(self->settleTimer_);
    self->settleTimer_ = g_timeout_add(settleMilliseconds, onSettled, self);
    return G_SOURCE_CONTINUE;
}

gboolean CameraMonitor::onSettled(gpointer data) {
    auto* self = static_cast<CameraMonitor*>(data);
    self->settleTimer_ = 0;
    self->catchUp();
    return G_SOURCE_REMOVE;
}
