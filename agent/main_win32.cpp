/*
 * The Windows agent's entry point, which reads cameras and files with Media Foundation instead of
 * GStreamer. It takes the arguments as UTF-8 and refuses the GStreamer-only options. It then
 * starts COM and Media Foundation and lists, remembers, forgets or stops, or runs the agent. A run
 * claims the agent's window so that one agent runs per desktop, then chooses what to follow. It
 * runs an MfAgentLoop alongside the window's messages, with camera notices forwarded to the loop
 * and a manual-reset event that ends it. When Media Foundation is missing or fails to start, the
 * agent still runs: the reason travels as mediaMissing, and no camera is followed or watched.
 */
#include <windows.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "agent_choices.h"
#include "agent_options.h"
#include "agent_presence_win32.h"
#include "agent_report.h"
#include "builtin_pictures.h"
#include "capture_agent.h"
#include "capture_file.h"
#include "desktop_notifier.h"
#include "device_watch_win32.h"
#include "frame_writer.h"
#include "mf_agent_loop.h"
#include "mf_library.h"
#include "mf_reader.h"
#include "test_camera_library.h"
#include "visualiser_watch_win32.h"
#include "wide_text_win32.h"
#include "windows_error_win32.h"

namespace {

// The timeout message divides this by 1000, so it says 10 seconds.
constexpr unsigned long stopWaitMilliseconds = 10000;

// The tests' pretend cameras, where they are named; else the system's.
const TestCameraLibrary* testCameras = nullptr;

void complain(const std::string& message) { tellUser({Notice::Terminal, message}); }

int badOptions(const std::string& error) {
    // Also used for options this agent refuses, so those read just like parse errors and exit with
    // the same code.
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", captureAgentCommand,
                 error.c_str(), captureAgentCommand);
    return exitBadOptions;
}

// The symbolic link is each camera's identity, and names it for --source.
std::vector<ListedCamera> listedCameras() {
    std::vector<ListedCamera> cameras;
    for (const Source& camera : testCameras ? testCameras->list() : MediaCameras().list()) {
        // The entry is built from the Source itself, with the locator filling two of its places.
        cameras.push_back({{camera.label, camera.locator, camera.colour, camera.locator}, camera});
    }
    return cameras;
}

std::vector<ListedCamera> listedCamerasWithModes() {
    std::vector<ListedCamera> cameras = listedCameras();
    // Test cameras get no modes, so --modes lists them bare; each system camera is asked for its
    // modes by its locator.
    if (testCameras) return cameras;
    for (ListedCamera& camera : cameras)
        camera.entry.modes = MediaCameras::modes(camera.source.locator);
    return cameras;
}

int stopRunningAgent() {
    unsigned long pid = 0;
    // stopOther fills `pid` where there is a process; for Refused, GetLastError is read at once,
    // before another call can change it.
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
    // The build names the visualisers in one whitespace-separated string, which is split here word
    // by word.
    for (std::string name; names >> name;) programs.push_back(name);
    return programs;
}

