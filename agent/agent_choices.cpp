/*
 * Carries out the agent's commands that touch remembered choices and the choice of source. It
 * reads the configuration through ConfigFile and parseConfig, and writes it back through
 * formatConfig. It prints the camera list, remembers or forgets a camera, and turns the options
 * into what the source follower follows. Each command that lists cameras puts them through
 * inListOrder before chooseSource counts in them, so a number read from --list names the same
 * camera in --source and --remember. Problems go to the terminal only, and NoticeRelay forwards
 * desktop notices through a process-wide listener while it lives.
 */
#include "agent_choices.h"

#include <cstdio>

#include "agent_options.h"
#include "agent_report.h"
#include "capture_agent.h"
#include "config_file.h"
#include "path_facts.h"
#include "source_choice.h"

namespace {

// A Terminal notice never reaches a desktop listener, because tellUser forwards only notices of
// other kinds.
void say(const std::string& text) { tellUser({Notice::Terminal, text}); }

// Replaces the whole file. On failure the reason is told and false comes back, so callers return
// exitFailed before printing any success message.
bool store(const AgentConfig& config) {
    std::string error;
    if (ConfigFile::write(formatConfig(config), &error)) return true;
    say(error);
    return false;
}

}  // namespace

AgentConfig loadAgentConfig() {
    std::string text, error;
    // A file that exists but cannot be read does not stop the agent: it goes on with the defaults
    // of an empty AgentConfig.
    if (!ConfigFile::read(&text, &error)) {
        say(error + "; going without it");
        return {};
    }
    const ConfigRead read = parseConfig(text);
    // Each unusable line is told with the file's path in front and then skipped; every good
    // setting in the file is still used.
    for (const std::string& problem : read.problems) {
        say(ConfigFile::path() + ", " + problem + "; ignored");
    }
    return read.config;
}

namespace {

// The cameras in the order --list numbers them, which --source counts in.
std::vector<ListedCamera> inListOrder(const CameraLister& lister, const AgentConfig& config) {
    // Lists afresh on each call, which may open cameras. The reorder is keyed on config.camera,
    // and listCameras relies on the remembered camera coming first when it is present.
    std::vector<ListedCamera> cameras = lister();
    putInBareStartOrder(
        cameras, config.camera, [](const ListedCamera& camera) { return camera.entry.colour; },
        [](const ListedCamera& camera) { return camera.entry.identity; });
    return cameras;
}

// Keeps the order, so an index into the entries is also an index into the ListedCamera vector;
// chooseWhatToFollow relies on that.
std::vector<CameraEntry> entriesOf(const std::vector<ListedCamera>& cameras) {
    std::vector<CameraEntry> entries;
    for (const ListedCamera& camera : cameras) entries.push_back(camera.entry);
    return entries;
}

}  // namespace

int listCameras(const CameraLister& lister, bool showNodes) {
    const AgentConfig config = loadAgentConfig();
    std::vector<CameraEntry> cameras = entriesOf(inListOrder(lister, config));
    if (!showNodes) {
        // With the node cleared, cameraListing is given no node text to show.
        for (CameraEntry& camera : cameras) camera.node.clear();
    }
    std::string text = cameraListing(cameras, captureAgentCommand, config.camera);
    // Since the remembered camera is moved to the front when connected, checking the first entry
    // is enough. The empty-camera case is excluded by the test below, not here.
    const bool present = !cameras.empty() && cameras.front().identity == config.camera;
    if (!config.camera.empty() && !present) {
        // Falls back to the identity when no name was stored.
        const std::string& name = config.cameraName.empty() ? config.camera : config.cameraName;
        text += "The remembered camera '" + name + "' is not connected.\n";
    }
    std::fputs(text.c_str(), stdout);
    // A failed write to standard output turns into exitFailed here.
    return finishOutput(exitDone);
}

