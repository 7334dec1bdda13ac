/*
 * Runs the agent on a GLib main loop around the SourceFollower policy: stop signals, the X
 * display's connection, camera hot-plug events, a once-a-second idle check and a quarter-second
 * tick all feed the follower. After each event carryOut has this object perform the follower's
 * commands through its SourceBackend methods, then follow() sets frame writing and the built-in
 * picture to what the follower shows. A camera is tried one way after another, and only when every
 * way has failed does the follower hear one combined failure. releaseAll undoes every watch and
 * timer, at the end of run and again in the destructor.
 */
#include "gst_agent_loop.h"

#include <glib-unix.h>
#include <signal.h>

#include "agent_options.h"
#include "agent_report.h"

namespace {

// How often the policy looks at the clock: its deadlines are seconds long,
// and every wake-up costs the agent a little.
constexpr guint tickMilliseconds = 250;
// A camera's way that has not started after this long is left for the
// next: PipeWire waits far longer on a camera busy outside it.
constexpr double pathStartSeconds = 3;

// Turns GLib's monotonic microseconds into the steady-clock seconds that the follower's deadlines
// use.
double seconds(gint64 micros) { return double(micros) / G_USEC_PER_SEC; }
double now() { return seconds(g_get_monotonic_time()); }

}  // namespace

GstAgentLoop::GstAgentLoop(LoopSettings settings, FrameOutput& output, AgentPresence& presence)
    : settings_(std::move(settings)),
      output_(output),
      presence_(presence),
      follower_(settings_.follow),
      capture_(settings_.fps, output,
               {
                   [this] {
                       // Set before the follower hears of the frame: from now on a failure of this
                       // way is passed on as it is rather than making the loop try the next way.
                       pathDelivered_ = true;
                       follower_.frame(now());
                       carryOut();
                   },
                   [this](const Failure& failure) {
                       // pathFailed swallows a failure while another way remains and opens that
                       // way; only the last way's failure, combined with the earlier ones, reaches
                       // the follower.
                       if (const std::optional<Failure> told = pathFailed(failure)) {
                           follower_.failed(*told, now());
                           carryOut();
                       }
                   },
                   [this] {
                       follower_.ended(now());
                       carryOut();
                   },
               }),
      builtin_(settings_.fps) {
    capture_.setStreamLatency(settings_.streamLatencyMs);
}

GstAgentLoop::~GstAgentLoop() { releaseAll(); }

// Can run twice, from run and then from the destructor, because each handle is zeroed or cleared
// once it is released.
void GstAgentLoop::releaseAll() {
    capture_.close();
    if (builtinTimer_ != 0) g_source_remove(builtinTimer_);
    builtinTimer_ = 0;
    for (guint watch : watches_) {
        // Watches are looked up before they are destroyed because the idle callback and the idle
        // and display checks may already have removed themselves by returning G_SOURCE_REMOVE.
        GSource* source = g_main_context_find_source_by_id(nullptr, watch);
        if (source != nullptr) g_source_destroy(source);
    }
    watches_.clear();
    if (CameraMonitor::running()) CameraMonitor::instance().setListener(nullptr);
    if (loop_ != nullptr) g_main_loop_unref(loop_);
    loop_ = nullptr;
}

