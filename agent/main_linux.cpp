/*
 * The Linux agent's entry point. It parses the options and answers help, version, stop and forget
 * before GStreamer starts; otherwise it starts GStreamer to list or remember cameras, or to run
 * the agent. A run finds the private capture folder and takes an instance lock there, so that a
 * second agent is reported instead of started. It then chooses what to follow, may start the
 * picture server, and runs a GstAgentLoop whose frames go to an atomic file writer, and also to
 * the server when serving. --stop reads the lock's holder, sends it SIGTERM and polls the lock
 * until that holder lets go or the wait runs out.
 */
#include <gst/gst.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "agent_choices.h"
#include "agent_options.h"
#include "agent_presence_x11.h"
#include "agent_report.h"
#include "capture_agent.h"
#include "capture_file.h"
#include "desktop_notifier.h"
#include "frame_writer.h"
#include "gst_agent_loop.h"
#include "gst_cameras.h"
#include "gst_capture.h"
#include "gst_serve.h"
#include "instance_lock_posix.h"
#include "reader_watch_linux.h"

namespace {

constexpr const char* lockFileName = "lumigrab.lock";
// How long --stop waits for the running agent to end.
constexpr int stopWaitSeconds = 10;
// 20 ms, so the ten-second wait is 10 * 1000000000 / 20000000 = 500 polls.
constexpr long stopPollNanos = 20 * 1000 * 1000;

// Written only by noteEarlyStop and read through settings.stopRequestedEarly; volatile
// sig_atomic_t is the type a handler may write while the loop reads it.
volatile sig_atomic_t earlyStopSignal = 0;

void noteEarlyStop(int) { earlyStopSignal = 1; }

// Until the capture session watches for them, stop signals are noted here,
// so that one arriving during start-up ends the agent as cleanly as later.
void catchStopSignalsEarly() {
    // Zeroed, so no flags are set; the empty mask blocks no other signal while the handler runs,
    // and the handler only records the stop.
    struct sigaction action = {};
    action.sa_handler = noteEarlyStop;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) sigaction(signalNumber, &action, nullptr);
}

// Each problem goes to the terminal; the caller picks the exit code.
void complain(const std::string& message) { tellUser({Notice::Terminal, message}); }

// PipeWire's device provider asks GStreamer to name every pixel format a
// camera offers, also those GStreamer has no name for, and each is a
// critical that says nothing wrong of the camera or of this program.
void dropUnnamedFormatCriticals(const gchar* domain, GLogLevelFlags level, const gchar* message,
                                gpointer) {
    // Only the unnamed-format criticals are dropped; every other message of the domain reaches
    // GLib's default handler unchanged.
    if (message != nullptr && g_str_has_prefix(message, "gst_video_format_to_string:")) return;
    g_log_default_handler(domain, level, message, nullptr);
}

// Before the media libraries start: libcamera warns on standard error of
// what it lacks for cameras it cannot drive anyway, unless told otherwise.
void quietMediaLibraries() {
    // The final 0 keeps a level the user set in the environment, so they can still ask libcamera
    // for more.
    setenv("LIBCAMERA_LOG_LEVELS", "*:ERROR", 0);
    g_log_set_handler("GStreamer-Video", G_LOG_LEVEL_CRITICAL, dropUnnamedFormatCriticals, nullptr);
}

// Why captureDirectory() refused the folder it would use.
std::string folderProblem() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] != '\0') {
        return std::string("the folder named by XDG_RUNTIME_DIR is too long: ") + runtime;
    }
    const std::string folder = "/tmp/lumigrab-" + std::to_string(geteuid());
    struct stat info;
    // lstat examines a symbolic link itself rather than following it, so a link at this path is
    // reported as not a folder.
    if (lstat(folder.c_str(), &info) != 0) {
        return "cannot create " + folder + ": " + std::strerror(errno);
    }
    if (!S_ISDIR(info.st_mode)) return folder + " is not a folder";
    if (info.st_uid != geteuid()) return folder + " belongs to another user";
    // When no earlier check fails, what is left is the permission bits: a folder at 0755 prints
    // "%04o" as "0755", four digits and a terminator in eight bytes.
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", unsigned(info.st_mode & 07777));
    return folder + " is open to others (mode " + mode + "; it must be 0700)";
}

