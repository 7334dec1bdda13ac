#include "gst_launch.h"

#include <cctype>
#include <cmath>

#include "capture_file.h"

namespace {

// Cameras are asked for a modest raw mode first: the frame is tiny, and a
// full-size or compressed mode only costs decoding and scaling.
const char* cameraPreference =
    "video/x-raw,width=[160,640],height=[120,480],framerate=[15/1,120/1];"
    "image/jpeg,width=[160,1280],height=[120,720],framerate=[15/1,120/1];"
    "video/x-raw;image/jpeg";

// PipeWire and libcamera turn caps into formats of their own: raw video
// without a pixel format matches none of a camera's, and never negotiates.
const char* rawFormats =
    "format={YUY2,UYVY,YVYU,NV12,NV21,I420,YV12,NV16,RGB,BGR,RGBx,BGRx,xRGB,xBGR,RGBA,BGRA,"
    "ARGB,ABGR,GRAY8}";

std::string cameraPreferenceFor(CameraApi api) {
    std::string preference = cameraPreference;
    if (api == CameraApi::V4l2 || api == CameraApi::Other) return preference;
    const std::string raw = "video/x-raw";
    for (std::size_t at = preference.find(raw); at != std::string::npos;
         at = preference.find(raw, at + raw.size())) {
        preference.insert(at + raw.size(), std::string(",") + rawFormats);
    }
    return preference;
}

// Whether `text` starts with a media type, "video/x-raw" or "image/jpeg",
// as caps do; element names have no slash.
bool startsWithMediaType(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    const std::size_t start = i;
    while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) ||
                               text[i] == '-' || text[i] == '_')) {
        ++i;
    }
    return i > start && i < text.size() && text[i] == '/';
}

}  // namespace

std::string modeCaps(const OfferedMode& mode, double rate) {
    std::string caps = mode.format == "JPEG" ? "image/jpeg"
                       : mode.format.find('/') != std::string::npos
                           ? mode.format
                           : "video/x-raw,format=" + mode.format;
    caps += ",width=" + std::to_string(mode.minWidth) +
            ",height=" + std::to_string(mode.minHeight) + ",framerate=";
    // Rates as cameras give them: whole, NTSC's thousandths of a whole
    // rate (30000/1001), else to a thousandth.
    const double ntsc = rate * 1001 / 1000;
    if (std::abs(rate - std::round(rate)) < 1e-6) {
        caps += std::to_string(std::lround(rate)) + "/1";
    } else if (std::abs(ntsc - std::round(ntsc)) < 1e-3) {
        caps += std::to_string(std::lround(ntsc) * 1000) + "/1001";
    } else {
        caps += std::to_string(std::lround(rate * 1000)) + "/1000";
    }
    return caps;
}

std::string sourceLaunch(const Source& source, CameraApi api, const std::string& mode) {
    switch (source.kind) {
        case SourceKind::Camera:
            // The mode chosen for it, else the first the camera has of
            // those the agent prefers.
            return std::string("capsfilter name=") + cameraInputName + " caps=" +
                   quoteForLaunch((mode.empty() ? "" : mode + ";") + cameraPreferenceFor(api)) +
                   " ! decodebin";
        case SourceKind::Device:
            return "v4l2src device=" + quoteForLaunch(source.locator) + " ! capsfilter caps=" +
                   quoteForLaunch((mode.empty() ? "" : mode + ";") + cameraPreference) +
                   " ! decodebin";
        case SourceKind::File:
            return "filesrc location=" + quoteForLaunch(source.locator) + " ! decodebin";
        case SourceKind::Uri:
            return std::string("uridecodebin name=") + uriSourceName +
                   " uri=" + quoteForLaunch(source.locator);
        case SourceKind::Pipeline: {
            // Named, so that a source that cannot give that mode can be
            // asked what it does give.
            const TrailingCaps split = splitTrailingCaps(source.locator);
            if (split.caps.empty()) return source.locator;
            return split.front + " ! capsfilter name=" + askedCapsName +
                   " caps=" + quoteForLaunch(split.caps);
        }
        case SourceKind::Builtin: break;
    }
    return {};
}

std::string captureTail(int fps) {
    // A source that leaves its pixels' shape open (a V4L2 device asked only
    // for a size) is held to square ones: left to itself, the negotiation
    // picks an extreme shape, and the 4:3 crop then keeps two rows.
    return std::string("videorate name=") + rateElementName + " max-rate=" + std::to_string(fps) +
           " ! capsfilter caps=" +
           quoteForLaunch("video/x-raw(ANY),pixel-aspect-ratio=1/1;video/x-raw(ANY)") +
           " ! aspectratiocrop aspect-ratio=4/3 ! videoscale ! videoconvert ! video/x-raw,"
           "format=BGR,width=" +
           std::to_string(captureFrameWidth) + ",height=" + std::to_string(captureFrameHeight) +
           ",pixel-aspect-ratio=1/1 ! appsink name=" + appSinkName +
           " max-buffers=1 drop=true sync=true";
}

TrailingCaps splitTrailingCaps(const std::string& description) {
    // The last '!' outside quotes ends the element before the caps.
    std::size_t lastLink = std::string::npos;
    char quote = 0;
    for (std::size_t i = 0; i < description.size(); ++i) {
        const char c = description[i];
        if (quote != 0) {
            if (c == '\\') {
                ++i;
            } else if (c == quote) {
                quote = 0;
            }
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '!') {
            lastLink = i;
        }
    }
    if (lastLink == std::string::npos || !startsWithMediaType(description.substr(lastLink + 1))) {
        return {description, ""};
    }
    std::string front = description.substr(0, lastLink);
    while (!front.empty() && std::isspace(static_cast<unsigned char>(front.back()))) {
        front.pop_back();
    }
    std::string caps = description.substr(lastLink + 1);
    while (!caps.empty() && std::isspace(static_cast<unsigned char>(caps.front()))) {
        caps.erase(caps.begin());
    }
    return {front, caps};
}

std::string quoteForLaunch(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}
