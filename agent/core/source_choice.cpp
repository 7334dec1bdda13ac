/*
 * Turns --source text into a Source, and spots URIs, network streams and URI passwords.
 * chooseSource tries a built-in name, then a URI, then a camera through pickCamera, and only then
 * the path probe, returning at the first match. A camera match fills cameraIndex and leaves the
 * source's kind and locator unset.
 */
#include "source_choice.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "builtin_pictures.h"

bool isUri(const std::string& text) {
    const std::size_t colon = text.find("://");
    if (colon == std::string::npos || colon == 0 ||
        !std::isalpha(static_cast<unsigned char>(text[0]))) {
        return false;
    }
    for (std::size_t i = 1; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

bool isNetworkStream(const std::string& uri) {
    if (!isUri(uri)) return false;
    std::string scheme = uri.substr(0, uri.find("://"));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    // Web addresses are streams too: a camera's MJPEG is endless, and a
    // file over the web is as well reopened as rewound when it ends.
    static const char* const streaming[] = {"rtsp", "rtsps", "rtspt", "rtspu", "rtmp", "rtmps",
                                            "srt",  "udp",   "rtp",   "http",  "https"};
    return std::any_of(std::begin(streaming), std::end(streaming),
                       [&](const char* name) { return scheme == name; });
}

std::string withoutPasswords(const std::string& text) {
    std::string shown;
    std::size_t at = 0;
    for (std::size_t mark = text.find("://"); mark != std::string::npos;
         mark = text.find("://", at)) {
        const std::size_t start = mark + 3;
        // The user part ends at the authority's last '@': a password may hold
        // an unescaped one, never a '/'.
        std::size_t end = start;
        while (end < text.size() && text[end] != '\0' &&
               std::strchr("/?# \t\n\"'", text[end]) == nullptr)
            ++end;
        const std::size_t atSign = text.rfind('@', end == 0 ? 0 : end - 1);
        const std::size_t colon = text.find(':', start);
        shown += text.substr(at, start - at);
        at = start;
        if (atSign != std::string::npos && atSign >= start && atSign < end && colon < atSign) {
            shown += text.substr(start, colon + 1 - start) + "***";
            at = atSign;
        }
    }
    return shown + text.substr(at);
}

SourceChoice chooseSource(const std::string& text, const std::vector<CameraEntry>& cameras,
                          const PathProbe& probe) {
    SourceChoice choice;
    Source& source = choice.source;
    // The label is the text as given, except that a URI's label hides its password.
    source.label = text;
    if (const BuiltinSource* builtin = findBuiltinSource(text)) {
        source.kind = SourceKind::Builtin;
        source.picture = builtin->picture;
        choice.ok = true;
        return choice;
    }
    if (isUri(text)) {
        source.kind = SourceKind::Uri;
        source.locator = text;
        source.label = withoutPasswords(text);
        source.stream = isNetworkStream(text);
        choice.ok = true;
        return choice;
    }
    const CameraPick pick = pickCamera(text, cameras);
    if (pick.index >= 0) {
        choice.cameraIndex = pick.index;
        choice.ok = true;
        return choice;
    }
    // When pickCamera finds no camera but says the text refers to one, its error is returned and
    // no path is probed.
    if (pick.refersToCamera) {
        choice.error = pick.error;
        return choice;
    }
    const PathFacts facts = probe(text);
    if (!facts.exists) {
        choice.error = "no such file, camera or built-in source";
    } else if (facts.directory) {
        choice.error = "is a directory";
    } else {
        source.kind = facts.device ? SourceKind::Device : SourceKind::File;
        source.locator = text;
        choice.ok = true;
    }
    return choice;
}

// Strips trailing dots and spaces: "Device busy. " becomes "Device busy".
std::string clauseOf(const std::string& reason) {
    std::string clause = reason;
    while (!clause.empty() && (clause.back() == '.' || clause.back() == ' ')) clause.pop_back();
    return clause;
}
