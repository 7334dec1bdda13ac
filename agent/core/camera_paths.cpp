/*
 * Names camera APIs for messages and works out which device each media library's listing reaches.
 * It groups listings of one device into one camera, with its ways in trying order, and folds the
 * failures of all a camera's ways into one. The trying order is the enum's declaration order,
 * PipeWire first.
 */
#include "camera_paths.h"

#include <algorithm>

// Other reads in messages as "through its device".
std::string apiName(CameraApi api) {
    switch (api) {
        case CameraApi::PipeWire: return "PipeWire";
        case CameraApi::Libcamera: return "libcamera";
        case CameraApi::V4l2: return "V4L2";
        case CameraApi::Other: break;
    }
    return "its device";
}

// The first source that is set wins. "v4l2:/dev/video0" gives "/dev/video0", but a bare "v4l2:" is
// passed over. A "libcamera:" object path is kept whole, matching the form built from libcameraId,
// so both give the same device key.
std::string cameraDeviceOf(const std::string& v4l2Path, const std::string& devicePath,
                           const std::string& objectPath, const std::string& libcameraId) {
    if (!v4l2Path.empty()) return v4l2Path;
    if (!devicePath.empty()) return devicePath;
    const std::string v4l2 = "v4l2:";
    if (objectPath.compare(0, v4l2.size(), v4l2) == 0 && objectPath.size() > v4l2.size()) {
        return objectPath.substr(v4l2.size());
    }
    const std::string libcamera = "libcamera:";
    if (objectPath.compare(0, libcamera.size(), libcamera) == 0) return objectPath;
    if (!libcameraId.empty()) return libcamera + libcameraId;
    return {};
}

// A listing with an empty device never joins a group, so each one becomes a camera of its own.
// stable_sort keeps the system's order among listings of the same API.
std::vector<std::vector<std::size_t>> groupCameraPaths(const std::vector<CameraPathFacts>& paths) {
    std::vector<std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string& device = paths[i].device;
        auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& members) {
            return !device.empty() && paths[members.front()].device == device;
        });
        if (group == groups.end()) {
            groups.push_back({i});
        } else {
            group->push_back(i);
        }
    }
    for (auto& members : groups) {
        std::stable_sort(members.begin(), members.end(),
                         [&](std::size_t a, std::size_t b) { return paths[a].api < paths[b].api; });
    }
    return groups;
}

// A single failure is returned unchanged, without the "through" prefix. Busy outranks Denied,
// which outranks Gone. PipeWire gone plus V4L2 busy gives Busy, with reason "through PipeWire:
// ...; through V4L2: ...".
Failure combinePathFailures(const std::vector<PathFailure>& failures) {
    if (failures.empty()) return {FailureKind::Other, "no way to open it"};
    if (failures.size() == 1) return failures.front().failure;
    const auto any = [&](FailureKind kind) {
        return std::any_of(failures.begin(), failures.end(),
                           [&](const PathFailure& path) { return path.failure.kind == kind; });
    };
    const bool allGone = std::all_of(failures.begin(), failures.end(), [](const PathFailure& path) {
        return path.failure.kind == FailureKind::Gone;
    });
    Failure combined;
    combined.kind = any(FailureKind::Busy)     ? FailureKind::Busy
                    : any(FailureKind::Denied) ? FailureKind::Denied
                    : allGone                  ? FailureKind::Gone
                                               : FailureKind::Other;
    for (const PathFailure& path : failures) {
        if (!combined.reason.empty()) combined.reason += "; ";
        combined.reason += "through " + apiName(path.api) + ": " + path.failure.reason;
    }
    return combined;
}