int GstAgentLoop::run() {
    loop_ = g_main_loop_new(nullptr, FALSE);
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        watches_.push_back(g_unix_signal_add(signalNumber, onStopSignal, this));
    }
    // A stop asked for before the loop existed ends the agent with exitDone before any source is
    // opened.
    if (settings_.stopRequestedEarly && settings_.stopRequestedEarly()) {
        releaseAll();
        return exitDone;
    }
    if (presence_.connected()) {
        watches_.push_back(g_unix_fd_add(presence_.connectionFd(),
                                         GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                         onDisplayActivity, this));
        presence_.drainEvents();
    }
    std::vector<Source> cameras;
    // With Following::Off no cameras are listed and no hot-plug listener is set, so the follower
    // only ever hears of its named source.
    if (settings_.follow.following != Following::Off) {
        for (const Camera& camera : CameraMonitor::instance().cameras()) {
            cameras.push_back(camera.source());
        }
        CameraMonitor::instance().setListener(
            [this](CameraMonitor::Change change, const Source& camera) {
                if (change == CameraMonitor::Change::Added) {
                    follower_.cameraAdded(camera, now());
                } else {
                    follower_.cameraRemoved(camera, now());
                }
                carryOut();
            });
    }
    if (settings_.readers != nullptr) {
        // Looked at once a second rather than on every event: the agent's own
        // temporary files cause an event each frame.
        idle_.emplace(now());
        watches_.push_back(g_timeout_add_seconds(1, onIdleCheck, this));
    }
    watches_.push_back(g_timeout_add(tickMilliseconds, onTick, this));
    // The policy starts before any camera can be reported added or removed;
    // carrying out its start can end the agent at once, which must happen
    // inside the loop.
    follower_.start(std::move(cameras), now());
    // Carries out start's commands from inside the running loop, so that a Stop among them quits a
    // loop that is actually running.
    watches_.push_back(g_idle_add(
        [](gpointer data) {
            static_cast<GstAgentLoop*>(data)->carryOut();
            return gboolean(G_SOURCE_REMOVE);
        },
        this));

    g_main_loop_run(loop_);
    releaseAll();
    return status_;
}

void GstAgentLoop::carryOut() {
    ::carryOut(follower_, *this);
    follow();
}

void GstAgentLoop::closeSource() {
    capture_.close();
    camera_.reset();
}

void GstAgentLoop::rewindSource() {
    if (!capture_.rewind()) follower_.cannotRewind(now());
}

void GstAgentLoop::openSource(const Source& source) {
    // Cleared so that onTick passes the first frame time it reads after this open on to the
    // follower.
    seenFrameAt_ = 0;
    camera_.reset();
    // Frames wait until the policy shows this source.
    capture_.setWriting(false);
    // A file, stream or pipeline opens in one go; a failure at open goes straight to the follower.
    if (source.kind != SourceKind::Camera) {
        if (const std::optional<Failure> failure = capture_.open(source, nullptr)) {
            follower_.failed(*failure, now());
        }
        return;
    }
    camera_ = CameraMonitor::instance().find(source.locator);
    // A camera the monitor no longer lists, or that has no way to reach it, counts as Gone without
    // anything being opened.
    if (!camera_ || camera_->paths.empty()) {
        camera_.reset();
        capture_.close();
        follower_.failed({FailureKind::Gone, "it was unplugged"}, now());
        return;
    }
    cameraSource_ = source;
    // Ways are tried from the first, and each way's failure is collected for combinePathFailures.
    path_ = 0;
    pathDelivered_ = false;
    pathFailures_.clear();
    openPath();
}

void GstAgentLoop::openPath() {
    capture_.setWriting(false);
    pathOpenedAt_ = now();
    if (const std::optional<Failure> failure = capture_.open(cameraSource_, &*camera_, path_)) {
        if (const std::optional<Failure> told = pathFailed(*failure)) {
            follower_.failed(*told, now());
        }
    }
}

std::optional<Failure> GstAgentLoop::pathFailed(const Failure& failure) {
    // With no camera being opened (a file or stream), or once a way has delivered, the failure
    // goes to the follower unchanged.
    if (!camera_ || pathDelivered_) return failure;
    pathFailures_.push_back({camera_->paths[path_].api, failure});
    // Example: for a camera reached through PipeWire then V4L2, a PipeWire failure is recorded,
    // path_ becomes 1, the follower restarts its wait and V4L2 is opened; a V4L2 failure then
    // drops camera_ and returns both failures combined.
    if (path_ + 1 < camera_->paths.size()) {
        ++path_;
        follower_.retryingAnotherWay(now());
        openPath();
        return std::nullopt;
    }
    camera_.reset();
    return combinePathFailures(pathFailures_);
}

void GstAgentLoop::follow() {
    const Showing showing = follower_.showing();
    // Frames reach the capture file only while the follower shows this source.
    capture_.setWriting(showing == Showing::Source);
    const bool builtin = showing == Showing::Builtin;
    // Built-in drawing starts only on entering Builtin; leaving it cancels the pending frame
    // timer.
    if (builtin && !showingBuiltin_) {
        builtin_.start(follower_.builtin(), now());
        scheduleBuiltinFrame();
    } else if (!builtin && builtinTimer_ != 0) {
        g_source_remove(builtinTimer_);
        builtinTimer_ = 0;
    }
    showingBuiltin_ = builtin;
    // The started callback fires once, the first time the follower reports that a picture was
    // shown.
    if (!reportedStart_ && follower_.everShowed()) {
        reportedStart_ = true;
        if (settings_.started) settings_.started();
    }
}

