#include <mfapi.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "agent_choices.h"
#include "agent_options.h"
#include "agent_presence_win32.h"
#include "agent_report.h"
#include "camera_choice.h"
#include "capture_agent.h"
#include "capture_file.h"
#include "desktop_notifier.h"
#include "frame_writer.h"
#include "mf_agent_loop.h"
#include "mf_reader.h"
#include "path_facts.h"
#include "source_choice.h"
#include "visualiser_watch_win32.h"
#include "wide_text_win32.h"
#include "windows_error_win32.h"

namespace {

constexpr unsigned long stopWaitMilliseconds = 10000;

void complain(const std::string& message) { tellUser({Notice::Terminal, message}); }

int badOptions(const std::string& error) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", captureAgentCommand,
                 error.c_str(), captureAgentCommand);
    return exitBadOptions;
}

// The cameras in the order --list numbers them, which --source counts in.
std::vector<Source> camerasInListOrder(const AgentConfig& config) {
    std::vector<Source> cameras = MediaCameras().list();
    std::stable_partition(cameras.begin(), cameras.end(),
                          [](const Source& camera) { return camera.colour; });
    std::stable_partition(cameras.begin(), cameras.end(), [&](const Source& camera) {
        return !config.camera.empty() && camera.locator == config.camera;
    });
    return cameras;
}

// The symbolic link is each camera's identity, and names it for --source.
std::vector<CameraEntry> entriesOf(const std::vector<Source>& cameras) {
    std::vector<CameraEntry> entries;
    for (const Source& camera : cameras) {
        entries.push_back({camera.label, camera.locator, camera.colour, camera.locator});
    }
    return entries;
}

int listCameras() {
    // The symbolic link is long and means nothing to a reader.
    std::vector<CameraEntry> entries = entriesOf(MediaCameras().list());
    for (CameraEntry& entry : entries) entry.node.clear();
    std::fputs(listCameraEntries(entries, loadAgentConfig()).c_str(), stdout);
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

int stopRunningAgent() {
    unsigned long pid = 0;
    switch (AgentPresence::stopOther(&pid, stopWaitMilliseconds)) {
        case AgentPresence::StopOutcome::NoneRunning: std::printf("No agent is running.\n"); break;
        case AgentPresence::StopOutcome::Stopped:
            std::printf("Stopped the agent (process %lu).\n", pid);
            break;
        case AgentPresence::StopOutcome::Refused:
            complain("cannot stop the agent (process " + std::to_string(pid) +
                     "): " + windowsErrorText(GetLastError()));
            return exitFailed;
        case AgentPresence::StopOutcome::TimedOut:
            complain("the agent (process " + std::to_string(pid) + ") did not stop within " +
                     std::to_string(stopWaitMilliseconds / 1000) + " seconds");
            return exitFailed;
    }
    return finishOutput(exitDone);
}

// The build's visualisers, whose processes keep a bare-started agent going.
std::vector<std::string> visualiserPrograms() {
    std::vector<std::string> programs;
    std::istringstream names(LUMIGRAB_VISUALISERS);
    for (std::string name; names >> name;) programs.push_back(name);
    return programs;
}

int reportAlreadyRunning(const AgentOptions& options, unsigned long pid) {
    // Visualisers start the agent bare whenever they cannot see one; a
    // race with another start is normal and not worth a word.
    if (options.bare) return exitDone;
    if (pid > 0) {
        complain("another agent is already running (process " + std::to_string(pid) + ")");
    } else {
        complain("another agent is already running on this desktop");
    }
    return exitAlreadyRunning;
}

// What the agent follows for these options; false with a reason when the
// source named cannot be had.
bool chooseWhatToFollow(const AgentOptions& options, const AgentConfig& config,
                        SourceFollower::Settings* follow, std::string* reason) {
    if (options.source.empty()) {
        follow->following = Following::Any;
        follow->preferred = config.camera;
        follow->preferredName = config.cameraName;
        return true;
    }
    // Listing cameras may open them, so only when a camera may be meant.
    std::vector<Source> cameras;
    if (findBuiltinSource(options.source) == nullptr && !isUri(options.source)) {
        cameras = camerasInListOrder(config);
    }
    const SourceChoice choice = chooseSource(options.source, entriesOf(cameras), systemPathFacts);
    if (!choice.ok) {
        *reason = choice.error;
        return false;
    }
    if (choice.cameraIndex >= 0) {
        follow->following = Following::Named;
        follow->source = cameras[std::size_t(choice.cameraIndex)];
    } else {
        follow->following = Following::Off;
        follow->source = choice.source;
    }
    return true;
}

int runAgent(const AgentOptions& options) {
    unsigned long otherPid = 0;
    if (AgentPresence::otherAgentShown(&otherPid)) return reportAlreadyRunning(options, otherPid);
    AgentPresence presence;
    if (!presence.claim()) {
        AgentPresence::otherAgentShown(&otherPid);
        return reportAlreadyRunning(options, otherPid);
    }

    char directory[utf8PathCapacity];
    if (!captureDirectory(directory, sizeof directory)) {
        complain("no folder for the capture file");
        return exitNoFolder;
    }

    LoopSettings settings;
    settings.fps = options.fps;
    // Only an agent the visualisers started stops when they are gone.
    VisualiserWatch visualisers(visualiserPrograms());
    if (options.bare) settings.visualisersRunning = [&] { return visualisers.anyRunning(); };
    const AgentConfig config = loadAgentConfig();
    std::string reason;
    if (!chooseWhatToFollow(options, config, &settings.follow, &reason)) {
        complain("cannot open source '" + options.source + "': " + reason);
        return exitFailed;
    }

    unsigned long error = 0;
    if (!presence.announce(&error)) {
        complain("cannot create its window: " + windowsErrorText(error));
        return exitFailed;
    }

    AtomicFileWriter writer(directory, captureFileName);
    writer.removeLeftovers();
    FrameOutput output(writer, options.mirror);
    // A visualiser started from the Start menu has no console: camera
    // troubles reach its user as balloons of the agent's window too.
    DesktopNotifier notifier(presence.window());
    DesktopNotices notices;
    if (config.notifications) {
        setNoticeListener([&](const AgentMessage& message) {
            if (const std::optional<DesktopNotice> notice = notices.consider(message)) {
                notifier.show(*notice);
            }
        });
    }
    HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    MfAgentLoop loop(settings, output, stop);
    const int status = presence.serve([&] { return loop.run(); }, stop);
    setNoticeListener(nullptr);
    CloseHandle(stop);
    return status;
}

// The arguments in UTF-8, from the wide command line: the narrow one is in
// the code page, which may not hold a camera's or a file's name.
std::vector<std::string> arguments() {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; wide != nullptr && i < count; ++i) args.push_back(narrowed(wide[i]));
    LocalFree(wide);
    return args;
}

