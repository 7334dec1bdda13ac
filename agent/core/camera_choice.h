#pragma once

#include <algorithm>
#include <string>
#include <vector>

// A camera as --list shows it: numbered from 1 in the order a bare start
// tries them, so the first is the one a bare start takes.
struct CameraEntry {
    std::string name;
    std::string node;  // device path or PipeWire node, where known
    // False for a camera that offers only greyscale or infrared pictures
    // (a face-login camera): it can be chosen, but a bare start tries it last.
    bool colour = true;
    // What stays the same when it is plugged in again: a serial number or
    // the port it is plugged into where the system knows one.
    std::string identity = {};
    // What it offers, in words, where --list is asked for its modes.
    std::string modes = {};
};

struct CameraPick {
    // The text names a camera: a whole number, or a camera's name or node.
    bool refersToCamera = false;
    // Index into the list when found; -1 with `error` when not.
    int index = -1;
    std::string error;
};

// Whether `text` is a whole number, which --source always takes as a
// camera's number.
bool isCameraNumber(const std::string& text);

// Reads the text given to --source as --list shows cameras: a whole number
// is always a camera number; otherwise a camera's exact name, then its name
// in any case when only one matches, then its node.
CameraPick pickCamera(const std::string& text, const std::vector<CameraEntry>& cameras);

// Puts cameras in the order a bare start tries them, which --list numbers:
// the remembered one (`preferred`, an identity) while it is there, then
// those with colour pictures, each group in the system's order. The agent
// keeps cameras in more than one form; `colourOf` and `identityOf` read them.
template <typename Camera, typename Colour, typename Identity>
void putInBareStartOrder(std::vector<Camera>& cameras, const std::string& preferred,
                         Colour colourOf, Identity identityOf) {
    std::stable_partition(cameras.begin(), cameras.end(), colourOf);
    std::stable_partition(cameras.begin(), cameras.end(), [&](const Camera& camera) {
        return !preferred.empty() && identityOf(camera) == preferred;
    });
}

std::vector<CameraEntry> bareStartOrder(std::vector<CameraEntry> cameras,
                                        const std::string& preferred = "");

// Whether a camera offering pictures in these formats gives colour ones:
// false when every format is a greyscale or infrared one, or none is a
// picture at all. Formats are named as the system's media library names them.
bool offersColour(const std::vector<std::string>& formats);

// What --list prints, for cameras in bare-start order, marking the one
// remembered (`preferred`).
std::string cameraListing(const std::vector<CameraEntry>& cameras, const std::string& program,
                          const std::string& preferred = "");
