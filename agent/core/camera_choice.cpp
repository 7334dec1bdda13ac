/*
 * Reads --source text against the numbered camera list, orders cameras as a bare start tries them,
 * judges from format names whether a camera gives colour pictures, and builds the --list text.
 * pickCamera tries a number, an exact name, a name in any case, then a node, and stops at the
 * first that decides. cameraListing marks entry 1 as the default, so it expects cameras already in
 * bareStartOrder.
 */
#include "camera_choice.h"

#include <algorithm>
#include <cctype>

namespace {

// The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values, which
// it does not accept.
std::string lowered(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string cameraCount(std::size_t count) {
    if (count == 0) return "no camera is connected";
    return std::to_string(count) + (count == 1 ? " camera is" : " cameras are") + " connected";
}

}  // namespace

// The nine-digit cap keeps std::stol from overflowing, since 999999999 fits in any long.
bool isCameraNumber(const std::string& text) {
    return !text.empty() && text.size() <= 9 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

CameraPick pickCamera(const std::string& text, const std::vector<CameraEntry>& cameras) {
    CameraPick pick;
    if (isCameraNumber(text)) {
        pick.refersToCamera = true;
        const long number = std::stol(text);
        // Zero and numbers past the end are errors; with 2 cameras, "3" gives "there is no camera
        // 3: 2 cameras are connected".
        if (number >= 1 && std::size_t(number) <= cameras.size()) {
            pick.index = int(number - 1);
        } else {
            pick.error = "there is no camera " + text + ": " + cameraCount(cameras.size());
        }
        return pick;
    }
    // Captures pick by reference and returns a copy with the index set, so each search loop can
    // return straight from a match.
    const auto found = [&](std::size_t i) {
        pick.refersToCamera = true;
        pick.index = int(i);
        return pick;
    };
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        if (cameras[i].name == text) return found(i);
    }
    // Runs only when no name matched exactly, so with "Cam" and "cam" listed, "cam" picks its
    // exact match instead of failing as ambiguous.
    int matches = 0;
    std::size_t last = 0;
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        if (lowered(cameras[i].name) == lowered(text)) {
            ++matches;
            last = i;
        }
    }
    if (matches == 1) return found(last);
    if (matches > 1) {
        pick.refersToCamera = true;
        pick.error = "several cameras are called that; choose one by its number (see --list)";
        return pick;
    }
    // Cameras with no node are skipped, so empty text cannot match them here.
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        if (!cameras[i].node.empty() && cameras[i].node == text) return found(i);
    }
    // Nothing matched: refersToCamera stays false with no error, leaving the caller to read the
    // text some other way.
    return pick;
}

// Takes the list by value and returns the reordered copy; the caller's list is untouched.
std::vector<CameraEntry> bareStartOrder(std::vector<CameraEntry> cameras,
                                        const std::string& preferred) {
    putInBareStartOrder(
        cameras, preferred, [](const CameraEntry& camera) { return camera.colour; },
        [](const CameraEntry& camera) { return camera.identity; });
    return cameras;
}

// True as soon as one format is neither greyscale nor a non-picture, so {"GRAY8", "YUY2"} gives
// true, while {"Y8", "metadata"} and an empty list give false. Names are compared exactly, with
// case.
bool offersColour(const std::vector<std::string>& formats) {
    // GStreamer's and Media Foundation's names of greyscale and depth
    // formats, as infrared and face-login cameras offer them.
    static const char* const grey[] = {"GRAY8", "GRAY10_LE32", "GRAY16_LE", "GRAY16_BE", "Y8",
                                       "Y16",   "L8",          "L16",       "D16",       "Y10"};
    static const char* const notPictures[] = {"", "metadata", "application/octet-stream"};
    return std::any_of(formats.begin(), formats.end(), [](const std::string& format) {
        const auto is = [&](const char* name) { return format == name; };
        return std::none_of(std::begin(grey), std::end(grey), is) &&
               std::none_of(std::begin(notPictures), std::end(notPictures), is);
    });
}

// Only entry 1 gets a default mark, and it is called remembered only when its identity equals a
// non-empty `preferred`.
std::string cameraListing(const std::vector<CameraEntry>& cameras, const std::string& program,
                          const std::string& preferred) {
    if (cameras.empty()) {
        return "No cameras found. Without one, " + program + " shows its built-in picture.\n";
    }
    std::string text = "Cameras, in the order a bare start tries them:\n";
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        text += "  " + std::to_string(i + 1) + "  " + cameras[i].name;
        if (!cameras[i].node.empty()) text += " (" + cameras[i].node + ")";
        if (!cameras[i].colour) text += "  (greyscale or infrared only)";
        const bool remembered = !preferred.empty() && cameras[i].identity == preferred;
        if (i == 0) text += remembered ? "  [default, remembered]" : "  [default]";
        text += '\n';
        if (!cameras[i].modes.empty()) text += "     modes: " + cameras[i].modes + "\n";
    }
    text += "Choose one with --source NUMBER or --source \"NAME\".\n";
    return text;
}
