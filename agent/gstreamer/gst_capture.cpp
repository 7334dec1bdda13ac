#include "gst_capture.h"

#include <gio/gio.h>
#include <grp.h>
#include <gst/pbutils/pbutils.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <vector>

#include "gst_launch.h"
#include "source_choice.h"

namespace {

constexpr const char* firstFrameMessage = "lumigrab-first-frame";
constexpr const char* startFailedMessage = "lumigrab-start-failed";
// How long a stopped PipeWire source is kept before it is freed (see
// stopPipeline()).
constexpr guint pipewireRetireSeconds = 5;

// Stopped pipelines with a PipeWire source, not yet freed. The pending
// timeouts hold them, so those still kept when the process ends stay
// reachable.
std::atomic<int> retiredPipelines{0};

// Stops still running on GStreamer's own thread (see close()).
std::atomic<int> pendingStops{0};

gboolean freeRetired(gpointer data) {
    auto* pipeline = static_cast<GstElement*>(data);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    --retiredPipelines;
    return G_SOURCE_REMOVE;
}

bool hasPipeWireSource(GstElement* pipeline) {
    bool found = false;
    GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    while (!found && gst_iterator_next(elements, &item) == GST_ITERATOR_OK) {
        GstElementFactory* factory =
            gst_element_get_factory(GST_ELEMENT(g_value_get_object(&item)));
        found = factory != nullptr && g_strcmp0(GST_OBJECT_NAME(factory), "pipewiresrc") == 0;
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(elements);
    return found;
}

// Stops a pipeline and drops the reference it is given. Stopping joins the
// streaming thread, so a frame being written finishes first. PipeWire 0.3's
// stream hands each picture from its data thread to its main thread as a
// queued call, which pipewiresrc's READY to NULL, freeing the stream, does
// not wait for: the call then runs on freed memory. So such a pipeline stops
// at READY, which deactivates the stream, and is freed from the main loop
// once any such call has long run.
void stopPipeline(GstElement* pipeline) {
    if (!hasPipeWireSource(pipeline)) {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        return;
    }
    gst_element_set_state(pipeline, GST_STATE_READY);
    ++retiredPipelines;
    g_timeout_add_seconds(pipewireRetireSeconds, freeRetired, pipeline);
}

bool hasReservedName(GstElement* element) {
    gchar* name = gst_element_get_name(element);
    const bool reserved = g_str_has_prefix(name, reservedNamePrefix);
    g_free(name);
    return reserved;
}

// The name of the first element of `element` (itself, or inside it when it
// is a bin) that takes a name the agent keeps for itself.
std::string reservedNameIn(GstElement* element) {
    GstElement* found = hasReservedName(element) ? GST_ELEMENT(gst_object_ref(element)) : nullptr;
    if (found == nullptr && GST_IS_BIN(element)) {
        GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(element));
        GValue item = G_VALUE_INIT;
        while (found == nullptr && gst_iterator_next(elements, &item) == GST_ITERATOR_OK) {
            auto* inner = GST_ELEMENT(g_value_get_object(&item));
            if (hasReservedName(inner)) found = GST_ELEMENT(gst_object_ref(inner));
            g_value_reset(&item);
        }
        g_value_unset(&item);
        gst_iterator_free(elements);
    }
    if (found == nullptr) return {};
    gchar* name = gst_element_get_name(found);
    std::string text = name;
    g_free(name);
    gst_object_unref(found);
    return text;
}

GstElement* parseLaunch(const std::string& description, GError** error) {
    return gst_parse_launch_full(description.c_str(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, error);
}

// The part of a description that must parse on its own: without the caps
// at its end, which only parse once something follows them.
std::string withoutTrailingCaps(std::string description) {
    for (TrailingCaps split = splitTrailingCaps(description); !split.caps.empty();
         split = splitTrailingCaps(description)) {
        description = split.front;
    }
    return description;
}

// rtspsrc's defaults suit playback, not a picture that answers movement:
// its jitter buffer holds two seconds, it waits five for UDP before trying
// TCP, and twenty for a server that does not answer.
constexpr guint64 udpWaitMicros = 2 * G_USEC_PER_SEC;
constexpr guint64 connectWaitMicros = 5 * G_USEC_PER_SEC;
constexpr guint httpWaitSeconds = 5;
// How long our own connection to a failed stream's server may take.
constexpr guint diagnosisSeconds = 3;

bool hasProperty(GstElement* element, const char* name) {
    return g_object_class_find_property(G_OBJECT_GET_CLASS(element), name) != nullptr;
}

std::string factoryName(GstElement* element) {
    GstElementFactory* factory = gst_element_get_factory(element);
    return factory != nullptr ? GST_OBJECT_NAME(factory) : "";
}

// Where a decoder missing from this system is found on Debian.
std::string decoderPackage(const std::string& description) {
    const gchar* lower = g_ascii_strdown(description.c_str(), -1);
    std::string text = lower;
    g_free(const_cast<gchar*>(lower));
    for (const char* word : {"vp8", "vp9", "jpeg", "theora"}) {
        if (text.find(word) != std::string::npos) return "gstreamer1.0-plugins-good";
    }
    if (text.find("av1") != std::string::npos) return "gstreamer1.0-plugins-bad";
    return "gstreamer1.0-libav";
}

// Who may use a camera device that refused us: its group, if it has one.
std::string deviceGroup(const std::string& path) {
    struct stat info;
    if (path.compare(0, 5, "/dev/") != 0 || stat(path.c_str(), &info) != 0) return {};
    const group* owner = getgrgid(info.st_gid);
    return owner != nullptr && info.st_gid != 0 ? owner->gr_name : "";
}

}  // namespace

GstCapture::GstCapture(int fps, FrameOutput& output, Events events)
    : fps_(fps),
      output_(output),
      events_(std::move(events)),
      filePacer_(GST_SECOND / guint64(fps)) {}

std::optional<Failure> GstCapture::open(const Source& source, const Camera* camera,
                                        std::size_t path) {
    close();
    source_ = source;
    deviceNode_ = source.kind == SourceKind::Device ? source.locator
                  : camera != nullptr               ? camera->node
                                                    : "";
    sawFrame_ = false;
    holding_ = false;
    lastFrameAt_ = 0;
    missingDecoder_.clear();
    filePacer_.restart();
    std::string error;
    const CameraPath* way =
        camera != nullptr && path < camera->paths.size() ? &camera->paths[path] : nullptr;
    pipeline_ = build(source, way, &error);
    // What the agent cannot even build never plays.
    if (pipeline_ == nullptr) return Failure{FailureKind::Invalid, error};
    toldFailure_ = false;
    GstBus* bus = gst_element_get_bus(pipeline_);
    gst_bus_add_watch(bus, onBusMessage, this);
    if (way != nullptr && way->api == CameraApi::PipeWire) {
        gst_object_unref(bus);
        start_ = std::make_shared<Start>();
        gst_element_call_async(
            pipeline_, startPlaying, new std::shared_ptr<Start>(start_),
            [](gpointer start) { delete static_cast<std::shared_ptr<Start>*>(start); });
        return std::nullopt;
    }
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
        const Failure failure =
            message != nullptr ? failureOf(message) : Failure{FailureKind::Other, "cannot start"};
        if (message != nullptr) gst_message_unref(message);
        gst_object_unref(bus);
        close();
        if (source.stream && failure.kind == FailureKind::Other) {
            diagnose(failure);
            return std::nullopt;
        }
        return failure;
    }
    gst_object_unref(bus);
    return std::nullopt;
}