void GstAgentLoop::scheduleBuiltinFrame() {
    // Example: a frame due in 0.0334 s waits 33 + 1 = 34 ms, so the timer never fires before the
    // frame is due; a frame already overdue gets 0 ms.
    const double wait = builtin_.nextDue() - now();
    const guint milliseconds = wait > 0 ? guint(wait * 1000) + 1 : 0;
    builtinTimer_ = g_timeout_add(milliseconds, onBuiltinFrame, this);
}

gboolean GstAgentLoop::onBuiltinFrame(gpointer data) {
    auto* self = static_cast<GstAgentLoop*>(data);
    // When draw returns false nothing is written; either way a new one-shot timer is set for the
    // next frame, since this one removes itself.
    if (self->builtin_.draw(now(), self->picture_.data())) {
        self->output_.write(self->picture_.data(),
                            std::size_t(captureFrameWidth) * captureBytesPerPixel);
    }
    self->scheduleBuiltinFrame();
    return G_SOURCE_REMOVE;
}

gboolean GstAgentLoop::onTick(gpointer data) {
    auto* self = static_cast<GstAgentLoop*>(data);
    const gint64 frameAt = self->capture_.lastFrameAt();
    // Each new frame time is passed on once, with the time the frame came rather than the tick's;
    // 0 means the capture has delivered nothing yet.
    if (frameAt != self->seenFrameAt_ && frameAt != 0) {
        self->seenFrameAt_ = frameAt;
        self->follower_.frame(seconds(frameAt));
    }
    const Camera* camera = self->camera_ ? &*self->camera_ : nullptr;
    // A way still starting after pathStartSeconds (3 s) is given up for the next one, but only
    // while another way remains; the last way is left to the follower's own deadline.
    if (camera != nullptr && !self->pathDelivered_ && self->capture_.starting() &&
        self->path_ + 1 < camera->paths.size() && now() - self->pathOpenedAt_ >= pathStartSeconds) {
        const std::optional<Failure> told = self->pathFailed(
            {FailureKind::Other,
             "it did not start within " + std::to_string(int(pathStartSeconds)) + " seconds"});
        if (told) self->follower_.failed(*told, now());
    }
    self->follower_.tick(now());
    self->carryOut();
    return G_SOURCE_CONTINUE;
}

void GstAgentLoop::stop(int status) {
    // Kept for run to return once the loop has quit.
    status_ = status;
    g_main_loop_quit(loop_);
}

gboolean GstAgentLoop::onStopSignal(gpointer data) {
    static_cast<GstAgentLoop*>(data)->stop(exitDone);
    // The signal watch stays in place, so a later signal simply quits the loop again.
    return G_SOURCE_CONTINUE;
}

gboolean GstAgentLoop::onIdleCheck(gpointer data) {
    auto* self = static_cast<GstAgentLoop*>(data);
    // The readers seen since the last check are drained once a second, and idle_ decides from them
    // whether idleStopSeconds have passed without a reader.
    if (self->idle_->idle(self->settings_.readers->drain(), now())) {
        tellUser({Notice::Terminal, "no visualiser has read the capture file for " +
                                        std::to_string(idleStopSeconds) + " seconds; stopping"});
        self->stop(exitDone);
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

gboolean GstAgentLoop::onDisplayActivity(gint, GIOCondition condition, gpointer data) {
    auto* self = static_cast<GstAgentLoop*>(data);
    // A hang-up or error on the display connection, or events that cannot be drained, ends the
    // agent with exitDisplayLost.
    if ((condition & (G_IO_HUP | G_IO_ERR)) != 0 || !self->presence_.drainEvents()) {
        tellUser({Notice::Terminal,
                  "lost the X display '" + self->presence_.displayName() + "'; stopping"});
        self->stop(exitDisplayLost);
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}
