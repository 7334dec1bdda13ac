#include <gtest/gtest.h>
#include <mfapi.h>
#include <mferror.h>
#include <tlhelp32.h>
#include <wrl/client.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mf_library.h"
#include "mf_reader.h"
#include "pretend_camera.h"

using Microsoft::WRL::ComPtr;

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
        {MF_E_VIDEO_RECORDING_DEVICE_PREEMPTED, MediaStage::Opening, FailureKind::Busy,
         "another program is using it"},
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

// The threads of this process now.
int threadsOfThisProcess() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    int threads = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++threads;
    }
    CloseHandle(snapshot);
    return threads;
}

// Media Foundation started, and COM on the test's thread, as in the agent.
class PretendCameraTest : public ::testing::Test {
   protected:
    void SetUp() override {
        comStarted_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        mf_ = mediaFoundation();
        ASSERT_NE(mf_, nullptr) << mediaFoundationMissing();
        ASSERT_HRESULT_SUCCEEDED(mf_->startup(MF_VERSION, MFSTARTUP_FULL));
    }
    void TearDown() override {
        if (mf_ != nullptr) mf_->shutdown();
        if (comStarted_) CoUninitialize();
    }

    // The camera opened through the agent's reader.
    static std::unique_ptr<MediaReader> open(const PretendCameraSettings& settings,
                                             const std::shared_ptr<PretendCameraLog>& log) {
        ComPtr<IMFMediaSource> camera;
        camera.Attach(newPretendCamera(settings, log));
        if (!camera) return nullptr;
        Failure failure;
        std::unique_ptr<MediaReader> reader =
            MediaReader::openMediaSource(camera.Get(), 30, &failure);
        EXPECT_TRUE(reader) << failure.reason;
        return reader;
    }

   private:
    const MediaFoundation* mf_ = nullptr;
    bool comStarted_ = false;
};

// next() on a thread of its own, as the agent's reader thread calls it.
class ReadingThread {
   public:
    explicit ReadingThread(MediaStream& stream) : stream_(stream) {
        thread_ = CreateThread(nullptr, 0, run, this, 0, nullptr);
    }
    ReadingThread(const ReadingThread&) = delete;
    ReadingThread& operator=(const ReadingThread&) = delete;
    ~ReadingThread() {
        if (thread_ == nullptr) return;
        stream_.interrupt();
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
    }

    // False when it still waits after `milliseconds`.
    bool ended(DWORD milliseconds) const {
        return WaitForSingleObject(thread_, milliseconds) == WAIT_OBJECT_0;
    }
    MediaStream::Result result() const { return result_; }

   private:
    static DWORD WINAPI run(void* self) {
        auto* reading = static_cast<ReadingThread*>(self);
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        MediaPicture picture;
        Failure failure;
        reading->result_ = reading->stream_.next(&picture, &failure);
        CoUninitialize();
        return 0;
    }

    MediaStream& stream_;
    HANDLE thread_ = nullptr;
    MediaStream::Result result_ = MediaStream::Result::Picture;
};

bool waitUntil(const std::function<bool()>& done, DWORD milliseconds) {
    const DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start > milliseconds) return false;
        Sleep(10);
    }
    return true;
}