void GstCapture::startPlaying(GstElement* pipeline, gpointer data) {
    const std::shared_ptr<Start>& start = *static_cast<std::shared_ptr<Start>*>(data);
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        gst_element_post_message(
            pipeline, gst_message_new_application(GST_OBJECT(pipeline),
                                                  gst_structure_new_empty(startFailedMessage)));
    }
    start->finished = true;
}

void GstCapture::close() {
    if (diagnosis_ != nullptr) {
        g_cancellable_cancel(diagnosis_);
        g_object_unref(diagnosis_);
        diagnosis_ = nullptr;
    }
    if (pipeline_ == nullptr) return;
    if (starting()) {
        // Stopped on GStreamer's thread once its start ends, apart from the
        // loop and from this capture: its frames and news are no longer heard.
        GstBus* bus = gst_element_get_bus(pipeline_);
        gst_bus_remove_watch(bus);
        gst_object_unref(bus);
        GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline_), appSinkName);
        if (sink != nullptr) {
            GstAppSinkCallbacks none = {};
            gst_app_sink_set_callbacks(GST_APP_SINK(sink), &none, nullptr, nullptr);
            gst_object_unref(sink);
        }
        // Its stream may already have handed pictures to PipeWire's loop, so
        // it stops as any other PipeWire pipeline does.
        ++pendingStops;
        gst_element_call_async(
            pipeline_,
            [](GstElement* pipeline, gpointer) {
                stopPipeline(GST_ELEMENT(gst_object_ref(pipeline)));
                --pendingStops;
            },
            nullptr, nullptr);
        gst_object_unref(pipeline_);
        pipeline_ = nullptr;
        start_.reset();
        if (frameCaps_ != nullptr) gst_caps_unref(frameCaps_);
        frameCaps_ = nullptr;
        return;
    }
    start_.reset();
    // A frame being written finishes (renamed into place or removed) before
    // this returns.
    GstBus* bus = gst_element_get_bus(pipeline_);
    stopPipeline(pipeline_);
    gst_bus_remove_watch(bus);
    gst_bus_set_flushing(bus, TRUE);
    gst_object_unref(bus);
    pipeline_ = nullptr;
    if (frameCaps_ != nullptr) gst_caps_unref(frameCaps_);
    frameCaps_ = nullptr;
}