// `mediaMissing`: why there are no cameras and video files, empty when there
// are.
int runAgent(const AgentOptions& options, const std::string& mediaMissing) {
    unsigned long otherPid = 0;
    // Checked before the claim and again after a failed claim, since another agent may claim the
    // window in between; the second call only fetches its process id for the report.
    if (AgentPresence::otherAgentShown(&otherPid))
        return reportAlreadyRunning(options, long(otherPid), "desktop");
    AgentPresence presence;
    if (!presence.claim()) {
        AgentPresence::otherAgentShown(&otherPid);
        return reportAlreadyRunning(options, long(otherPid), "desktop");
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
    // The callback holds `visualisers` by reference; it stays valid because the loop that calls it
    // ends before runAgent returns.
    if (options.bare) settings.visualisersRunning = [&] { return visualisers.anyRunning(); };
    const AgentConfig config = loadAgentConfig();
    const bool builtinNamed = findBuiltinSource(options.source) != nullptr;
    // Without Media Foundation, a named source other than a built-in picture can never open, so
    // the run ends here; a built-in source, or none at all, still runs.
    if (!mediaMissing.empty() && !options.source.empty() && !builtinNamed) {
        complain("cannot open source '" + options.source + "': " + mediaMissing);
        return exitFailed;
    }
    if (!chooseWhatToFollow(options, config, listedCameras, &settings.follow)) return exitFailed;
    // No camera can come, so none is said to be missing.
    if (!mediaMissing.empty()) settings.follow.preferred.clear();

    unsigned long error = 0;
    // Announced before the notifier and the camera watch, which both take presence.window().
    if (!presence.announce(&error)) {
        complain("cannot create its window: " + windowsErrorText(error));
        return exitFailed;
    }

    AtomicFileWriter writer(directory, captureFileName);
    writer.removeLeftovers();
    FrameOutput output(writer, options.mirror);
    DesktopNotifier notifier(presence.window());
    const NoticeRelay relay(config, notifier);
    // Once, at the start: a bare start shows the built-in picture as if no
    // camera were plugged in, and the user should know why.
    if (!mediaMissing.empty() && options.source.empty()) {
        tellUser({Notice::Unsupported, mediaMissing});
    }
    // Without Media Foundation no camera can come, so none is watched for.
    std::optional<DeviceWatch> cameraWatch;
    if (mediaMissing.empty()) {
        cameraWatch.emplace(presence.window());
        unsigned long watchError = 0;
        // When Windows sends no camera notices, camerasWatched stays false and the loop looks for
        // cameras itself every few seconds.
        settings.camerasWatched = cameraWatch->watching(&watchError);
        if (!settings.camerasWatched) {
            complain("Windows will not say when cameras come and go (" +
                     windowsErrorText(watchError) + "); looking for them every few seconds");
        }
    }
    // A manual-reset event that starts unsignalled: once set, it stays set, so every wait on it
    // sees the stop; it is closed after serve returns.
    HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // TestCameraLoop is built as an MfAgentLoop, so one pointer holds either loop, each with the
    // same settings, output and event.
    const std::unique_ptr<MfAgentLoop> loop =
        testCameras ? std::make_unique<TestCameraLoop>(*testCameras, settings, output, stop)
                    : std::make_unique<MfAgentLoop>(settings, output, stop);
    // The handler holds `loop` by reference and is removed before the loop is destroyed at the end
    // of runAgent, so no later notice can reach a freed loop.
    presence.onDeviceChange([&loop](WPARAM event, LPARAM data) {
        if (DeviceWatch::concernsCameras(event, data)) loop->camerasChanged();
    });
    // serve runs loop->run() together with the window's messages and uses `stop` to end it; its
    // result is the exit status.
    const int status = presence.serve([&] { return loop->run(); }, stop);
    presence.onDeviceChange(nullptr);
    CloseHandle(stop);
    return status;
}

// The arguments in UTF-8, from the wide command line: the narrow one is in
// the code page, which may not hold a camera's or a file's name.
std::vector<std::string> arguments() {
    int count = 0;
    // Index 0 is the program itself and is skipped; a null result gives no arguments.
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
    // These options parse on every platform but are refused here, before COM or Media Foundation
    // starts.
    if (!options.pipeline.empty()) {
        return badOptions(
            "option --pipeline takes a GStreamer description, and this agent "
            "reads cameras and files without GStreamer");
    }
    if (options.latencyMs >= 0) {
        return badOptions(
            "option --latency sets how long GStreamer buffers a network stream, and this "
            "agent plays streams without GStreamer");
    }
    if (options.servePort != 0) {
        return badOptions(
            "option --serve is for the Linux agent; this agent cannot serve its picture "
            "to other machines, but can take one with --source rtsp://HOST:PORT/lumigrab");
    }

    const std::unique_ptr<TestCameraLibrary> pretendCameras = TestCameraLibrary::fromEnvironment();
    testCameras = pretendCameras.get();
    // COM stays up for the whole action and is uninitialised at the end, whichever action ran.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const MediaFoundation* media = mediaFoundation();
    std::string mediaMissing;
    if (media == nullptr) {
        mediaMissing = mediaFeaturePackAdvice(mediaFoundationMissing());
    } else if (const HRESULT started = media->startup(MF_VERSION, MFSTARTUP_FULL);
               FAILED(started)) {
        mediaMissing = "cameras and video files need Media Foundation, which did not start: " +
                       mediaErrorText(started);
        // Cleared so that shutdown is never called on a library that did not start.
        media = nullptr;
    }
    int status = exitDone;
    switch (options.action) {
        case AgentOptions::Action::List:
        case AgentOptions::Action::Remember:
            // Listing and remembering need cameras, so without Media Foundation they fail with the
            // reason; stop and forget do not need it.
            if (!mediaMissing.empty()) {
                complain(mediaMissing);
                status = exitFailed;
            } else if (options.action == AgentOptions::Action::List) {
                // The symbolic link is long and means nothing to a reader.
                status = listCameras(options.modes ? listedCamerasWithModes : listedCameras, false);
            } else {
                status = rememberCamera(options.source, listedCameras);
            }
            break;
        case AgentOptions::Action::Stop: status = stopRunningAgent(); break;
        case AgentOptions::Action::Forget: status = forgetCamera(); break;
        default: status = runAgent(options, mediaMissing); break;
    }
    if (media != nullptr) media->shutdown();
    CoUninitialize();
    return status;
}

}  // namespace

int main() {
    // What the agent prints is UTF-8; a console shows it as such only in
    // that code page, which is put back for the console's other programs.
    const UINT consolePage = GetConsoleOutputCP();
    // GetConsoleOutputCP returns 0 when it fails, and the code page is then left alone both before
    // and after.
    if (consolePage != 0) SetConsoleOutputCP(CP_UTF8);
    const int status = agentMain(arguments());
    if (consolePage != 0) SetConsoleOutputCP(consolePage);
    return status;
}