bool findCaptureFolder(std::string* folder) {
    char directory[4096];
    if (!captureDirectory(directory, sizeof directory)) {
        complain("no private folder for the capture file: " + folderProblem());
        return false;
    }
    *folder = directory;
    return true;
}

// The device monitor is started only when a camera may be meant.
std::vector<ListedCamera> listedCameras() {
    // Handed to callers as a function, not a list, so only a caller that asks for cameras starts
    // the monitor.
    std::vector<ListedCamera> cameras;
    for (const Camera& camera : CameraMonitor::instance().cameras()) {
        cameras.push_back({camera.entry(), camera.source()});
    }
    return cameras;
}

std::vector<ListedCamera> listedCamerasWithModes() {
    std::vector<ListedCamera> cameras;
    for (const Camera& camera : CameraMonitor::instance().cameras()) {
        CameraEntry entry = camera.entry();
        // Modes are asked of each camera only for a --modes listing.
        entry.modes = camera.modes();
        cameras.push_back({entry, camera.source()});
    }
    return cameras;
}

void pause(long nanos) {
    // The wait goes in tv_nsec with tv_sec 0, so `nanos` must stay below one second.
    timespec wait = {0, nanos};
    nanosleep(&wait, nullptr);
}

int stopRunningAgent() {
    std::string folder;
    if (!findCaptureFolder(&folder)) return exitNoFolder;
    const std::string lockPath = folder + "/" + lockFileName;
    // Zero or less means that no process holds the lock.
    const long pid = InstanceLock::holderOf(lockPath);
    if (pid <= 0) {
        std::printf("No agent is running.\n");
        return finishOutput(exitDone);
    }
    // ESRCH means the holder ended between the lookup and the signal; that counts as stopping, and
    // the polls below find the lock free.
    if (kill(pid_t(pid), SIGTERM) != 0 && errno != ESRCH) {
        complain("cannot stop the agent (process " + std::to_string(pid) +
                 "): " + std::strerror(errno));
        return exitFailed;
    }
    const long polls = stopWaitSeconds * 1000000000L / stopPollNanos;
    // The loop ends as soon as the lock's holder is no longer `pid`, whether the lock is free or
    // taken by a new agent.
    for (long i = 0; i < polls && InstanceLock::holderOf(lockPath) == pid; ++i) {
        pause(stopPollNanos);
    }
    // Checked once more after the last pause, so a holder that let go during it still counts as
    // stopped.
    if (InstanceLock::holderOf(lockPath) == pid) {
        complain("the agent (process " + std::to_string(pid) + ") did not stop within " +
                 std::to_string(stopWaitSeconds) + " seconds");
        return exitFailed;
    }
    std::printf("Stopped the agent (process %ld).\n", pid);
    return finishOutput(exitDone);
}

