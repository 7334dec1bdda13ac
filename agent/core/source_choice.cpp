#include "source_choice.h"

#include <cctype>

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

SourceChoice chooseSource(const std::string& text, const std::vector<CameraEntry>& cameras,
                          const PathProbe& probe) {
    SourceChoice choice;
    Source& source = choice.source;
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
        choice.ok = true;
        return choice;
    }
    const CameraPick pick = pickCamera(text, cameras);
    if (pick.index >= 0) {
        choice.cameraIndex = pick.index;
        choice.ok = true;
        return choice;
    }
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

std::string clauseOf(const std::string& reason) {
    std::string clause = reason;
    while (!clause.empty() && (clause.back() == '.' || clause.back() == ' ')) clause.pop_back();
    return clause;
}
