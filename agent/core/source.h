#pragma once

#include <string>

#include "builtin_pictures.h"

// Where frames come from.
enum class SourceKind {
    Builtin,   // a picture the agent draws itself
    Camera,    // a camera as the system lists it
    Device,    // a camera device named by its path
    File,      // a video file, played in a loop
    Uri,       // a stream or file named by a URI
    Pipeline,  // a media library's own source description
};

struct Source {
    SourceKind kind = SourceKind::Builtin;
    // How messages name it.
    std::string label;
    // What the backend opens: a camera's identity, a path, a URI or a
    // description. Two sources with the same kind and locator are the same.
    std::string locator;
    BuiltinPicture picture = BuiltinPicture::Pattern;
    // A camera that offers colour pictures; one that offers only greyscale or
    // infrared ones (a face-login camera) is not what a bare start takes first.
    bool colour = true;
    // A stream from the network (RTSP, HTTP...): it plays as it happens, so
    // it is watched as a camera is, and reopened rather than rewound.
    bool stream = false;

    bool sameAs(const Source& other) const {
        return kind == other.kind && locator == other.locator;
    }
    // A camera or network stream delivers pictures as they happen; one that
    // falls silent is stuck.
    bool live() const { return kind == SourceKind::Camera || kind == SourceKind::Device || stream; }
    // A file plays again from its start when it ends.
    bool loops() const {
        return !stream && (kind == SourceKind::File || kind == SourceKind::Uri ||
                           kind == SourceKind::Pipeline);
    }
};

// Why a source could not be opened or stopped delivering.
enum class FailureKind {
    Busy,    // another program is using the camera
    Denied,  // the user may not use it: rights, or the system's privacy switch
    Gone,    // it was unplugged or vanished
    // It can never give pictures as named (no video in it, a malformed
    // pipeline, no decoder installed): waiting will not help.
    Invalid,
    Other,
};

struct Failure {
    FailureKind kind = FailureKind::Other;
    // The reason in the user's words, without a closing full stop.
    std::string reason;
};
