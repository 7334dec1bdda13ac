#include <gst/gst.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
#include "camera_choice.h"
#include "capture_agent.h"
#include "capture_file.h"
#include "desktop_notifier.h"
#include "frame_writer.h"
#include "gst_agent_loop.h"
#include "gst_cameras.h"
#include "instance_lock_posix.h"
#include "path_facts.h"
#include "reader_watch_linux.h"
#include "source_choice.h"

namespace {

constexpr const char* lockFileName = "lumigrab.lock";
// How long --stop waits for the running agent to end.
constexpr int stopWaitSeconds = 10;
constexpr long stopPollNanos = 20 * 1000 * 1000;

volatile sig_atomic_t earlyStopSignal = 0;

void noteEarlyStop(int) { earlyStopSignal = 1; }

// Until the capture session watches for them, stop signals are noted here,
// so that one arriving during start-up ends the agent as cleanly as later.
void catchStopSignalsEarly() {
    struct sigaction action = {};
    action.sa_handler = noteEarlyStop;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) sigaction(signalNumber, &action, nullptr);
}

void complain(const std::string& message) { tellUser({Notice::Terminal, message}); }

// Why captureDirectory() refused the folder it would use.
std::string folderProblem() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] != '\0') {
        return std::string("the folder named by XDG_RUNTIME_DIR is too long: ") + runtime;
    }
    const std::string folder = "/tmp/lumigrab-" + std::to_string(geteuid());
    struct stat info;
    if (lstat(folder.c_str(), &info) != 0) {
        return "cannot create " + folder + ": " + std::strerror(errno);
    }
    if (!S_ISDIR(info.st_mode)) return folder + " is not a folder";
    if (info.st_uid != geteuid()) return folder + " belongs to another user";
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

std::vector<CameraEntry> entriesOf(const std::vector<Camera>& cameras) {
    std::vector<CameraEntry> entries;
    for (const Camera& camera : cameras) entries.push_back(camera.entry());
    return entries;
}

// The cameras in the order --list numbers them, which --source counts in.
std::vector<Camera> camerasInListOrder(const AgentConfig& config) {
    std::vector<Camera> cameras = CameraMonitor::instance().cameras();
    std::stable_partition(cameras.begin(), cameras.end(), [&](const Camera& camera) {
        return !config.camera.empty() && camera.identity == config.camera;
    });
    return cameras;
}

int listCameras() {
    const AgentConfig config = loadAgentConfig();
    std::fputs(listCameraEntries(entriesOf(camerasInListOrder(config)), config).c_str(), stdout);
    return finishOutput(exitDone);
}

int rememberSource(const std::string& source) {
    const std::vector<CameraEntry> entries = entriesOf(camerasInListOrder(loadAgentConfig()));
    const SourceChoice choice = chooseSource(source, entries, systemPathFacts);
    if (choice.cameraIndex < 0) {
        complain("cannot remember '" + source +
                 "': " + (choice.ok ? std::string("it is not a camera") : choice.error));
        return exitFailed;
    }
    return rememberCamera(entries[std::size_t(choice.cameraIndex)]);
}

void pause(long nanos) {
    timespec wait = {0, nanos};
    nanosleep(&wait, nullptr);
}

int stopRunningAgent() {
    std::string folder;
    if (!findCaptureFolder(&folder)) return exitNoFolder;
    const std::string lockPath = folder + "/" + lockFileName;
    const long pid = InstanceLock::holderOf(lockPath);
    if (pid <= 0) {
        std::printf("No agent is running.\n");
        return finishOutput(exitDone);
    }
    if (kill(pid_t(pid), SIGTERM) != 0 && errno != ESRCH) {
        complain("cannot stop the agent (process " + std::to_string(pid) +
                 "): " + std::strerror(errno));
        return exitFailed;
    }
    const long polls = stopWaitSeconds * 1000000000L / stopPollNanos;
    for (long i = 0; i < polls && InstanceLock::holderOf(lockPath) == pid; ++i) {
        pause(stopPollNanos);
    }
    if (InstanceLock::holderOf(lockPath) == pid) {
        complain("the agent (process " + std::to_string(pid) + ") did not stop within " +
                 std::to_string(stopWaitSeconds) + " seconds");
        return exitFailed;
    }
    std::printf("Stopped the agent (process %ld).\n", pid);
    return finishOutput(exitDone);
}

