/*
 * Supplies the Windows wording of the agent's help: no device paths or pipelines among the
 * sources, --serve and --latency described as refused with status 2, the idle stop counted from
 * the last visualiser of its folder closing, and denied-camera advice that points to the system's
 * privacy settings.
 */
#include "agent_options.h"

SystemHelp systemHelp() {
    // extraStatuses is empty here, so no status is added to the common ones; idleStopSeconds is
    // spliced in with std::to_string.
    return {
        .sourceOptions =
            "  --source SOURCE   a camera by the number or name --list shows, a video\n"
            "                    file, a stream's URI (http://, rtsp://), or a built-in\n"
            "                    source (see below)\n",
        .serveOption =
            "  --serve [ADDRESS:]PORT\n"
            "                    only the Linux agent serves its picture to other\n"
            "                    machines; here it is refused (status 2)\n",
        .latencyOption =
            "  --latency MS      only the Linux agent buffers network streams for a\n"
            "                    time it is given; here it is refused (status 2)\n",
        .lifetime =
            "Started with no source named, as the visualisers start it, it takes the first\n"
            "camera that opens, else shows the built-in picture; it takes a camera that is\n"
            "plugged in later and goes back to the built-in picture a few seconds after\n"
            "its camera is pulled out, and stops " +
            std::to_string(idleStopSeconds) +
            " seconds after the last visualiser of its\n"
            "folder has closed. With a source named it keeps trying that source until it\n"
            "is stopped. Only one agent runs at a time; started with no arguments while\n"
            "another runs, it exits quietly.\n",
        .extraStatuses = "",
        .deniedAdvice =
            "allow desktop apps to use the camera in Settings, Privacy & security, "
            "Camera",
    };
}