bool GstCapture::rewind() {
    return pipeline_ != nullptr &&
           gst_element_seek_simple(pipeline_, GST_FORMAT_TIME,
                                   GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT), 0);
}

GstElement* GstCapture::build(const Source& source, const CameraPath* path, std::string* error) {
    const std::string mode =
        source.kind == SourceKind::Device ? modeForNode(source.locator) : modeFor(path);
    GstElement* pipeline =
        parse(source, path != nullptr ? path->api : CameraApi::V4l2, mode, error);
    if (pipeline == nullptr) return nullptr;
    GstBin* bin = GST_BIN(pipeline);
    GstDevice* device = path != nullptr ? path->device.get() : nullptr;
    const bool ready = (source.kind != SourceKind::Camera || attachCamera(bin, device, error)) &&
                       hookSink(bin, error);
    if (!ready) {
        gst_object_unref(pipeline);
        return nullptr;
    }
    if (source.kind == SourceKind::File) hookFilePacing(bin);
    g_signal_connect(pipeline, "deep-element-added", G_CALLBACK(onElementAdded), nullptr);
    if (source.kind == SourceKind::Uri) {
        GstElement* uri = gst_bin_get_by_name(bin, uriSourceName);
        if (uri != nullptr) {
            g_signal_connect(uri, "source-setup", G_CALLBACK(onSourceSetup), this);
            gst_object_unref(uri);
        }
    }
    return pipeline;
}

void GstCapture::onElementAdded(GstBin*, GstBin*, GstElement* element, gpointer) {
    // A camera's multipart JPEG holds one stream for ever: unless told so,
    // the demuxer waits for more, and the decoder behind it never starts.
    if (factoryName(element) == "multipartdemux")
        g_object_set(element, "single-stream", TRUE, nullptr);
}

void GstCapture::onSourceSetup(GstElement*, GstElement* source, gpointer data) {
    auto* self = static_cast<GstCapture*>(data);
    const std::string factory = factoryName(source);
    if (factory == "rtspsrc") {
        g_object_set(source, "latency", guint(self->streamLatencyMs_), "timeout", udpWaitMicros,
                     "tcp-timeout", connectWaitMicros, nullptr);
    } else if (factory == "souphttpsrc" && hasProperty(source, "is-live")) {
        // Left as a download, an endless MJPEG stream is buffered behind a
        // queue that never fills; live and stamped as it arrives, it plays.
        g_object_set(source, "is-live", TRUE, "do-timestamp", TRUE, "timeout", httpWaitSeconds,
                     nullptr);
    }
}

std::string GstCapture::modeIn(GstCaps* caps) const {
    const std::vector<OfferedMode> modes = offeredModes(caps, true);
    if (caps != nullptr) gst_caps_unref(caps);
    double rate = 0;
    const int chosen = chooseOfferedMode(modes, fps_, &rate);
    return chosen < 0 ? std::string() : modeCaps(modes[std::size_t(chosen)], rate);
}

std::string GstCapture::modeFor(const CameraPath* path) const {
    if (path == nullptr || !path->device) return {};
    return modeIn(gst_device_get_caps(path->device.get()));
}

