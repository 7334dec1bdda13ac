#include <mfapi.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "agent_choices.h"
#include "agent_options.h"
#include "agent_presence_win32.h"
#include "agent_report.h"
#include "camera_choice.h"
#include "capture_agent.h"
#include "capture_file.h"
#include "frame_writer.h"
#include "mf_agent_loop.h"
#include "mf_reader.h"
#include "path_facts.h"
#include "source_choice.h"
#include "windows_error_win32.h"

namespace {

constexpr unsigned long stopWaitMilliseconds = 10000;

void complain(const std::string& message) { tellUser({Notice::Terminal, message}); }

int badOptions(const std::string& error) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", captureAgentCommand,
                 error.c_str(), captureAgentCommand);
    return exitBadOptions;
}

// The symbolic link is each camera's identity, and names it for --source.
std::vector<ListedCamera> listedCameras() {
    std::vector<ListedCamera> cameras;
    for (const Source& camera : MediaCameras().list()) {
        cameras.push_back({{camera.label, camera.locator, camera.colour, camera.locator}, camera});
    }
    return cameras;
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

int runAgent(const AgentOptions& options) {
    unsigned long otherPid = 0;
    if (AgentPresence::otherAgentShown(&otherPid))
        return reportAlreadyRunning(options, long(otherPid), "desktop");
    AgentPresence presence;
    if (!presence.claim()) {
        AgentPresence::otherAgentShown(&otherPid);
        return reportAlreadyRunning(options, long(otherPid), "desktop");
    }

    char directory[MAX_PATH];
    if (!captureDirectory(directory, sizeof directory)) {
        complain("no folder for the capture file");
        return exitNoFolder;
    }

    LoopSettings settings;
    settings.fps = options.fps;
    const AgentConfig config = loadAgentConfig();
    std::string reason;
    if (!chooseWhatToFollow(options, config, listedCameras, &settings.follow, &reason)) {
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
    HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    MfAgentLoop loop(settings, output, stop);
    const int status = presence.serve([&] { return loop.run(); }, stop);
    CloseHandle(stop);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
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
        // The symbolic link is long and means nothing to a reader.
        case AgentOptions::Action::List: status = listCameras(listedCameras, false); break;
        case AgentOptions::Action::Stop: status = stopRunningAgent(); break;
        case AgentOptions::Action::Remember:
            status = rememberCamera(options.source, listedCameras);
            break;
        case AgentOptions::Action::Forget: status = forgetCamera(); break;
        default: status = runAgent(options); break;
    }
    MFShutdown();
    CoUninitialize();
    return status;
}