int agentMain(const std::vector<std::string>& args) {
    const OptionsResult parsed = parseAgentOptions(args);
    if (!parsed.ok) return badOptions(parsed.error);
    const AgentOptions& options = parsed.options;
    if (options.action == AgentOptions::Action::Help) {
        std::fputs(agentUsage(captureAgentCommand).c_str(), stdout);
        return finishOutput(exitDone);
    }
    if (options.action == AgentOptions::Action::Version) {
        std::printf("%s %s\n", captureAgentCommand, LUMIGRAB_VERSION);
        return finishOutput(exitDone);
    }
    if (!options.pipeline.empty()) {
        return badOptions(
            "option --pipeline takes a GStreamer description, and this agent "
            "reads cameras and files without GStreamer");
    }

    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    MFStartup(MF_VERSION);
    int status = exitDone;
    switch (options.action) {
        case AgentOptions::Action::List: status = listCameras(); break;
        case AgentOptions::Action::Stop: status = stopRunningAgent(); break;
        case AgentOptions::Action::Remember: status = rememberSource(options.source); break;
        case AgentOptions::Action::Forget: status = forgetCamera(); break;
        default: status = runAgent(options); break;
    }
    MFShutdown();
    CoUninitialize();
    return status;
}

}  // namespace

int main() {
    // What the agent prints is UTF-8; a console shows it as such only in
    // that code page, which is put back for the console's other programs.
    const UINT consolePage = GetConsoleOutputCP();
    if (consolePage != 0) SetConsoleOutputCP(CP_UTF8);
    const int status = agentMain(arguments());
    if (consolePage != 0) SetConsoleOutputCP(consolePage);
    return status;
}