std::string GstCapture::modeForNode(const std::string& node) const {
    // The node's modes, as v4l2src reads them once it has opened it; a node
    // that cannot be opened now is left to fail in the pipeline itself.
    GstElement* probe = gst_element_factory_make("v4l2src", nullptr);
    if (probe == nullptr) return {};
    g_object_set(probe, "device", node.c_str(), nullptr);
    std::string mode;
    if (gst_element_set_state(probe, GST_STATE_READY) == GST_STATE_CHANGE_SUCCESS) {
        GstPad* pad = gst_element_get_static_pad(probe, "src");
        mode = modeIn(gst_pad_query_caps(pad, nullptr));
        gst_object_unref(pad);
    }
    gst_element_set_state(probe, GST_STATE_NULL);
    gst_object_unref(probe);
    return mode;
}

GstElement* GstCapture::parse(const Source& source, CameraApi api, const std::string& mode,
                              std::string* error) {
    GError* parseError = nullptr;
    const std::string launch = sourceLaunch(source, api, mode);
    const std::string alone =
        withoutTrailingCaps(source.kind == SourceKind::Pipeline ? source.locator : launch);
    if (source.kind == SourceKind::Pipeline && !alone.empty()) {
        // Parsed alone first, so that its own faults are told apart from
        // those of joining it to the agent's elements.
        GstElement* parsed = parseLaunch(alone, &parseError);
        std::string reserved;
        if (parseError == nullptr && parsed != nullptr) reserved = reservedNameIn(parsed);
        if (parsed != nullptr) gst_object_unref(parsed);
        if (parseError != nullptr) {
            *error = clauseOf(parseError->message);
            g_error_free(parseError);
            return nullptr;
        }
        if (!reserved.empty()) {
            *error = "the element name '" + reserved + "' is kept for the agent's own elements";
            return nullptr;
        }
    }

    GstElement* pipeline = parseLaunch(launch + " ! " + captureTail(fps_), &parseError);
    if (parseError != nullptr) {
        const bool joinFailed = source.kind == SourceKind::Pipeline &&
                                parseError->domain == GST_PARSE_ERROR &&
                                parseError->code == GST_PARSE_ERROR_LINK;
        *error = joinFailed ? "the pipeline gives no video" : clauseOf(parseError->message);
        g_error_free(parseError);
        if (pipeline != nullptr) gst_object_unref(pipeline);
        return nullptr;
    }
    if (!GST_IS_BIN(pipeline)) {
        *error = "not a source description";
        gst_object_unref(pipeline);
        return nullptr;
    }
    return pipeline;
}

bool GstCapture::attachCamera(GstBin* bin, GstDevice* device, std::string* error) {
    GstElement* input = gst_bin_get_by_name(bin, cameraInputName);
    GstElement* camera = device != nullptr ? gst_device_create_element(device, nullptr) : nullptr;
    bool linked = false;
    if (input != nullptr && camera != nullptr) {
        gst_bin_add(bin, camera);
        linked = gst_element_link(camera, input);
    } else if (camera != nullptr) {
        gst_object_unref(camera);
    }
    if (input != nullptr) gst_object_unref(input);
    if (!linked) *error = "cannot make a source element for this camera";
    return linked;
}

bool GstCapture::hookSink(GstBin* bin, std::string* error) {
    GstElement* sink = gst_bin_get_by_name(bin, appSinkName);
    if (sink == nullptr) {
        *error = "no frame sink in the pipeline";
        return false;
    }
    GstAppSinkCallbacks callbacks = {};
    callbacks.new_sample = onNewSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
    gst_object_unref(sink);
    return true;
}

void GstCapture::hookFilePacing(GstBin* bin) {
    GstElement* rate = gst_bin_get_by_name(bin, rateElementName);
    if (rate == nullptr) return;
    GstPad* pad = gst_element_get_static_pad(rate, "sink");
    gst_pad_add_probe(pad,
                      GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_FLUSH |
                                      GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                      onFileFrame, this, nullptr);
    gst_object_unref(pad);
    gst_object_unref(rate);
}

