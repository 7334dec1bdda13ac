/*
 * Converts the configuration file's text to an AgentConfig and back. parseConfig reads line by
 * line and skips blanks and # comments; when a setting repeats, the later line wins. Instead of
 * failing on a line it cannot use, it records a sentence naming that line. After all lines it
 * drops a camera-name with no camera and a serve-user with no serve-password. formatConfig writes
 * only settings that differ from the defaults, with line breaks in values turned to spaces.
 */
#include "agent_config.h"

#include <cctype>
#include <cstdlib>
#include <sstream>

#include "agent_options.h"

namespace {

// The unsigned char cast keeps isspace defined for bytes above 127. A line of only spaces yields
// an empty string.
std::string trimmed(const std::string& text) {
    std::size_t start = 0, end = text.size();
    while (start < end && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
    while (end > start && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(start, end - start);
}

}  // namespace

ConfigRead parseConfig(const std::string& text) {
    ConfigRead read;
    std::istringstream lines(text);
    std::string line;
    // Blank and comment lines are counted too, so the number in a message matches the line a user
    // sees in an editor.
    for (int number = 1; std::getline(lines, line); ++number) {
        const std::string content = trimmed(line);
        if (content.empty() || content[0] == '#') continue;
        const std::string where = "line " + std::to_string(number) + ": ";
        // Splits at the first '=', so a value may hold more: "serve-password = a=b" gives the
        // password "a=b".
        const std::size_t equals = content.find('=');
        if (equals == std::string::npos) {
            read.problems.push_back(where + "not a \"name = value\" setting");
            continue;
        }
        const std::string name = trimmed(content.substr(0, equals));
        const std::string value = trimmed(content.substr(equals + 1));
        // Assignment rather than a check, so a later line for the same setting replaces an earlier
        // one.
        if (name == "camera") {
            read.config.camera = value;
        } else if (name == "camera-name") {
            read.config.cameraName = value;
        } else if (name == "notifications") {
            if (value == "on" || value == "off") {
                read.config.notifications = value == "on";
            } else {
                read.problems.push_back(where + "notifications takes on or off, not '" + value +
                                        "'");
            }
        } else if (name == "latency") {
            char* end = nullptr;
            const long ms = std::strtol(value.c_str(), &end, 10);
            // The leading-digit test refuses "-5", "+5" and an empty value, which strtol alone
            // would accept or read as 0. The *end test refuses "100ms". An overflowing number
            // comes back from strtol as LONG_MAX, which fails the maximum. "250" gives 250.
            if (!value.empty() && std::isdigit(static_cast<unsigned char>(value[0])) &&
                *end == '\0' && ms <= maximumStreamLatencyMs) {
                read.config.latencyMs = int(ms);
            } else {
                read.problems.push_back(where + "latency takes milliseconds from 0 to " +
                                        std::to_string(maximumStreamLatencyMs) + ", not '" + value +
                                        "'");
            }
        } else if (name == "serve-password") {
            // Never repeated in a message: that would print it.
            if (value.empty()) {
                // An empty value leaves any password from an earlier line in place.
                read.problems.push_back(where + "serve-password is empty");
            } else {
                read.config.servePassword = value;
            }
        } else if (name == "serve-user") {
            read.config.serveUser = value;
        } else {
            read.problems.push_back(where + "unknown setting '" + name + "'");
        }
    }
    // Checked after every line is read, so it does not matter whether camera-name comes before or
    // after camera.
    if (read.config.camera.empty() && !read.config.cameraName.empty()) {
        read.problems.push_back("camera-name without camera");
        read.config.cameraName.clear();
    }
    // Also after the loop, so the order of serve-user and serve-password lines does not matter.
    if (read.config.servePassword.empty() && !read.config.serveUser.empty()) {
        read.problems.push_back("serve-user without serve-password");
        read.config.serveUser.clear();
    }
    return read;
}

std::string formatConfig(const AgentConfig& config) {
    // A value is one line, whatever a camera calls itself.
    const auto oneLine = [](std::string value) {
        for (char& c : value) {
            if (c == '\n' || c == '\r') c = ' ';
        }
        return trimmed(value);
    };
    std::string text = "# lumigrab's remembered choices; see lumigrab --help.\n";
    if (!config.camera.empty()) {
        text += "camera = " + oneLine(config.camera) + "\n";
        // The name is written even when empty, and only together with camera, so parseConfig never
        // finds camera-name without camera in this output.
        text += "camera-name = " + oneLine(config.cameraName) + "\n";
    }
    // Notifications on is the default, so only off is written.
    if (!config.notifications) text += "notifications = off\n";
    // A negative latency means unset and is left out; a written value starts with a digit, as
    // parseConfig requires.
    if (config.latencyMs >= 0) text += "latency = " + std::to_string(config.latencyMs) + "\n";
    if (!config.servePassword.empty()) {
        text += "serve-password = " + oneLine(config.servePassword) + "\n";
        // serve-user is written only alongside a password, matching parseConfig, which drops a
        // user with no password.
        if (!config.serveUser.empty()) text += "serve-user = " + oneLine(config.serveUser) + "\n";
    }
    return text;
}
