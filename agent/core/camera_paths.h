#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "source.h"

// The ways a desktop offers one camera: through PipeWire, which lets other
// programs use it at the same time, through libcamera, which alone drives
// MIPI and ISP cameras, or straight through its V4L2 node.
enum class CameraApi { PipeWire, Libcamera, V4l2, Other };

// How messages name a way to a camera.
std::string apiName(CameraApi api);

// What one media library's listing says of one camera.
struct CameraPathFacts {
    CameraApi api = CameraApi::Other;
    // The device it reaches (a V4L2 node, or "libcamera:" and libcamera's
    // id), empty when unknown: such a listing is a camera of its own.
    std::string device;
};

// The device a listing reaches, from its properties: PipeWire names the
// V4L2 node in api.v4l2.path, or in object.path as "v4l2:/dev/video0".
std::string cameraDeviceOf(const std::string& v4l2Path, const std::string& devicePath,
                           const std::string& objectPath, const std::string& libcameraId);

// Listings (in the system's order) grouped into cameras, one per device:
// each group holds indices into `paths`, the way to try first first
// (PipeWire, libcamera, V4L2, others); groups keep the order in which
// their cameras first appear.
std::vector<std::vector<std::size_t>> groupCameraPaths(const std::vector<CameraPathFacts>& paths);

struct PathFailure {
    CameraApi api = CameraApi::Other;
    Failure failure;
};

// One failure for a camera whose every way failed, naming each way with
// its reason when there were several. A camera busy or refused on any way
// is busy or refused, as waiting or rights may help; it is gone only when
// every way says so.
Failure combinePathFailures(const std::vector<PathFailure>& failures);