GstPadProbeReturn GstCapture::onFileFrame(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* self = static_cast<GstCapture*>(data);
    if ((info->type & GST_PAD_PROBE_TYPE_BUFFER) != 0) {
        GstBuffer* buffer = gst_buffer_make_writable(gst_pad_probe_info_get_buffer(info));
        std::optional<std::uint64_t> stamped;
        if (GST_BUFFER_PTS_IS_VALID(buffer)) stamped = GST_BUFFER_PTS(buffer);
        GST_BUFFER_PTS(buffer) = self->filePacer_.place(stamped);
        GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
        GST_PAD_PROBE_INFO_DATA(info) = buffer;
        return GST_PAD_PROBE_OK;
    }
    GstEvent* event = gst_pad_probe_info_get_event(info);
    if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP) {
        self->filePacer_.restart();
    } else if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
        // Frames placed later than the file claims to last must not be cut.
        const GstSegment* segment = nullptr;
        gst_event_parse_segment(event, &segment);
        if (segment->format == GST_FORMAT_TIME && segment->stop != GST_CLOCK_TIME_NONE) {
            GstSegment open = *segment;
            open.stop = GST_CLOCK_TIME_NONE;
            GstEvent* replacement = gst_event_new_segment(&open);
            gst_event_set_seqnum(replacement, gst_event_get_seqnum(event));
            gst_event_unref(event);
            GST_PAD_PROBE_INFO_DATA(info) = replacement;
        }
    }
    return GST_PAD_PROBE_OK;
}

GstFlowReturn GstCapture::onNewSample(GstAppSink* appSink, gpointer data) {
    GstSample* sample = gst_app_sink_pull_sample(appSink);
    if (sample == nullptr) return GST_FLOW_EOS;
    auto* self = static_cast<GstCapture*>(data);
    const bool delivered = self->writeFrame(sample);
    gst_sample_unref(sample);
    if (!delivered) return GST_FLOW_OK;
    self->lastFrameAt_ = g_get_monotonic_time();
    // The main loop learns through the bus that this source works.
    if (!self->sawFrame_.exchange(true)) {
        GstElement* element = GST_ELEMENT(appSink);
        gst_element_post_message(
            element, gst_message_new_application(GST_OBJECT(element),
                                                 gst_structure_new_empty(firstFrameMessage)));
    }
    return GST_FLOW_OK;
}

bool GstCapture::writeFrame(GstSample* sample) {
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (caps == nullptr || buffer == nullptr) return false;
    // The caps rarely change; reading them anew for every frame is a good
    // part of the agent's own work.
    if (caps != frameCaps_) {
        if (frameCaps_ != nullptr) gst_caps_unref(frameCaps_);
        frameCaps_ = nullptr;
        if (!gst_video_info_from_caps(&frameInfo_, caps)) return false;
        frameCaps_ = gst_caps_ref(caps);
    }
    if (GST_VIDEO_INFO_FORMAT(&frameInfo_) != GST_VIDEO_FORMAT_BGR ||
        GST_VIDEO_INFO_WIDTH(&frameInfo_) != captureFrameWidth ||
        GST_VIDEO_INFO_HEIGHT(&frameInfo_) != captureFrameHeight) {
        return false;
    }
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &frameInfo_, buffer, GST_MAP_READ)) return false;
    const auto* pixels = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    const auto stride = std::size_t(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0));
    if (!writing_ && hold(pixels, stride)) {
        gst_video_frame_unmap(&frame);
        return true;
    }
    output_.write(pixels, stride);
    gst_video_frame_unmap(&frame);
    return true;
}

bool GstCapture::hold(const std::uint8_t* pixels, std::size_t stride) {
    const std::lock_guard<std::mutex> lock(heldLock_);
    // Writing may have been turned on meanwhile: then this frame is newer
    // than the one held, and is written.
    if (writing_) return false;
    const std::size_t rowBytes = std::size_t(captureFrameWidth) * captureBytesPerPixel;
    for (int row = 0; row < captureFrameHeight; ++row) {
        std::copy_n(pixels + std::size_t(row) * stride, rowBytes,
                    held_.begin() + std::ptrdiff_t(std::size_t(row) * rowBytes));
    }
    holding_ = true;
    return true;
}

void GstCapture::setWriting(bool writing) {
    const std::lock_guard<std::mutex> lock(heldLock_);
    if (writing && !writing_ && holding_) {
        output_.write(held_.data(), std::size_t(captureFrameWidth) * captureBytesPerPixel);
    }
    holding_ = false;
    writing_ = writing;
}