TEST_F(PretendCameraTest, CameraThatSendsGivesItsSolidPicturesWholeAndTheirSamplesBackAfter) {
    constexpr DWORD pictureHeldMilliseconds = 100;
    struct Case {
        const char* name;
        PretendCameraSettings settings;
    };
    const std::vector<Case> cases = {
        {"red", {true, 0x00, 0x00, 0xFF}},
        {"grey-blue", {true, 0xC0, 0x40, 0x20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto log = std::make_shared<PretendCameraLog>();
        std::unique_ptr<MediaReader> reader = open(c.settings, log);
        ASSERT_TRUE(reader);
        for (int frame = 0; frame < 3; ++frame) {
            MediaPicture picture;
            Failure failure;
            ASSERT_EQ(reader->next(&picture, &failure), MediaStream::Result::Picture)
                << failure.reason;
            ASSERT_EQ(picture.layout, PixelLayout::Bgrx);
            ASSERT_EQ(picture.width, pretendCameraWidth);
            ASSERT_EQ(picture.height, pretendCameraHeight);
            int wrong = 0;
            for (int y = 0; y < picture.height; ++y) {
                const std::uint8_t* row = picture.firstRow + picture.stride * y;
                for (int x = 0; x < picture.width; ++x) {
                    const std::uint8_t* pixel = row + 4 * x;
                    wrong += pixel[0] != c.settings.blue || pixel[1] != c.settings.green ||
                             pixel[2] != c.settings.red;
                }
            }
            EXPECT_EQ(wrong, 0) << "frame " << frame;
            // Held a while, as a large picture is while it is scaled: a
            // sample given back meanwhile would be filled again under it.
            Sleep(pictureHeldMilliseconds);
        }
        EXPECT_GE(log->sent, 3);
        reader.reset();
        EXPECT_TRUE(log->shutDown);
        EXPECT_TRUE(waitUntil([&] { return log->returned >= 2; }, 5000))
            << "the camera's samples never came back";
        EXPECT_EQ(log->returnedLocked, 0) << "a sample came back while its picture was read";
    }
}

// The agent asks for the smallest raw mode that holds its picture at its
// rate, whatever order the camera lists its modes in.
TEST_F(PretendCameraTest, CameraIsReadInTheSmallestModeThatKeepsTheRate) {
    PretendCameraSettings settings{true, 0x10, 0x80, 0xF0};
    settings.modes = {
        {MFVideoFormat_RGB32, 640, 480, 30}, {MFVideoFormat_RGB32, 320, 240, 60},
        {MFVideoFormat_RGB32, 320, 240, 15}, {MFVideoFormat_RGB32, 320, 240, 30},
        {MFVideoFormat_NV12, 640, 480, 30},
    };
    auto log = std::make_shared<PretendCameraLog>();
    std::unique_ptr<MediaReader> reader = open(settings, log);
    ASSERT_TRUE(reader);
    MediaPicture picture;
    Failure failure;
    ASSERT_EQ(reader->next(&picture, &failure), MediaStream::Result::Picture) << failure.reason;
    EXPECT_EQ(log->width, 320);
    EXPECT_EQ(log->height, 240);
    EXPECT_EQ(log->fps, 30);
    ASSERT_EQ(picture.width, 320);
    ASSERT_EQ(picture.height, 240);
    const std::uint8_t* middle = picture.firstRow + picture.stride * 120 + 4 * 160;
    EXPECT_EQ(middle[0], 0x10);
    EXPECT_EQ(middle[1], 0x80);
    EXPECT_EQ(middle[2], 0xF0);
}

// A camera that cannot be described is refused before anything is read,
// for the reason the policy needs.
TEST_F(PretendCameraTest, RefusedCameraFailsToOpenWithItsReason) {
    const std::vector<std::pair<HRESULT, FailureKind>> cases = {
        {E_ACCESSDENIED, FailureKind::Denied},
        {MF_E_VIDEO_RECORDING_DEVICE_PREEMPTED, FailureKind::Busy},
    };
    for (const auto& [refusal, kind] : cases) {
        SCOPED_TRACE(std::to_string(refusal));
        PretendCameraSettings settings;
        settings.refusal = refusal;
        auto log = std::make_shared<PretendCameraLog>();
        ComPtr<IMFMediaSource> camera;
        camera.Attach(newPretendCamera(settings, log));
        ASSERT_TRUE(camera);
        Failure failure;
        EXPECT_FALSE(MediaReader::openMediaSource(camera.Get(), 30, &failure));
        EXPECT_EQ(failure.kind, kind) << failure.reason;
        EXPECT_TRUE(log->shutDown);
    }
}

// What --list --modes says of a camera, and the formats the colour check
// reads, come from its own media types.
TEST_F(PretendCameraTest, CameraModesAreReadFromItsMediaTypes) {
    const struct {
        std::vector<PretendMode> modes;
        std::string said;
    } cases[] = {
        {{}, "64x48 RGB32 at 30 fps"},
        {{{MFVideoFormat_L8, 640, 480, 30}, {MFVideoFormat_L8, 320, 240, 15}},
         "640x480 L8 at 30 fps, 320x240 L8 at 15 fps"},
        {{{MFVideoFormat_NV12, 640, 480, 30}, {MFVideoFormat_RGB32, 320, 240, 60}},
         "640x480 NV12 at 30 fps, 320x240 RGB32 at 60 fps"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        PretendCameraSettings settings;
        settings.modes = c.modes;
        ComPtr<IMFMediaSource> camera;
        camera.Attach(newPretendCamera(settings, std::make_shared<PretendCameraLog>()));
        ASSERT_TRUE(camera);
        bool described = false;
        EXPECT_EQ(describeModes(offeredModes(camera.Get(), &described)), c.said);
        EXPECT_TRUE(described);
        camera->Shutdown();
        EXPECT_TRUE(offeredModes(camera.Get(), &described).empty());
        EXPECT_FALSE(described) << "a camera shut down cannot tell its modes";
    }
}

// A camera that opens and never sends, stopped and opened again as the
// policy does: each time a read waits at the camera when it is stopped.
// Stopping must return, shut the camera down and leave no thread behind.
// How long the policy would wait first changes nothing of that, so the
// test waits only a moment.
TEST_F(PretendCameraTest, SilentCameraRestartedTwentyTimesLeavesNoThreadBehind) {
    constexpr int cycles = 20;
    constexpr DWORD stallMilliseconds = 200;
    // Only a stop that hangs takes this long.
    constexpr DWORD hangMilliseconds = 10000;
    // Media Foundation's own work queues may add a thread or two as they
    // are busier; a thread left behind each time would add twenty.
    constexpr int workQueueSlack = 3;
    const auto settle = [] { Sleep(500); };
    int afterFirst = 0;
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        auto log = std::make_shared<PretendCameraLog>();
        std::unique_ptr<MediaReader> reader = open({false, 0, 0, 0}, log);
        ASSERT_TRUE(reader);
        {
            ReadingThread reading(*reader);
            ASSERT_TRUE(waitUntil([&] { return log->requests > 0; }, hangMilliseconds))
                << "the reader never asked the camera for a picture";
            EXPECT_FALSE(reading.ended(stallMilliseconds)) << "a silent camera gave an answer";
            reader->interrupt();
            ASSERT_TRUE(reading.ended(hangMilliseconds)) << "an interrupted read still waits";
            EXPECT_EQ(reading.result(), MediaStream::Result::Failed);
        }
        HANDLE stopped = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        struct Stop {
            std::unique_ptr<MediaReader> reader;
            HANDLE done;
        } stop{std::move(reader), stopped};
        // Stopped on a thread of its own, so that a stop that hangs fails
        // the test instead of hanging it.
        HANDLE stopper = CreateThread(
            nullptr, 0,
            [](void* s) -> DWORD {
                auto* stopping = static_cast<Stop*>(s);
                stopping->reader.reset();
                SetEvent(stopping->done);
                return 0;
            },
            &stop, 0, nullptr);
        ASSERT_NE(stopper, nullptr);
        const bool returned = WaitForSingleObject(stopped, hangMilliseconds) == WAIT_OBJECT_0;
        if (returned) WaitForSingleObject(stopper, INFINITE);
        CloseHandle(stopper);
        CloseHandle(stopped);
        ASSERT_TRUE(returned) << "stopping a camera with a read waiting did not return";
        EXPECT_TRUE(log->shutDown);
        if (cycle == 1 || cycle == cycles) {
            settle();
            const int threads = threadsOfThisProcess();
            std::printf("threads after cycle %d: %d\n", cycle, threads);
            if (cycle == 1) afterFirst = threads;
            if (cycle == cycles) {
                EXPECT_LE(threads, afterFirst + workQueueSlack);
            }
        }
    }
}

}  // namespace
