#pragma once

#include <gst/gst.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "camera_choice.h"
#include "camera_modes.h"
#include "camera_paths.h"
#include "source.h"

// One way to a camera: a media library's listing of it.
struct CameraPath {
    CameraApi api = CameraApi::Other;
    std::shared_ptr<GstDevice> device;
};

struct Camera {
    std::string name;
    std::string node;  // device path or PipeWire node, where known
    bool colour = true;
    // What stays when it is plugged in again: udev's serial number, else the
    // port it is plugged into, else its name and node.
    std::string identity;
    // Every listing of it, the one to try first first.
    std::vector<CameraPath> paths;

    std::string label() const { return node.empty() ? name : name + " (" + node + ")"; }
    // As the agent's policy knows it: the identity is its locator.
    Source source() const;
    CameraEntry entry() const { return {name, node, colour, identity}; }
    // Its modes in words, as the way tried first offers them.
    std::string modes() const;
};

// The modes caps describe, in their order: raw video by its pixel format,
// anything else by its media type. A list of rates is one mode from its
// slowest to its fastest, or with `eachRate` one mode for each rate, as a
// camera can be asked for them.
std::vector<OfferedMode> offeredModes(const GstCaps* caps, bool eachRate = false);

// The cameras GStreamer's device providers can see, watched for the agent's
// whole life by one device monitor. The monitor is started once and never
// stopped: stopping the PipeWire provider races with its own thread and can
// free memory twice, so the process ends with it still running. Providers
// that hide others (PipeWire and libcamera hide V4L2) are asked for every
// device all the same, since a camera one of them cannot drive would
// vanish; the listings of one device are joined into one camera.
class CameraMonitor {
   public:
    enum class Change { Added, Removed };
    // A camera that goes is told as it was when it came.
    using Listener = std::function<void(Change, const Source&)>;

    // The one monitor, started on first use.
    static CameraMonitor& instance();
    // Whether instance() was ever called, so the monitor runs.
    static bool running();

    // The cameras now present, in the device providers' order.
    std::vector<Camera> cameras() const;
    // The one present now with this identity.
    std::optional<Camera> find(const std::string& identity) const;

    // Calls `listener` from the default main context whenever a camera
    // appears or goes away: its first listing comes or its last goes. The
    // cameras present when it is set are known to it. One listener at a
    // time; null stops the calls.
    void setListener(Listener listener);

   private:
    CameraMonitor();
    static gboolean onBusMessage(GstBus*, GstMessage* message, gpointer self);
    static gboolean onSettled(gpointer self);
    // Tells the listener how the cameras now present differ from those it
    // was told of.
    void catchUp();

    GstDeviceMonitor* monitor_ = nullptr;
    Listener listener_;
    // Each device the listener knows a camera on, with that camera.
    std::map<std::string, Source> announced_;
    guint settleTimer_ = 0;
};
