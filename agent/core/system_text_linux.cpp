/*
 * Supplies the Linux wording of the agent's help: the kinds of source it takes, serving its
 * picture over RTSP, network buffering, how it behaves from start to stop, one extra exit status
 * and what to do about a denied camera. The default stream latency and the idle stop time are read
 * from their constants each time the text is built, so the help keeps up with them.
 */
#include "agent_options.h"

// The fields are given by designated initializers, which C++ requires to follow the order in which
// SystemHelp declares them.
SystemHelp systemHelp() {
    // The lifetime text describes both ways of starting: a bare start that follows cameras and
    // stops after idleStopSeconds without readers, and a named source that is retried until the
    // agent is stopped.
    return {
        .sourceOptions =
            "  --source SOURCE   a camera by the number or name --list shows, a camera\n"
            "                    device (/dev/video0), a video file, a stream's URI\n"
            "                    (rtsp://, http://, file://), or a built-in source\n"
            "                    (see below)\n"
            "  --pipeline DESC   any GStreamer source description, e.g.\n"
            "                    \"videotestsrc pattern=ball\"; it may end in caps:\n"
            "                    \"v4l2src ! video/x-raw,width=640,height=480\"\n",
        .serveOption =
            "  --serve [ADDRESS:]PORT\n"
            "                    also serve the picture it writes to other machines, as\n"
            "                    rtsp://HOST:PORT/lumigrab, on all addresses unless one\n"
            "                    is given; with a serve-password line in lumigrab.conf\n"
            "                    clients must log in (user lumigrab, or serve-user). A\n"
            "                    port that is taken or not allowed ends it (status 1)\n",
        .latencyOption =
            "  --latency MS      how long network streams are buffered against a\n"
            "                    jittery network (default " +
            std::to_string(defaultStreamLatencyMs) +
            "; the more, the\n"
            "                    later the picture)\n",
        .lifetime =
            "Started with no source named, as the visualisers start it, it takes the first\n"
            "camera that opens, else shows the built-in picture; it takes a camera that is\n"
            "plugged in later or that another program lets go of, goes back to the\n"
            "built-in picture a few seconds after its camera is pulled out or falls\n"
            "silent, and stops when no visualiser has read the capture file for " +
            std::to_string(idleStopSeconds) +
            "\nseconds. With a source named it keeps trying that source until it is\n"
            "stopped. Only one agent runs at a time; started with no arguments while\n"
            "another runs, it exits quietly.\n",
        .extraStatuses = "  5  the X display went away\n",
        .deniedAdvice = "add yourself to the group that may use it and log in again",
    };
}
