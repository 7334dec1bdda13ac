#include <gtest/gtest.h>
#include <mfapi.h>
#include <mferror.h>

#include <string>
#include <vector>

#include "mf_reader.h"

namespace {

TEST(MediaFailure, CameraFailuresAreToldApartForThePolicy) {
    struct Case {
        HRESULT result;
        MediaStage stage;
        FailureKind kind;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {MF_E_HW_MFT_FAILED_START_STREAMING, MediaStage::FirstPicture, FailureKind::Busy,
         "another program is using it"},
        {MF_E_HW_MFT_FAILED_START_STREAMING, MediaStage::Running, FailureKind::Other,
         "cannot read a picture: "},
        {MF_E_VIDEO_RECORDING_DEVICE_PREEMPTED, MediaStage::Running, FailureKind::Busy,
         "another program took it over"},
        {E_ACCESSDENIED, MediaStage::Opening, FailureKind::Denied, "Windows denies access to it"},
        {E_ACCESSDENIED, MediaStage::FirstPicture, FailureKind::Denied,
         "Windows denies access to it"},
        {MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED, MediaStage::Running, FailureKind::Gone,
         "it was unplugged"},
        {HRESULT_FROM_WIN32(ERROR_DEVICE_REMOVED), MediaStage::Opening, FailureKind::Gone,
         "it was unplugged"},
        {E_FAIL, MediaStage::FirstPicture, FailureKind::Other, "cannot read a picture: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        const Failure failure = mediaFailure(c.result, c.stage, true, "cannot read a picture");
        EXPECT_EQ(failure.kind, c.kind);
        EXPECT_EQ(failure.reason.rfind(c.reason, 0), 0u) << failure.reason;
    }
    // A file that may not be read is no camera behind a privacy switch.
    const Failure file =
        mediaFailure(E_ACCESSDENIED, MediaStage::Opening, false, "not a video file it can read");
    EXPECT_EQ(file.kind, FailureKind::Other);
    EXPECT_EQ(file.reason.rfind("not a video file it can read: ", 0), 0u) << file.reason;
}

TEST(MediaFailure, FilesTheReaderCannotReadAreNamedInWordsOrByNumber) {
    const std::vector<std::pair<HRESULT, std::string>> cases = {
        {E_FAIL, "it is damaged, or in a form Windows cannot read (error 0x80004005)"},
        {MF_E_UNSUPPORTED_BYTESTREAM_TYPE,
         "Windows knows no reader for what it holds (such as a camera's multipart JPEG), or it "
         "is damaged"},
        {MF_E_TOPO_CODEC_NOT_FOUND, "Windows has no decoder for its pictures"},
        {MF_E_INVALIDMEDIATYPE, "its pictures are in a format Windows cannot decode"},
        {MF_E_SHUTDOWN, "Media Foundation error 0xC00D3E85"},
    };
    for (const auto& [result, text] : cases) EXPECT_EQ(mediaErrorText(result), text);
    const Failure file = mediaFailure(E_FAIL, MediaStage::Opening, false, "not a video file");
    EXPECT_EQ(file.reason, "not a video file: " + cases[0].second);
    // What waiting cannot mend ends an agent told to play it; anything else
    // (a stream's server that is down) is tried again.
    const std::vector<std::pair<HRESULT, FailureKind>> kinds = {
        {MF_E_UNSUPPORTED_BYTESTREAM_TYPE, FailureKind::Invalid},
        {MF_E_UNSUPPORTED_SCHEME, FailureKind::Invalid},
        {MF_E_TOPO_CODEC_NOT_FOUND, FailureKind::Invalid},
        // WinINet cannot connect: the server is down.
        {HRESULT_FROM_WIN32(12029), FailureKind::Other},
        {E_FAIL, FailureKind::Other},
    };
    for (const auto& [result, kind] : kinds) {
        EXPECT_EQ(mediaFailure(result, MediaStage::Opening, false, "cannot play it").kind, kind)
            << std::hex << result;
    }
}

TEST(MediaCameras, SubtypesAreNamedAsTheColourCheckKnowsThem) {
    const GUID unknown = {0x12345678, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
    const std::vector<std::pair<GUID, std::string>> cases = {
        {MFVideoFormat_YUY2, "YUY2"},   {MFVideoFormat_NV12, "NV12"}, {MFVideoFormat_MJPG, "MJPG"},
        {MFVideoFormat_RGB32, "RGB32"}, {MFVideoFormat_L8, "L8"},     {MFVideoFormat_L16, "L16"},
        {MFVideoFormat_D16, "D16"},     {unknown, "other"},
    };
    for (const auto& [subtype, name] : cases) EXPECT_EQ(subtypeName(subtype), name);
}

}  // namespace
