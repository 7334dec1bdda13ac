/*
 * Parses the agent's command line into AgentOptions and builds its --help text. parseAgentOptions
 * walks the arguments once and returns at the first malformed option or value. Along the way it
 * notes the last action option and the last option that only capturing uses. After the loop, the
 * combination rules run in a fixed order: help, then action conflicts, then --remember's own
 * rules, then --modes, then actions against capture options, then --source against --pipeline.
 * parseWhole and parseServe check the numeric and address values, and finishOutput turns a failed
 * write to standard output into exitFailed.
 */
#include "agent_options.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "builtin_pictures.h"
#include "capture_agent.h"
#include "capture_file.h"

namespace {

// A whole number from `lowest` to `highest`, digits only.
bool parseWhole(const std::string& text, int lowest, int highest, int* number) {
    // strtol would also accept a sign or leading spaces; the first-digit test refuses them. "030"
    // gives 30, and "1e3" fails at *end.
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    char* end = nullptr;
    // errno is cleared first so that ERANGE from an overflowing number can be told apart from a
    // stale error.
    errno = 0;
    long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < lowest || value > highest) return false;
    *number = int(value);
    return true;
}

// "[ADDRESS:]PORT"; an IPv6 address goes in brackets, as in a URL.
bool parseServe(const std::string& text, std::string* address, int* port, std::string* why) {
    // With no colon the whole text is the port and the address stays empty.
    std::string portText = text;
    address->clear();
    // Splits at the last colon. So "[::1]:8554" gives "[::1]" and "8554", and the brackets are
    // stripped to "::1". Written as "::1:8554", the address part still holds a colon and is
    // refused.
    const std::size_t colon = text.rfind(':');
    if (colon != std::string::npos) {
        *address = text.substr(0, colon);
        portText = text.substr(colon + 1);
        if (address->size() >= 2 && address->front() == '[' && address->back() == ']') {
            *address = address->substr(1, address->size() - 2);
        } else if (address->find(':') != std::string::npos) {
            *why = "an IPv6 address goes in brackets, as in [::1]:8554";
            return false;
        }
        // Refuses ":8554" and also "[]:8554", which is empty once its brackets are stripped.
        if (address->empty()) {
            *why = "nothing before ':' names an address";
            return false;
        }
        for (char c : *address) {
            if (std::isspace(static_cast<unsigned char>(c)) || c == '/' || c == '[' || c == ']') {
                *why = "'" + *address + "' is not an address";
                return false;
            }
        }
    }
    // At most five digits are passed to strtol, so it cannot overflow. Non-digits leave the value
    // 0, which fails the range like "0" and "70000" do.
    bool digits = !portText.empty() && portText.size() <= 5;
    for (char c : portText) digits = digits && c >= '0' && c <= '9';
    const long value = digits ? std::strtol(portText.c_str(), nullptr, 10) : 0;
    if (value < 1 || value > 65535) {
        *why = "the port must be a whole number from 1 to 65535";
        return false;
    }
    *port = int(value);
    return true;
}

// The result keeps ok false, so callers see a failure with this message.
OptionsResult failure(std::string message) {
    OptionsResult result;
    result.error = std::move(message);
    return result;
}

}  // namespace