Failure GstCapture::failureOf(GstMessage* message) const {
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    Failure failure{FailureKind::Other,
                    error != nullptr ? clauseOf(error->message) : "unknown error"};
    const bool resource = error != nullptr && error->domain == GST_RESOURCE_ERROR;
    if (resource && error->code == GST_RESOURCE_ERROR_BUSY) {
        failure.kind = FailureKind::Busy;
    } else if (resource &&
               (error->code == GST_RESOURCE_ERROR_OPEN_READ ||
                error->code == GST_RESOURCE_ERROR_OPEN_READ_WRITE) &&
               debug != nullptr && g_strrstr(debug, "Permission denied") != nullptr) {
        failure.kind = FailureKind::Denied;
        const std::string group = deviceGroup(deviceNode_);
        failure.reason =
            "permission denied" +
            (group.empty() ? std::string() : " (the group '" + group + "' may use it)");
    } else if (resource && error->code == GST_RESOURCE_ERROR_READ) {
        failure.kind = FailureKind::Gone;
    } else if (resource && error->code == GST_RESOURCE_ERROR_NOT_AUTHORIZED) {
        failure.kind = FailureKind::Denied;
        failure.reason = "not authorised: wrong user or password";
    } else if (resource && error->code == GST_RESOURCE_ERROR_NOT_FOUND && source_.stream) {
        failure.reason = "not found on the server";
    }
    const bool missingPlugin =
        error != nullptr &&
        ((error->domain == GST_CORE_ERROR && error->code == GST_CORE_ERROR_MISSING_PLUGIN) ||
         (error->domain == GST_STREAM_ERROR && (error->code == GST_STREAM_ERROR_CODEC_NOT_FOUND ||
                                                error->code == GST_STREAM_ERROR_DECODE)));
    if (missingPlugin && !missingDecoder_.empty()) {
        failure.kind = FailureKind::Invalid;
        failure.reason = "no " + missingDecoder_ + " is installed (package " +
                         decoderPackage(missingDecoder_) + ")";
    }
    // Before its first picture, a fault in the data or the pipeline itself
    // is no trouble that time mends; a stream's server may yet answer.
    if (error != nullptr && !sawFrame_ && !source_.stream &&
        (error->domain == GST_STREAM_ERROR || error->domain == GST_CORE_ERROR)) {
        failure.kind = FailureKind::Invalid;
    }
    const bool stream = error != nullptr && error->domain == GST_STREAM_ERROR;
    // The source's loop says why it stopped only in the debug text.
    const bool notNegotiated =
        stream && debug != nullptr && g_strrstr(debug, "not-negotiated") != nullptr;
    if (notNegotiated && !sawFrame_) {
        const std::string offered = offeredBeforeAsked();
        if (!offered.empty()) {
            failure.kind = FailureKind::Invalid;
            failure.reason = "it cannot give " + splitTrailingCaps(source_.locator).caps +
                             "; it offers " + offered;
        }
    }
    if (error != nullptr) g_error_free(error);
    g_free(debug);
    // A source that cannot be reached says so itself.
    if (!stream || sawFrame_) return failure;

    // A decoder that found no video stream leaves the agent's first element
    // unlinked, and GStreamer only says its data stream failed.
    GstElement* rate =
        pipeline_ != nullptr ? gst_bin_get_by_name(GST_BIN(pipeline_), rateElementName) : nullptr;
    bool noVideo = false;
    if (rate != nullptr) {
        GstPad* pad = gst_element_get_static_pad(rate, "sink");
        noVideo = !gst_pad_is_linked(pad);
        gst_object_unref(pad);
        gst_object_unref(rate);
    }
    if (noVideo) {
        failure.reason =
            source_.kind == SourceKind::File ? "the file has no video" : "it gives no video";
    }
    return failure;
}

