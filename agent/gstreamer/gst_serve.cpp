#include "gst_serve.h"

#include <gst/app/gstappsrc.h>
#include <gst/rtsp-server/rtsp-server.h>

#include <cstring>
#include <mutex>
#include <thread>

#include "capture_file.h"

namespace {

constexpr const char* mountPath = "/lumigrab";
constexpr const char* viewerRole = "viewer";

// RTP carries only 4:2:0 and 4:2:2 JPEG, so the encoder is given I420, in
// the full range that JPEG decoders assume.
// The appsrc keeps two frames at most and drops the oldest when the encoder
// is behind, so a slow client never holds up or swells the agent.
constexpr const char* mediaLaunch =
    "( appsrc name=picture is-live=true do-timestamp=true format=time block=false "
    "max-buffers=2 leaky-type=downstream ! videoconvert ! "
    "video/x-raw,format=I420,colorimetry=1:4:0:0 ! jpegenc ! "
    "rtpjpegpay name=pay0 pt=26 )";

// What a failed listen means to a user, where GLib's words are vague.
std::string listenProblem(const GError* error, const std::string& where, int port) {
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_ADDRESS_IN_USE)) {
        return "cannot serve the picture at " + where + ": port " + std::to_string(port) +
               " is taken by another program";
    }
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED)) {
        return "cannot serve the picture at " + where + ": port " + std::to_string(port) +
               " is not allowed to this user (ports below 1024 need administrator rights)";
    }
    // GLib names the address again before the system's reason.
    std::string reason = error->message;
    const std::string binding = "Error binding to address ";
    const std::size_t colon = reason.rfind(": ");
    if (reason.compare(0, binding.size(), binding) == 0 && colon != std::string::npos) {
        reason = reason.substr(colon + 2) + " (is it an address of this machine?)";
    }
    return "cannot serve the picture at " + where + ": " + reason;
}

// What the server's callbacks share with the agent's threads. Media may
// outlive the server by a moment, so each callback holds it too.
struct ServedSource {
    int fps = 30;
    std::mutex mutex;
    // The source of the shared media while it is prepared, else null.
    GstElement* source = nullptr;

    void set(GstElement* element) {
        GstElement* old = nullptr;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            old = source;
            source = element;
        }
        if (old != nullptr) gst_object_unref(old);
    }

    GstElement* get() {
        const std::lock_guard<std::mutex> lock(mutex);
        return source != nullptr ? GST_ELEMENT(gst_object_ref(source)) : nullptr;
    }
};

using SharedSource = std::shared_ptr<ServedSource>;

void forgetShared(gpointer data, GClosure*) { delete static_cast<SharedSource*>(data); }

template <typename Handler>
void connectShared(gpointer instance, const char* signal, Handler handler,
                   const SharedSource& shared) {
    g_signal_connect_data(instance, signal, G_CALLBACK(handler), new SharedSource(shared),
                          forgetShared, GConnectFlags(0));
}

void onUnprepared(GstRTSPMedia*, gpointer data) {
    (*static_cast<SharedSource*>(data))->set(nullptr);
}

// A live media plays from its preparation on, as it needs the first frame
// for its description; until a client plays, its stream holds that frame
// back and the appsrc drops the rest, unencoded.
void onMediaConfigure(GstRTSPMediaFactory*, GstRTSPMedia* media, gpointer data) {
    const SharedSource& shared = *static_cast<SharedSource*>(data);
    GstElement* bin = gst_rtsp_media_get_element(media);
    GstElement* appsrc = gst_bin_get_by_name_recurse_up(GST_BIN(bin), "picture");
    gst_object_unref(bin);
    if (appsrc == nullptr) return;
    GstCaps* caps =
        gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGR", "width", G_TYPE_INT,
                            captureFrameWidth, "height", G_TYPE_INT, captureFrameHeight,
                            "framerate", GST_TYPE_FRACTION, shared->fps, 1, nullptr);
    gst_app_src_set_caps(GST_APP_SRC(appsrc), caps);
    gst_caps_unref(caps);
    shared->set(appsrc);
    connectShared(media, "unprepared", onUnprepared, shared);
}

GstRTSPFilterResult removeClient(GstRTSPServer*, GstRTSPClient*, gpointer) {
    return GST_RTSP_FILTER_REMOVE;
}

GstRTSPFilterResult removeSession(GstRTSPSessionPool*, GstRTSPSession*, gpointer) {
    return GST_RTSP_FILTER_REMOVE;
}

}  // namespace

struct PictureServer::Parts {
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GstRTSPServer* server = nullptr;
    GSource* listening = nullptr;
    std::thread thread;
    Settings settings;
    SharedSource shared = std::make_shared<ServedSource>();

