#pragma once

#include <glib.h>

#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "agent_presence_x11.h"
#include "capture_file.h"
#include "frame_output.h"
#include "gst_cameras.h"
#include "gst_capture.h"
#include "idle_watch.h"
#include "reader_watch_linux.h"
#include "source_follower.h"

struct LoopSettings {
    int fps = 30;
    // How long a network stream is buffered against jitter.
    int streamLatencyMs = defaultStreamLatencyMs;
    SourceFollower::Settings follow;
    // Stop once nobody has opened the capture file for idleStopSeconds.
    ReaderWatch* readers = nullptr;
    // Called once, when the first frame has been written.
    std::function<void()> started;
    // True when a stop signal arrived before the loop could watch for it.
    std::function<bool()> stopRequestedEarly;
};

// The Linux agent's loop: a GLib main loop that feeds the source policy what
// GStreamer, the device monitor, the clock and the signals say, and carries
// out what it decides. Runs until SIGINT, SIGTERM or SIGHUP, the loss of the
// X display, want of readers, or a named source that never opens.
class GstAgentLoop : SourceBackend {
   public:
    GstAgentLoop(LoopSettings settings, FrameOutput& output, AgentPresence& presence);
    GstAgentLoop(const GstAgentLoop&) = delete;
    GstAgentLoop& operator=(const GstAgentLoop&) = delete;
    ~GstAgentLoop();

    // Returns the process exit status.
    int run();

   private:
    // Carries out the policy's commands, tells its messages and follows what
    // it shows, until it has nothing more to say.
    void carryOut();
    void openSource(const Source& source) override;
    void closeSource() override;
    void rewindSource() override;
    void stop(int status) override;
    // Opens the open camera's way path_, and the next ones while they fail
    // at once.
    void openPath();
    // A failure of the open source, met by trying the camera's next way
    // while one is left; returns what the policy is to hear of, if anything:
    // with no way left, how every way failed.
    std::optional<Failure> pathFailed(const Failure& failure);
    void follow();
    void releaseAll();
    void scheduleBuiltinFrame();

    static gboolean onTick(gpointer self);
    static gboolean onBuiltinFrame(gpointer self);
    static gboolean onStopSignal(gpointer self);
    static gboolean onDisplayActivity(gint fd, GIOCondition condition, gpointer self);
    static gboolean onIdleCheck(gpointer self);

    LoopSettings settings_;
    FrameOutput& output_;
    AgentPresence& presence_;
    SourceFollower follower_;
    GstCapture capture_;
    BuiltinPlayer builtin_;
    GMainLoop* loop_ = nullptr;
    std::vector<guint> watches_;
    guint builtinTimer_ = 0;
    bool showingBuiltin_ = false;
    bool reportedStart_ = false;
    gint64 seenFrameAt_ = 0;
    // The camera being opened, its way now tried, and how the ways before
    // it failed, until one delivers.
    std::optional<Camera> camera_;
    Source cameraSource_;
    std::size_t path_ = 0;
    double pathOpenedAt_ = 0;
    bool pathDelivered_ = false;
    std::vector<PathFailure> pathFailures_;
    // Set while readers are watched.
    std::optional<IdleWatch> idle_;
    int status_ = 0;
    std::array<std::uint8_t, captureFrameBytes> picture_{};
};