int reportAlreadyRunning(const AgentOptions& options, long pid) {
    // Visualisers start the agent bare whenever they cannot see one; a
    // race with another start is normal and not worth a word.
    if (options.bare) return exitDone;
    if (pid > 0) {
        complain("another agent is already running (process " + std::to_string(pid) + ")");
    } else {
        complain("another agent is already running on this display");
    }
    return exitAlreadyRunning;
}

// What the agent follows for these options; false with a reason when the
// source named cannot be had.
bool chooseWhatToFollow(const AgentOptions& options, const AgentConfig& config,
                        SourceFollower::Settings* follow, std::string* reason) {
    if (!options.pipeline.empty()) {
        follow->following = Following::Off;
        follow->source = {SourceKind::Pipeline, options.pipeline, options.pipeline};
        return true;
    }
    if (options.source.empty()) {
        follow->following = Following::Any;
        follow->preferred = config.camera;
        follow->preferredName = config.cameraName;
        return true;
    }
    // The device monitor is only started when a camera may be meant.
    std::vector<Camera> cameras;
    const bool maybeCamera = findBuiltinSource(options.source) == nullptr && !isUri(options.source);
    if (maybeCamera) cameras = camerasInListOrder(config);
    const SourceChoice choice = chooseSource(options.source, entriesOf(cameras), systemPathFacts);
    if (!choice.ok) {
        *reason = choice.error;
        return false;
    }
    if (choice.cameraIndex >= 0) {
        follow->following = Following::Named;
        follow->source = cameras[std::size_t(choice.cameraIndex)].source();
    } else {
        follow->following = Following::Off;
        follow->source = choice.source;
    }
    return true;
}

int runAgent(const AgentOptions& options) {
    std::string directory;
    if (!findCaptureFolder(&directory)) return exitNoFolder;
    const std::string lockPath = directory + "/" + lockFileName;

    AgentPresence presence;
    const bool haveDisplay = presence.connect();
    if (haveDisplay && presence.otherAgentShown()) {
        return reportAlreadyRunning(options, InstanceLock::holderOf(lockPath));
    }
    InstanceLock lock;
    switch (lock.acquire(lockPath)) {
        case InstanceLock::Outcome::HeldElsewhere:
            return reportAlreadyRunning(options, lock.holderPid());
        case InstanceLock::Outcome::Failed: complain(lock.error()); return exitNoFolder;
        case InstanceLock::Outcome::Acquired: break;
    }

    LoopSettings settings;
    settings.fps = options.fps;
    settings.stopRequestedEarly = [] { return earlyStopSignal != 0; };
    const AgentConfig config = loadAgentConfig();
    std::string reason;
    if (!chooseWhatToFollow(options, config, &settings.follow, &reason)) {
        complain("cannot open source '" + options.source + "': " + reason);
        return exitFailed;
    }
    ReaderWatch readers;
    if (options.bare) {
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
        settings.started = [display] {
            const std::string why = display.empty() ? "no X display (DISPLAY is not set)"
                                                    : "cannot open the X display '" + display + "'";
            complain(why + ", so visualisers cannot see this agent; capturing anyway");
        };
    }

    AtomicFileWriter writer(directory, captureFileName);
    writer.removeLeftovers();
    FrameOutput output(writer, options.mirror);
    // A visualiser started from the menu has no terminal: camera troubles
    // reach its user as desktop notifications too.
    DesktopNotifier notifier;
    DesktopNotices notices;
    if (config.notifications) {
        setNoticeListener([&](const AgentMessage& message) {
            if (const std::optional<DesktopNotice> notice = notices.consider(message)) {
                notifier.show(*notice);
            }
        });
    }
    GstAgentLoop loop(settings, output, presence);
    const int status = loop.run();
    setNoticeListener(nullptr);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const OptionsResult parsed = parseAgentOptions(args);
    if (!parsed.ok) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", captureAgentCommand,
                     parsed.error.c_str(), captureAgentCommand);
        return exitBadOptions;
    }
    const AgentOptions& options = parsed.options;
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

    if (options.action == AgentOptions::Action::Run) catchStopSignalsEarly();
    gst_init(nullptr, nullptr);
    int status = exitDone;
    switch (options.action) {
        case AgentOptions::Action::List: status = listCameras(); break;
        case AgentOptions::Action::Remember: status = rememberSource(options.source); break;
        default: status = runAgent(options); break;
    }
    // A running device monitor is never stopped (see CameraMonitor), so
    // GStreamer stays up with it until the process ends.
    if (!CameraMonitor::running()) gst_deinit();
    return status;
}
