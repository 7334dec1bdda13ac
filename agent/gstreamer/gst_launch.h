#pragma once

#include <string>

#include "camera_modes.h"
#include "camera_paths.h"
#include "source.h"

// The text of the pipelines the agent asks GStreamer for. Plain string work,
// so it is tested without GStreamer.

constexpr const char* appSinkName = "lumigrab_sink";
constexpr const char* cameraInputName = "lumigrab_camera_input";
// The element that opens a URI.
constexpr const char* uriSourceName = "lumigrab_uri";
// What the caps at the end of a pipeline description become: the mode the
// user asked the source for.
constexpr const char* askedCapsName = "lumigrab_asked";
// The first element after the source in the capture tail.
constexpr const char* rateElementName = "lumigrab_rate";
// Element names the agent keeps for itself in a pipeline description.
constexpr const char* reservedNamePrefix = "lumigrab_";

// The front of the pipeline for `source`, before captureTail(). For a camera
// listed by the device monitor, the camera's own element, reached through
// `api`, is linked to the element named cameraInputName. A camera or device
// is asked for `mode` (modeCaps) first where that is given.
std::string sourceLaunch(const Source& source, CameraApi api = CameraApi::V4l2,
                         const std::string& mode = {});

// Caps that ask a camera for one of its modes at `rate` frames a second.
std::string modeCaps(const OfferedMode& mode, double rate);

// Everything after the source: rate limit, crop to the frame's 4:3 shape,
// scale, convert to BGR 160x120, and a sink that keeps only the newest frame.
std::string captureTail(int fps);

// A pipeline description split before caps at its end ("v4l2src !
// video/x-raw,width=640"): such a description names the mode it wants, and
// its caps only parse once something follows them. `caps` is empty when
// the description does not end in caps.
struct TrailingCaps {
    std::string front;
    std::string caps;
};
TrailingCaps splitTrailingCaps(const std::string& description);

// `text` as a double-quoted value that the pipeline parser reads back as is.
std::string quoteForLaunch(const std::string& text);