    ~Parts() {
        if (loop != nullptr) {
            g_main_context_invoke(context, closeAll, this);
            thread.join();
            g_main_loop_unref(loop);
        }
        if (listening != nullptr) {
            g_source_destroy(listening);
            g_source_unref(listening);
        }
        if (server != nullptr) g_object_unref(server);
        // Waits for the clients' threads, which the library keeps.
        if (loop != nullptr) gst_rtsp_thread_pool_cleanup();
        shared->set(nullptr);
        if (context != nullptr) g_main_context_unref(context);
    }

    // In the server's thread: closes every connection and session, which
    // stops the shared media, and ends the thread.
    static gboolean closeAll(gpointer data) {
        Parts* parts = static_cast<Parts*>(data);
        gst_rtsp_server_client_filter(parts->server, removeClient, nullptr);
        GstRTSPSessionPool* pool = gst_rtsp_server_get_session_pool(parts->server);
        gst_rtsp_session_pool_filter(pool, removeSession, nullptr);
        g_object_unref(pool);
        g_main_loop_quit(parts->loop);
        return G_SOURCE_REMOVE;
    }
};

PictureServer::PictureServer() : parts_(std::make_unique<Parts>()) {}

PictureServer::~PictureServer() = default;

bool PictureServer::start(const Settings& settings) {
    Parts& parts = *parts_;
    parts.settings = settings;
    const std::string address = settings.address.empty() ? "0.0.0.0" : settings.address;
    parts.server = gst_rtsp_server_new();
    gst_rtsp_server_set_address(parts.server, address.c_str());
    gst_rtsp_server_set_service(parts.server, std::to_string(settings.port).c_str());

    GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
    gst_rtsp_media_factory_set_launch(factory, mediaLaunch);
    gst_rtsp_media_factory_set_shared(factory, TRUE);
    parts.shared->fps = settings.fps;
    connectShared(factory, "media-configure", onMediaConfigure, parts.shared);
    if (!settings.password.empty()) {
        // Without a default token, a client that has not logged in gets 401.
        GstRTSPAuth* auth = gst_rtsp_auth_new();
        gst_rtsp_auth_set_supported_methods(auth, GST_RTSP_AUTH_DIGEST);
        gst_rtsp_auth_set_realm(auth, "lumigrab");
        GstRTSPToken* token = gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING,
                                                 viewerRole, nullptr);
        gst_rtsp_auth_add_digest(auth, settings.user.c_str(), settings.password.c_str(), token);
        gst_rtsp_token_unref(token);
        gst_rtsp_server_set_auth(parts.server, auth);
        g_object_unref(auth);
        gst_rtsp_media_factory_add_role(factory, viewerRole, GST_RTSP_PERM_MEDIA_FACTORY_ACCESS,
                                        G_TYPE_BOOLEAN, TRUE, GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT,
                                        G_TYPE_BOOLEAN, TRUE, nullptr);
    }
    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(parts.server);
    gst_rtsp_mount_points_add_factory(mounts, mountPath, factory);
    g_object_unref(mounts);

    // Listening here, not in the thread, so that a port that cannot be had
    // is told before the agent starts capturing.
    GError* error = nullptr;
    parts.listening = gst_rtsp_server_create_source(parts.server, nullptr, &error);
    if (parts.listening == nullptr) {
        const bool bracket = address.find(':') != std::string::npos;
        const std::string where =
            (bracket ? "[" + address + "]" : address) + ":" + std::to_string(settings.port);
        error_ = error != nullptr ? listenProblem(error, where, settings.port)
                                  : "cannot serve the picture at " + where;
        g_clear_error(&error);
        return false;
    }
    parts.context = g_main_context_new();
    g_source_attach(parts.listening, parts.context);
    parts.loop = g_main_loop_new(parts.context, FALSE);
    parts.thread = std::thread([&parts] {
        g_main_context_push_thread_default(parts.context);
        g_main_loop_run(parts.loop);
        g_main_context_pop_thread_default(parts.context);
    });
    return true;
}

std::string PictureServer::url() const {
    const Settings& settings = parts_->settings;
    std::string host = settings.address;
    if (host.empty()) {
        host = g_get_host_name();
    } else if (host.find(':') != std::string::npos) {
        host = "[" + host + "]";
    }
    return "rtsp://" + host + ":" + std::to_string(settings.port) + mountPath;
}

void PictureServer::offer(const std::uint8_t* frame, std::size_t size) {
    GstElement* source = parts_->shared->get();
    if (source == nullptr) return;
    if (size >= captureFrameBytes) {
        // The file's first row is the picture's bottom one; a video's is its top.
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, captureFrameBytes, nullptr);
        GstMapInfo map;
        gst_buffer_map(buffer, &map, GST_MAP_WRITE);
        const std::size_t row = std::size_t(captureFrameWidth) * captureBytesPerPixel;
        for (int y = 0; y < captureFrameHeight; ++y) {
            std::memcpy(map.data + std::size_t(y) * row,
                        frame + std::size_t(captureFrameHeight - 1 - y) * row, row);
        }
        gst_buffer_unmap(buffer, &map);
        gst_app_src_push_buffer(GST_APP_SRC(source), buffer);
    }
    gst_object_unref(source);
}