int runAgent(const AgentOptions& options) {
    std::string directory;
    // The folder comes first, as the lock file lives in it.
    if (!findCaptureFolder(&directory)) return exitNoFolder;
    const std::string lockPath = directory + "/" + lockFileName;

    AgentPresence presence;
    const bool haveDisplay = presence.connect();
    if (haveDisplay && presence.otherAgentShown()) {
        // An agent already shown on the X display is reported before the lock is tried, with the
        // lock holder's process id if there is one.
        return reportAlreadyRunning(options, InstanceLock::holderOf(lockPath), "display");
    }
    InstanceLock lock;
    // Only Acquired goes on; a lock that cannot be used at all ends the run like a missing folder.
    switch (lock.acquire(lockPath)) {
        case InstanceLock::Outcome::HeldElsewhere:
            return reportAlreadyRunning(options, lock.holderPid(), "display");
        case InstanceLock::Outcome::Failed: complain(lock.error()); return exitNoFolder;
        case InstanceLock::Outcome::Acquired: break;
    }

    LoopSettings settings;
    settings.fps = options.fps;
    // Lets the loop see a stop signal that noteEarlyStop recorded before the loop's own watch
    // began.
    settings.stopRequestedEarly = [] { return earlyStopSignal != 0; };
    const AgentConfig config = loadAgentConfig();
    if (!chooseWhatToFollow(options, config, listedCameras, &settings.follow)) return exitFailed;
    // The option wins, then the configuration, then the default; a negative value means unset at
    // each level, so --latency 0 overrides a configured 200.
    settings.streamLatencyMs = options.latencyMs >= 0  ? options.latencyMs
                               : config.latencyMs >= 0 ? config.latencyMs
                                                       : defaultStreamLatencyMs;
    PictureServer server;
    // Port 0 means no serving: start is never called, and the unused server has no thread to stop.
    const bool serving = options.servePort != 0;
    if (serving) {
        PictureServer::Settings serve;
        serve.address = options.serveAddress;
        serve.port = options.servePort;
        serve.fps = options.fps;
        serve.user = config.serveUser.empty() ? defaultServeUser : config.serveUser;
        serve.password = config.servePassword;
        if (!server.start(serve)) {
            complain(server.error());
            return exitFailed;
        }
    }
    ReaderWatch readers;
    if (options.bare) {
        // Only a bare-started agent watches for readers of the capture file; if the watch cannot
        // start, the agent runs until it is stopped.
        if (readers.start(directory, captureFileName)) {
            settings.readers = &readers;
        } else {
            complain(readers.error() + "; it will not stop by itself");
        }
    }

    presence.announce();
    if (!haveDisplay) {
        // Said once capture works, so a source that fails says only that.
        const std::string display = presence.displayName();
        // The display name is captured by value, because the callback runs later inside the loop.
        settings.started = [display] {
            const std::string why = display.empty() ? "no X display (DISPLAY is not set)"
                                                    : "cannot open the X display '" + display + "'";
            complain(why + ", so visualisers cannot see this agent; capturing anyway");
        };
    }

    AtomicFileWriter writer(directory, captureFileName);
    // Called while the lock is held, so no other agent is writing in this folder.
    writer.removeLeftovers();
    ServedFrameFile served(writer, server);
    // The cast gives both branches of ?: the type FrameFile&; when serving, each frame goes first
    // to the server and then to the writer.
    FrameOutput output(serving ? static_cast<FrameFile&>(served) : writer, options.mirror);
    DesktopNotifier notifier;
    const NoticeRelay relay(config, notifier);
    if (serving) {
        const std::string login = config.servePassword.empty() ? "" : " (login required)";
        tellUser({Notice::Terminal, "serving the picture at " + server.url() + login});
        relay.show(servingNotice(server.url()));
    }
    GstAgentLoop loop(settings, output, presence);
    // The loop's result is the process's exit status.
    return loop.run();
}

}  // namespace

int main(int argc, char** argv) {
    // argv[0], the program's own name, is left out of the arguments.
    const std::vector<std::string> args(argv + 1, argv + argc);
    const OptionsResult parsed = parseAgentOptions(args);
    if (!parsed.ok) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", captureAgentCommand,
                     parsed.error.c_str(), captureAgentCommand);
        return exitBadOptions;
    }
    const AgentOptions& options = parsed.options;
    // Actions that need no GStreamer end here, before gst_init; List, Remember and Run fall
    // through.
    switch (options.action) {
        case AgentOptions::Action::Help:
            std::fputs(agentUsage(captureAgentCommand).c_str(), stdout);
            return finishOutput(exitDone);
        case AgentOptions::Action::Version:
            std::printf("%s %s\n", captureAgentCommand, LUMIGRAB_VERSION);
            return finishOutput(exitDone);
        case AgentOptions::Action::Stop: return stopRunningAgent();
        case AgentOptions::Action::Forget: return forgetCamera();
        case AgentOptions::Action::List:
        case AgentOptions::Action::Remember:
        case AgentOptions::Action::Run: break;
    }

    // Only a run installs the early handlers; listing and remembering keep the default behaviour,
    // so SIGINT ends them at once.
    if (options.action == AgentOptions::Action::Run) catchStopSignalsEarly();
    quietMediaLibraries();
    gst_init(nullptr, nullptr);
    int status = exitDone;
    switch (options.action) {
        case AgentOptions::Action::List:
            status = listCameras(options.modes ? listedCamerasWithModes : listedCameras, true);
            break;
        case AgentOptions::Action::Remember:
            status = rememberCamera(options.source, listedCameras);
            break;
        default: status = runAgent(options); break;
    }
    // A running device monitor is never stopped (see CameraMonitor), nor a
    // stopped PipeWire source freed in haste (see GstCapture::close), so
    // GStreamer stays up with them until the process ends.
    GstCapture::waitForStops();
    if (!CameraMonitor::running() && !GstCapture::keepsStoppedPipeWireSources()) gst_deinit();
    return status;
}
