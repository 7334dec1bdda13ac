#pragma once

#include <string>
#include <vector>

// What a user chose once and the agent remembers, in a small text file of
// "name = value" lines in the user's configuration folder:
//
//   camera = <identity>       the camera a bare start prefers, while present
//   camera-name = <name>      how --list and the messages name it
//   notifications = off       no desktop notifications (on by default)
//   latency = <milliseconds>  network streams' buffer against jitter
//   serve-password = <text>   --serve asks clients for it (digest login)
//   serve-user = <name>       the user name that goes with it (lumigrab)
//
// The password is only ever read from here: a command line is visible to
// every user of the machine.
struct AgentConfig {
    std::string camera;
    std::string cameraName;
    bool notifications = true;
    int latencyMs = -1;  // negative: not set
    std::string servePassword;
    std::string serveUser;
};

constexpr const char* defaultServeUser = "lumigrab";

struct ConfigRead {
    AgentConfig config;
    // Lines that could not be used, each said in a sentence; they are
    // ignored, never fatal.
    std::vector<std::string> problems;
};

constexpr const char* configFileName = "lumigrab.conf";

ConfigRead parseConfig(const std::string& text);
std::string formatConfig(const AgentConfig& config);
