#pragma once

#include <vector>

#include "source.h"

// How a fresh camera list differs from the one the policy knows, for systems
// that are told only that something changed and must list the cameras again.
struct CameraChanges {
    std::vector<Source> removed;  // in the known list's order
    std::vector<Source> added;    // in the fresh list's order, each once
};

// Cameras are the same when Source::sameAs says so: a camera that Windows
// renames keeps its place.
CameraChanges cameraChanges(const std::vector<Source>& known, const std::vector<Source>& listed);