int rememberCamera(const std::string& source, const CameraLister& lister) {
    AgentConfig config = loadAgentConfig();
    const std::vector<CameraEntry> cameras = entriesOf(inListOrder(lister, config));
    const SourceChoice choice = chooseSource(source, cameras, systemPathFacts);
    // A negative index with ok set means the source resolved to something that is not a camera,
    // such as a built-in picture.
    if (choice.cameraIndex < 0) {
        say("cannot remember '" + source +
            "': " + (choice.ok ? std::string("it is not a camera") : choice.error));
        return exitFailed;
    }
    const CameraEntry& camera = cameras[std::size_t(choice.cameraIndex)];
    // The identity is what later starts compare against; the name is kept only for listings and
    // messages.
    config.camera = camera.identity;
    config.cameraName = camera.name;
    if (!store(config)) return exitFailed;
    std::printf(
        "Remembered camera '%s'. An agent started without a source, as the visualisers\n"
        "start it, takes it first whenever it is connected (from its next start).\n",
        camera.name.c_str());
    return finishOutput(exitDone);
}

int forgetCamera() {
    AgentConfig config = loadAgentConfig();
    if (config.camera.empty()) {
        std::printf("No camera is remembered.\n");
        return finishOutput(exitDone);
    }
    // Copied before the clearing below, which would otherwise leave nothing to print.
    const std::string name = config.cameraName;
    config.camera.clear();
    config.cameraName.clear();
    if (!store(config)) return exitFailed;
    std::printf("Forgot camera '%s'.\n", name.c_str());
    return finishOutput(exitDone);
}

bool chooseWhatToFollow(const AgentOptions& options, const AgentConfig& config,
                        const CameraLister& lister, SourceFollower::Settings* follow) {
    // A pipeline wins over everything and turns following off. The displayed form has passwords
    // taken out, while the pipeline as given is kept for use.
    if (!options.pipeline.empty()) {
        follow->following = Following::Off;
        follow->source = {SourceKind::Pipeline, withoutPasswords(options.pipeline),
                          options.pipeline};
        return true;
    }
    // With no source, any camera may be followed, with the remembered one preferred.
    if (options.source.empty()) {
        follow->following = Following::Any;
        follow->preferred = config.camera;
        follow->preferredName = config.cameraName;
        return true;
    }
    std::vector<ListedCamera> cameras;
    // Cameras are listed only when the source could name one (neither a built-in name nor a URI),
    // since listing may open cameras. Otherwise chooseSource gets an empty list.
    if (findBuiltinSource(options.source) == nullptr && !isUri(options.source)) {
        cameras = inListOrder(lister, config);
    }
    const SourceChoice choice = chooseSource(options.source, entriesOf(cameras), systemPathFacts);
    if (!choice.ok) {
        say("cannot open source '" + options.source + "': " + choice.error);
        return false;
    }
    if (choice.cameraIndex >= 0) {
        follow->following = Following::Named;
        // The ListedCamera's own Source is used, which entriesOf dropped, at the same index
        // chooseSource returned.
        follow->source = cameras[std::size_t(choice.cameraIndex)].source;
    } else {
        follow->following = Following::Off;
        follow->source = choice.source;
    }
    return true;
}

int reportAlreadyRunning(const AgentOptions& options, long pid, const char* place) {
    // A bare start returns exitDone without a word, so a visualiser's repeated starts stay silent.
    if (options.bare) return exitDone;
    if (pid > 0) {
        say("another agent is already running (process " + std::to_string(pid) + ")");
    } else {
        say(std::string("another agent is already running on this ") + place);
    }
    return exitAlreadyRunning;
}

NoticeRelay::NoticeRelay(const AgentConfig& config, DesktopNotifier& notifier) {
    // With notifications off, notifier_ stays null, no listener is set, and show does nothing.
    if (!config.notifications) return;
    notifier_ = &notifier;
    // The lambda owns its DesktopNotices and is mutable so consider can update it across messages.
    // It holds the notifier by reference, so the notifier must outlive this relay.
    setNoticeListener([&notifier, notices = DesktopNotices()](const AgentMessage& message) mutable {
        if (const std::optional<DesktopNotice> notice = notices.consider(message)) {
            notifier.show(*notice);
        }
    });
}

// Clearing the listener stops forwarding before the notifier the lambda refers to can go away.
NoticeRelay::~NoticeRelay() { setNoticeListener(nullptr); }

// Goes straight to the notifier, bypassing the DesktopNotices filter the listener applies.
void NoticeRelay::show(const DesktopNotice& notice) const {
    if (notifier_ != nullptr) notifier_->show(notice);
}
