/*
 * Compares the known camera list with a freshly listed one using Source::sameAs. Known cameras
 * absent from the fresh list are removed, and fresh cameras absent from the known list are added.
 */
#include "camera_changes.h"

#include <algorithm>

namespace {

bool contains(const std::vector<Source>& list, const Source& camera) {
    return std::any_of(list.begin(), list.end(), [&](const Source& s) { return s.sameAs(camera); });
}

}  // namespace

CameraChanges cameraChanges(const std::vector<Source>& known, const std::vector<Source>& listed) {
    CameraChanges changes;
    for (const Source& camera : known) {
        // Removals are found first and keep the known list's order; the fresh list's order does
        // not affect them.
        if (!contains(listed, camera)) changes.removed.push_back(camera);
    }
    for (const Source& camera : listed) {
        // A system may list one device under several categories.
        if (!contains(known, camera) && !contains(changes.added, camera)) {
            changes.added.push_back(camera);
        }
    }
    return changes;
}
