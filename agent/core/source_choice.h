#pragma once

#include <functional>
#include <string>
#include <vector>

#include "camera_choice.h"
#include "source.h"

// What the system knows of a path.
struct PathFacts {
    bool exists = false;
    bool directory = false;
    bool device = false;  // a character device, as a camera's node is
};
using PathProbe = std::function<PathFacts(const std::string&)>;

struct SourceChoice {
    bool ok = false;
    Source source;
    // For a camera: its index in the list given.
    int cameraIndex = -1;
    std::string error;
};

// Reads the text given to --source, in this order: a built-in source's name;
// a URI (scheme://...); a camera by the number, name or node --list shows
// (a bare whole number is always a camera number); a path, which names a
// camera device when it is a character device and a video file otherwise.
// `cameras` are in the order --list shows them.
SourceChoice chooseSource(const std::string& text, const std::vector<CameraEntry>& cameras,
                          const PathProbe& probe);

// Whether `text` looks like a URI: a scheme of letters, digits, '+', '-' or
// '.' starting with a letter, then "://".
bool isUri(const std::string& text);

// Whether a URI names a stream from the network rather than a file: its
// scheme is a streaming protocol's (rtsp, rtmp, srt, udp...) or the web's.
bool isNetworkStream(const std::string& uri);

// `text` with the password of every URI in it shown as "***": a URI's
// user and password are used, never printed.
std::string withoutPasswords(const std::string& text);

// A reason as a media library words it, without its closing full stop, to
// be followed by more of a sentence.
std::string clauseOf(const std::string& reason);