gboolean GstCapture::onBusMessage(GstBus*, GstMessage* message, gpointer data) {
    auto* self = static_cast<GstCapture*>(data);
    switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_ERROR: {
            if (self->toldFailure_) break;
            self->toldFailure_ = true;
            const Failure failure = self->failureOf(message);
            if (self->source_.stream && failure.kind == FailureKind::Other) {
                self->diagnose(failure);
            } else {
                self->events_.failed(failure);
            }
            break;
        }
        case GST_MESSAGE_ELEMENT:
            if (gst_is_missing_plugin_message(message)) {
                gchar* description = gst_missing_plugin_message_get_description(message);
                if (description != nullptr) self->missingDecoder_ = description;
                g_free(description);
            }
            break;
        case GST_MESSAGE_EOS: self->events_.ended(); break;
        case GST_MESSAGE_APPLICATION:
            if (gst_message_has_name(message, firstFrameMessage)) self->events_.firstFrame();
            if (gst_message_has_name(message, startFailedMessage) && !self->toldFailure_) {
                self->toldFailure_ = true;
                self->events_.failed({FailureKind::Other, "cannot start"});
            }
            break;
        default: break;
    }
    return G_SOURCE_CONTINUE;
}

std::string GstCapture::offeredBeforeAsked() const {
    if (pipeline_ == nullptr || source_.kind != SourceKind::Pipeline) return {};
    GstElement* asked = gst_bin_get_by_name(GST_BIN(pipeline_), askedCapsName);
    if (asked == nullptr) return {};
    GstPad* pad = gst_element_get_static_pad(asked, "sink");
    GstCaps* caps = gst_pad_peer_query_caps(pad, nullptr);
    const std::string offered = describeModes(offeredModes(caps));
    if (caps != nullptr) gst_caps_unref(caps);
    gst_object_unref(pad);
    gst_object_unref(asked);
    return offered;
}

namespace {

struct Diagnosis {
    GstCapture* capture;
    Failure failure;
    std::string host;
};

// The host part of a URI, for messages.
std::string hostOf(const std::string& uri) {
    gchar* host = nullptr;
    gint port = -1;
    if (!g_uri_split_network(uri.c_str(), G_URI_FLAGS_NONE, nullptr, &host, &port, nullptr)) {
        return "the server";
    }
    std::string text = host != nullptr ? host : "the server";
    if (port > 0) text += ":" + std::to_string(port);
    g_free(host);
    return text;
}

int defaultPort(const std::string& uri) {
    gchar* scheme = g_uri_parse_scheme(uri.c_str());
    const std::string name = scheme != nullptr ? scheme : "";
    g_free(scheme);
    if (name == "https") return 443;
    if (name == "rtsps") return 322;
    if (name == "http") return 80;
    return 554;
}

}  // namespace

void GstCapture::diagnose(const Failure& failure) {
    if (diagnosis_ != nullptr) {
        g_cancellable_cancel(diagnosis_);
        g_object_unref(diagnosis_);
    }
    diagnosis_ = g_cancellable_new();
    GSocketClient* client = g_socket_client_new();
    g_socket_client_set_timeout(client, diagnosisSeconds);
    g_socket_client_connect_to_uri_async(
        client, source_.locator.c_str(), guint16(defaultPort(source_.locator)), diagnosis_,
        onDiagnosed, new Diagnosis{this, failure, hostOf(source_.locator)});
    g_object_unref(client);
}

void GstCapture::onDiagnosed(GObject* client, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Diagnosis> diagnosis(static_cast<Diagnosis*>(data));
    GError* error = nullptr;
    GSocketConnection* connection =
        g_socket_client_connect_to_uri_finish(G_SOCKET_CLIENT(client), result, &error);
    if (connection != nullptr) g_object_unref(connection);
    // Cancelled: the capture was closed, and may be gone.
    if (error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        g_error_free(error);
        return;
    }
    Failure failure = diagnosis->failure;
    if (error != nullptr) {
        const std::string& host = diagnosis->host;
        if (error->domain == G_RESOLVER_ERROR) {
            failure.reason = "host '" + host.substr(0, host.rfind(':')) + "' not found";
        } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED)) {
            failure.reason = "connection refused by " + host;
        } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
            failure.reason = host + " does not answer";
        } else {
            failure.reason = "cannot reach " + host + ": " + clauseOf(error->message);
        }
        g_error_free(error);
    }
    GstCapture* self = diagnosis->capture;
    g_clear_object(&self->diagnosis_);
    self->events_.failed(failure);
}

bool GstCapture::keepsStoppedPipeWireSources() { return retiredPipelines > 0; }

void GstCapture::waitForStops() {
    constexpr gint64 longestWait = 5 * G_USEC_PER_SEC;
    const gint64 deadline = g_get_monotonic_time() + longestWait;
    while (pendingStops > 0 && g_get_monotonic_time() < deadline) g_usleep(10 * 1000);
}
