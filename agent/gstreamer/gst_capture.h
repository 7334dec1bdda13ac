#pragma once

#include <gio/gio.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "capture_file.h"
#include "frame_output.h"
#include "frame_pacer.h"
#include "gst_cameras.h"
#include "source.h"

// One source's pipeline. It is opened, rewound and closed on the thread of
// the default main context, where its events are also delivered; its frames
// arrive on GStreamer's streaming thread and go straight to the file while
// writing is on.
class GstCapture {
   public:
    struct Events {
        std::function<void()> firstFrame;
        std::function<void(const Failure&)> failed;
        std::function<void()> ended;
    };

    GstCapture(int fps, FrameOutput& output, Events events);
    // How long network streams opened from now on are buffered against
    // jitter, in milliseconds.
    void setStreamLatency(int milliseconds) { streamLatencyMs_ = milliseconds; }
    GstCapture(const GstCapture&) = delete;
    GstCapture& operator=(const GstCapture&) = delete;
    ~GstCapture() { close(); }

    // Builds the pipeline for `source` and sets it playing; `camera` is the
    // listed camera it names, if any, reached by its way `path`. A failure
    // that shows at once is returned.
    std::optional<Failure> open(const Source& source, const Camera* camera, std::size_t path = 0);
    // Stops the pipeline; a frame being written finishes first.
    void close();
    // Whether a stopped pipeline with a PipeWire source still waits to be
    // freed by the default main context; GStreamer must then stay up.
    static bool keepsStoppedPipeWireSources();
    // Waits a few seconds at most for stops that close() left to GStreamer's
    // thread: a process that ends while one runs leaves that thread in the
    // middle of tearing a pipeline down.
    static void waitForStops();
    // Back to the start; false when the source cannot seek.
    bool rewind();

    // Whether frames go to the capture file. Turned on, the newest frame
    // that arrived meanwhile is written at once: a still picture has only one.
    void setWriting(bool writing);
    // When the last frame arrived, in g_get_monotonic_time() microseconds;
    // 0 before the first.
    gint64 lastFrameAt() const { return lastFrameAt_; }
    // Whether the pipeline is still being set playing. A camera through
    // PipeWire is started apart from the main loop: PipeWire's source waits
    // up to 30 seconds for a camera that does not start (one busy outside
    // PipeWire), and stopping it waits for that too.
    bool starting() const { return start_ != nullptr && !start_->finished; }

   private:
    GstElement* build(const Source& source, const CameraPath* path, std::string* error);
    GstElement* parse(const Source& source, CameraApi api, const std::string& mode,
                      std::string* error);
    // Caps for the camera mode that suits the agent's rate, as the way
    // tried, or the V4L2 node, offers it; empty where it offers none of one
    // size. modeIn takes `caps`.
    std::string modeFor(const CameraPath* path) const;
    std::string modeForNode(const std::string& node) const;
    std::string modeIn(GstCaps* caps) const;
    bool attachCamera(GstBin* bin, GstDevice* device, std::string* error);
    bool hookSink(GstBin* bin, std::string* error);
    void hookFilePacing(GstBin* bin);
    Failure failureOf(GstMessage* message) const;
    // The modes the element before the caps a pipeline ends in offers, in
    // words; empty when the pipeline ends in none.
    std::string offeredBeforeAsked() const;
    // Tells `failure` of a network stream once a connection of our own to
    // its server says why it failed, which the library's words often miss.
    void diagnose(const Failure& failure);
    static void onDiagnosed(GObject* client, GAsyncResult* result, gpointer data);
    static void onSourceSetup(GstElement*, GstElement* source, gpointer self);
    static void onElementAdded(GstBin*, GstBin*, GstElement* element, gpointer);

    static GstFlowReturn onNewSample(GstAppSink* sink, gpointer self);
    static GstPadProbeReturn onFileFrame(GstPad*, GstPadProbeInfo* info, gpointer self);
    static gboolean onBusMessage(GstBus*, GstMessage* message, gpointer self);
    struct Start {
        std::atomic<bool> finished{false};
    };
    static void startPlaying(GstElement* pipeline, gpointer start);
    // Packs and writes one frame; false when the sample is not a frame.
    bool writeFrame(GstSample* sample);
    // Keeps a frame while writing is off; false when it is on.
    bool hold(const std::uint8_t* pixels, std::size_t stride);

    const int fps_;
    FrameOutput& output_;
    Events events_;
    Source source_;
    std::string deviceNode_;
    GstElement* pipeline_ = nullptr;
    std::shared_ptr<Start> start_;
    // The open pipeline's failure was told.
    bool toldFailure_ = false;
    int streamLatencyMs_ = 0;
    // What a decoder that is not installed would have decoded.
    std::string missingDecoder_;
    // A diagnosis of a network failure under way, cancelled on close.
    GCancellable* diagnosis_ = nullptr;

    // Touched by the streaming thread.
    std::atomic<bool> writing_{false};
    std::atomic<bool> sawFrame_{false};
    std::atomic<gint64> lastFrameAt_{0};
    FramePacer filePacer_;
    GstCaps* frameCaps_ = nullptr;
    GstVideoInfo frameInfo_;
    // The newest frame while writing is off, as 3-byte pixels top row first.
    std::mutex heldLock_;
    bool holding_ = false;
    std::array<std::uint8_t, captureFrameBytes> held_{};
};
