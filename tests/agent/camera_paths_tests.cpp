// One camera per device, whichever media libraries list it, and the ways to
// it tried in the order that lets other programs share it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camera_paths.h"

namespace {

using Groups = std::vector<std::vector<std::size_t>>;

struct DeviceCase {
    const char* what;
    std::string v4l2Path, devicePath, objectPath, libcameraId;
    std::string device;
};

TEST(CameraPaths, EachListingNamesItsDevice) {
    const std::vector<DeviceCase> cases = {
        {"V4L2 listing", "", "/dev/video0", "", "", "/dev/video0"},
        {"PipeWire node of a V4L2 camera", "/dev/video2", "", "v4l2:/dev/video2", "",
         "/dev/video2"},
        {"PipeWire node without api.v4l2.path", "", "", "v4l2:/dev/video4", "", "/dev/video4"},
        {"PipeWire node of a libcamera camera", "", "", "libcamera:/base/i2c@1/ov5647@36", "",
         "libcamera:/base/i2c@1/ov5647@36"},
        {"libcamera listing", "", "", "", "/base/i2c@1/ov5647@36",
         "libcamera:/base/i2c@1/ov5647@36"},
        {"a PipeWire node that is no camera device", "", "", "", "", ""},
        {"object path of another kind", "", "", "bluez:00:11", "", ""},
        {"bare v4l2: prefix", "", "", "v4l2:", "", ""},
    };
    for (const DeviceCase& row : cases) {
        EXPECT_EQ(cameraDeviceOf(row.v4l2Path, row.devicePath, row.objectPath, row.libcameraId),
                  row.device)
            << row.what;
    }
}

struct GroupCase {
    const char* what;
    std::vector<CameraPathFacts> paths;
    Groups groups;
};

TEST(CameraPaths, ListingsOfOneDeviceAreOneCameraTriedInOrder) {
    using A = CameraApi;
    const std::vector<GroupCase> cases = {
        {"nothing listed", {}, {}},
        {"V4L2 alone", {{A::V4l2, "/dev/video0"}}, {{0}}},
        {"PipeWire hides V4L2, both shown",
         {{A::V4l2, "/dev/video0"}, {A::PipeWire, "/dev/video0"}},
         {{1, 0}}},
        {"all three for one device, listed in any order",
         {{A::V4l2, "/dev/video0"}, {A::Libcamera, "/dev/video0"}, {A::PipeWire, "/dev/video0"}},
         {{2, 1, 0}}},
        {"two cameras keep their first appearance's order",
         {{A::V4l2, "/dev/video2"},
          {A::V4l2, "/dev/video0"},
          {A::PipeWire, "/dev/video0"},
          {A::PipeWire, "/dev/video2"}},
         {{3, 0}, {2, 1}}},
        {"listings with no device never merge",
         {{A::Other, ""}, {A::Other, ""}, {A::PipeWire, ""}},
         {{0}, {1}, {2}}},
        {"a libcamera camera that V4L2 cannot drive",
         {{A::PipeWire, "libcamera:cam0"}, {A::Libcamera, "libcamera:cam0"}},
         {{0, 1}}},
    };
    for (const GroupCase& row : cases) {
        EXPECT_EQ(groupCameraPaths(row.paths), row.groups) << row.what;
    }
}

struct FailureCase {
    const char* what;
    std::vector<PathFailure> failures;
    FailureKind kind;
    std::string reason;
};

TEST(CameraPaths, FailureNamesEveryWayTried) {
    using A = CameraApi;
    using K = FailureKind;
    const std::vector<FailureCase> cases = {
        {"one way says it as it is", {{A::V4l2, {K::Busy, "device busy"}}}, K::Busy, "device busy"},
        {"each way with its reason",
         {{A::PipeWire, {K::Other, "cannot start"}}, {A::V4l2, {K::Other, "not negotiated"}}},
         K::Other,
         "through PipeWire: cannot start; through V4L2: not negotiated"},
        {"busy on any way is busy",
         {{A::PipeWire, {K::Other, "cannot start"}}, {A::V4l2, {K::Busy, "device busy"}}},
         K::Busy,
         "through PipeWire: cannot start; through V4L2: device busy"},
        {"refused outranks the rest but busy",
         {{A::Libcamera, {K::Gone, "gone"}}, {A::V4l2, {K::Denied, "permission denied"}}},
         K::Denied,
         "through libcamera: gone; through V4L2: permission denied"},
        {"gone only when every way says so",
         {{A::PipeWire, {K::Gone, "node removed"}}, {A::V4l2, {K::Gone, "it was unplugged"}}},
         K::Gone,
         "through PipeWire: node removed; through V4L2: it was unplugged"},
        {"gone on one way alone is not gone",
         {{A::PipeWire, {K::Gone, "node removed"}}, {A::V4l2, {K::Other, "cannot start"}}},
         K::Other,
         "through PipeWire: node removed; through V4L2: cannot start"},
    };
    for (const FailureCase& row : cases) {
        const Failure failure = combinePathFailures(row.failures);
        EXPECT_EQ(failure.kind, row.kind) << row.what;
        EXPECT_EQ(failure.reason, row.reason) << row.what;
    }
}

}  // namespace
