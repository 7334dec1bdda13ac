#include "agent_choices.h"

#include <cstdio>

#include "agent_options.h"
#include "agent_report.h"
#include "capture_agent.h"
#include "config_file.h"

namespace {

void say(const std::string& text) { tellUser({Notice::Terminal, text}); }

bool store(const AgentConfig& config) {
    std::string error;
    if (ConfigFile::write(formatConfig(config), &error)) return true;
    say(error);
    return false;
}

}  // namespace

AgentConfig loadAgentConfig() {
    std::string text, error;
    if (!ConfigFile::read(&text, &error)) {
        say(error + "; going without it");
        return {};
    }
    const ConfigRead read = parseConfig(text);
    for (const std::string& problem : read.problems) {
        say(ConfigFile::path() + ", " + problem + "; ignored");
    }
    return read.config;
}

int rememberCamera(const CameraEntry& camera) {
    AgentConfig config = loadAgentConfig();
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
    const std::string name = config.cameraName;
    config.camera.clear();
    config.cameraName.clear();
    if (!store(config)) return exitFailed;
    std::printf("Forgot camera '%s'.\n", name.c_str());
    return finishOutput(exitDone);
}

std::string listCameraEntries(std::vector<CameraEntry> cameras, const AgentConfig& config) {
    const std::vector<CameraEntry> order = bareStartOrder(std::move(cameras), config.camera);
    std::string text = cameraListing(order, captureAgentCommand, config.camera);
    const bool present = !order.empty() && order.front().identity == config.camera;
    if (!config.camera.empty() && !present) {
        const std::string& name = config.cameraName.empty() ? config.camera : config.cameraName;
        text += "The remembered camera '" + name + "' is not connected.\n";
    }
    return text;
}