OptionsResult parseAgentOptions(const std::vector<std::string>& args) {
    OptionsResult result;
    AgentOptions& options = result.options;
    // Only an empty argument list counts as bare; any option at all, even --fps, makes the start
    // non-bare.
    options.bare = args.empty();
    bool help = false;
    std::string actionOption;   // the last of --version, --list, --stop
    std::string captureOption;  // the last option that only capturing uses
    std::string conflict;

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool inlineValue = false;
        std::size_t equals = name.find('=');
        // Only names starting with "--" are split at '='. "-h=x" stays whole and is reported as an
        // unknown option.
        if (name.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
            inlineValue = true;
        }

        // Without an inline value, this consumes the next argument whatever it is, so "--source
        // --mirror" takes "--mirror" as the source. An empty value counts as missing, so
        // "--source=" fails.
        auto takeValue = [&](std::string* out) {
            if (inlineValue) {
                *out = value;
            } else if (i + 1 < args.size()) {
                *out = args[++i];
            } else {
                return false;
            }
            return !out->empty();
        };
        const bool isFlag = name == "--help" || name == "-h" || name == "--version" ||
                            name == "--list" || name == "--stop" || name == "--mirror" ||
                            name == "--remember" || name == "--forget" || name == "--modes";
        // Refuses forms such as "--list=yes".
        if (isFlag && inlineValue) return failure("option " + name + " takes no value");

        if (name == "--help" || name == "-h") {
            help = true;
        } else if (name == "--version" || name == "--list" || name == "--stop" ||
                   name == "--remember" || name == "--forget") {
            const auto action = name == "--version"    ? AgentOptions::Action::Version
                                : name == "--list"     ? AgentOptions::Action::List
                                : name == "--stop"     ? AgentOptions::Action::Stop
                                : name == "--remember" ? AgentOptions::Action::Remember
                                                       : AgentOptions::Action::Forget;
            // Repeating the same action is allowed. A different action is recorded as a conflict
            // but parsing goes on, so a later --help can still win and a malformed option is still
            // reported first.
            if (!actionOption.empty() && actionOption != name) {
                conflict = "options " + actionOption + " and " + name + " cannot be used together";
            }
            actionOption = name;
            options.action = action;
        } else if (name == "--modes") {
            options.modes = true;
        } else if (name == "--mirror") {
            options.mirror = true;
            // Only the last capture option is kept; the conflict messages below name that one.
            captureOption = name;
        } else if (name == "--source") {
            if (!takeValue(&options.source)) return failure("option --source needs a value");
            captureOption = name;
        } else if (name == "--pipeline") {
            if (!takeValue(&options.pipeline)) return failure("option --pipeline needs a value");
            captureOption = name;
        } else if (name == "--fps") {
            std::string text;
            if (!takeValue(&text)) return failure("option --fps needs a value");
            if (!parseWhole(text, minimumFps, maximumFps, &options.fps)) {
                return failure("option --fps needs a whole number from " +
                               std::to_string(minimumFps) + " to " + std::to_string(maximumFps) +
                               ", not '" + text + "'");
            }
            captureOption = name;
        } else if (name == "--latency") {
            std::string text;
            if (!takeValue(&text)) return failure("option --latency needs a value");
            if (!parseWhole(text, 0, maximumStreamLatencyMs, &options.latencyMs)) {
                return failure("option --latency needs milliseconds from 0 to " +
                               std::to_string(maximumStreamLatencyMs) + ", not '" + text + "'");
            }
            captureOption = name;
        } else if (name == "--serve") {
            std::string text, why;
            if (!takeValue(&text)) return failure("option --serve needs [ADDRESS:]PORT");
            if (!parseServe(text, &options.serveAddress, &options.servePort, &why)) {
                return failure("option --serve takes [ADDRESS:]PORT, not '" + text + "': " + why);
            }
            captureOption = name;
        } else if (name.compare(0, 1, "-") == 0) {
            return failure("unknown option '" + name + "'");
        } else {
            return failure("unexpected argument '" + name + "'");
        }
    }

    // Help is checked before the conflict, so "--list --stop --help" prints the help. This is
    // reached only if every argument parsed.
    if (help) {
        options.action = AgentOptions::Action::Help;
        result.ok = true;
        return result;
    }
    if (!conflict.empty()) return failure(conflict);
    // Returns here, so the --modes rule and the action-against-capture rule below are not applied
    // to --remember.
    if (options.action == AgentOptions::Action::Remember) {
        // The one action that takes a source: the camera to remember.
        if (options.source.empty()) return failure("option --remember needs --source CAMERA");
        if (captureOption != "--source") {
            return failure("options --remember and " + captureOption + " cannot be used together");
        }
        result.ok = true;
        return result;
    }
    if (options.modes && options.action != AgentOptions::Action::List) {
        return failure("option --modes goes with --list");
    }
    // "--list --fps 10" fails with "options --list and --fps cannot be used together".
    if (!actionOption.empty() && !captureOption.empty()) {
        return failure("options " + actionOption + " and " + captureOption +
                       " cannot be used together");
    }
    // Both are capture options, so this is reached only without an action.
    if (!options.source.empty() && !options.pipeline.empty()) {
        return failure("options --source and --pipeline cannot be used together");
    }
    result.ok = true;
    return result;
}

std::string agentUsage(const std::string& program) {
    const SystemHelp help = systemHelp();
    std::string text = "Usage: " + program +
                       " [OPTION]...\n"
                       "Writes the newest camera frame for the visualisers, 160x120 pixels, about\n"
                       "--fps times a second.\n"
                       "\n" +
                       std::string(help.sourceOptions) + "  --fps N           frames a second, " +
                       std::to_string(minimumFps) + " to " + std::to_string(maximumFps) +
                       " (default 30)\n" + help.latencyOption + help.serveOption +
                       "  --mirror          mirror left and right, as in a selfie view\n"
                       "  --list            list the cameras it can see, marking the default\n"
                       "  --modes           with --list: also each camera's picture modes\n"
                       "  --remember        with --source CAMERA: the camera a bare start, as the\n"
                       "                    visualisers make it, prefers while it is connected\n"
                       "  --forget          forget the remembered camera\n"
                       "  --stop            stop the running agent and wait for it to end\n"
                       "  --help            show this help\n"
                       "  --version         show the version\n"
                       "\n"
                       "Built-in sources:\n";
    for (const BuiltinSource& builtin : builtinSources()) {
        text += "  ";
        text += builtin.name;
        // Pads each name to 18 columns so the summaries line up with the option descriptions
        // above.
        text.append(18 - std::string(builtin.name).size(), ' ');
        text += builtin.summary;
        text += '\n';
    }
    text += "\n" + help.lifetime +
            "\n"
            "The capture folder needs room for two frames (" +
            std::to_string(2 * captureFrameBytes / 1000) +
            " kB): each frame is written\n"
            "beside the last before it replaces it.\n"
            "\n"
            "Exit status:\n"
            "  0  stopped as asked or on its own (see above), or information printed\n"
            "  1  the named source can never play (no video in it, a malformed pipeline,\n"
            "     no decoder installed), output cannot be written, or --stop could not stop\n"
            "     the agent\n"
            "  2  bad or conflicting options\n"
            "  3  another agent is already running\n"
            "  4  no usable folder for the capture file\n" +
            help.extraStatuses;
    return text;
}

int finishOutput(int status) {
    // ferror also catches a write that failed earlier, even when this flush itself succeeds.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "%s: cannot write the output: %s\n", captureAgentCommand,
                     std::strerror(errno));
        return exitFailed;
    }
    return status;
}
