#include <gtest/gtest.h>

#include <atomic>

#include "agent_harness.h"
#include "builtin_pictures.h"
#include "capture_file.h"
#include "frame_writer.h"
#include "mf_agent_loop.h"
#include "windows_test_support.h"

namespace {

// Long enough for the loop to look for cameras at least twice.
constexpr double switchSeconds = 10;
constexpr int fps = 30;
constexpr const char* cameraName = "Desk Cam";
constexpr const char* clipName = "clip.avi";

// What the pretend sources do, which the test changes while the loop runs.
struct Pretend {
    // The one camera.
    std::atomic<bool> plugged{false};
    std::atomic<bool> busy{false};  // another program is using it
    // Set: opening the camera never returns until it is reset, as with a
    // driver wedged after resume.
    HANDLE wedged = nullptr;
    // The one video file: how many pictures it has, and whether it can go
    // back to its start.
    int clipPictures = 1;
    bool clipSeeks = true;

    std::atomic<int> listings{0};
    std::atomic<int> opens{0};
    std::atomic<int> rewinds{0};

    static Source camera() {
        Source camera;
        camera.kind = SourceKind::Camera;
        camera.label = cameraName;
        camera.locator = "\\\\?\\usb#vid_0000&pid_0000#desk";
        return camera;
    }
    static Source clip() {
        Source clip;
        clip.kind = SourceKind::File;
        clip.label = clip.locator = clipName;
        return clip;
    }
};

// A pretend source's pictures, larger than the frame as real ones are. The
// camera shows solid red at its own pace while plugged in and free, and
// fails once pulled or while busy; the clip shows solid green, with
// timestamps, until its end.
class PretendStream : public MediaStream {
   public:
    PretendStream(Pretend& pretend, bool camera) : pretend_(pretend), camera_(camera) {
        for (std::size_t i = 0; i < picture_.size(); i += 4) picture_[i + (camera ? 2 : 1)] = 0xFF;
    }
    ~PretendStream() override { CloseHandle(interrupted_); }

    Result next(MediaPicture* picture, Failure* failure) override {
        if (camera_ && WaitForSingleObject(interrupted_, 1000 / fps) == WAIT_OBJECT_0) {
            *failure = {FailureKind::Other, "interrupted"};
            return Result::Failed;
        }
        if (camera_ && !pretend_.plugged) {
            *failure = {FailureKind::Gone, "it was unplugged"};
            return Result::Failed;
        }
        if (camera_ && pretend_.busy) {
            *failure = {FailureKind::Busy, "another program is using it"};
            return Result::Failed;
        }
        if (!camera_ && index_ == pretend_.clipPictures) return Result::End;
        picture->firstRow = picture_.data();
        picture->stride = width * 4;
        picture->width = width;
        picture->height = height;
        picture->seconds = double(index_++) / fps;
        return Result::Picture;
    }
    bool rewind() override {
        if (camera_ || !pretend_.clipSeeks) return false;
        index_ = 0;
        ++pretend_.rewinds;
        return true;
    }
    void interrupt() override { SetEvent(interrupted_); }

   private:
    static constexpr int width = 320, height = 240;
    Pretend& pretend_;
    const bool camera_;
    int index_ = 0;
    HANDLE interrupted_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::vector<std::uint8_t> picture_ = std::vector<std::uint8_t>(width * height * 4);
};

// A capture loop whose only camera and file are pretend ones.
class PretendLoop : public MfAgentLoop {
   public:
    PretendLoop(LoopSettings settings, FrameOutput& output, HANDLE stop, Pretend& pretend)
        : MfAgentLoop(std::move(settings), output, stop), pretend_(pretend) {}

   protected:
    std::vector<Source> listCameras() override {
        ++pretend_.listings;
        return pretend_.plugged ? std::vector<Source>{Pretend::camera()} : std::vector<Source>{};
    }

    std::unique_ptr<MediaStream> open(const Source& source, Failure* failure) override {
        ++pretend_.opens;
        const bool camera = source.sameAs(Pretend::camera());
        if (!camera && !source.sameAs(Pretend::clip())) return MfAgentLoop::open(source, failure);
        if (camera && !pretend_.plugged) {
            *failure = {FailureKind::Gone, "it was unplugged"};
            return nullptr;
        }
        if (camera && pretend_.wedged != nullptr) {
            WaitForSingleObject(pretend_.wedged, INFINITE);
            *failure = {FailureKind::Other, "the driver gave up"};
            return nullptr;
        }
        return std::make_unique<PretendStream>(pretend_, camera);
    }

   private:
    Pretend& pretend_;
};

// The capture file, noting how many sources had been opened when the first
// frame came.
class WatchedFile : public FrameFile {
   public:
    WatchedFile(FrameFile& file, const Pretend& pretend) : file_(file), pretend_(pretend) {}
    bool replace(const std::uint8_t* data, std::size_t size) override {
        if (opensAtFirstFrame < 0) opensAtFirstFrame = pretend_.opens.load();
        return file_.replace(data, size);
    }
    const std::string& error() const override { return file_.error(); }

    std::atomic<int> opensAtFirstFrame{-1};

   private:
    FrameFile& file_;
    const Pretend& pretend_;
};

// A loop run on a thread of its own as in the agent; by default that of a
// bare start.
class RunningLoop {
   public:
    // `watched`: the system tells of cameras (cameraNotice()) instead of
    // the loop looking for them.
    explicit RunningLoop(bool plugged, bool busy = false, bool watched = false)
        : RunningLoop(
              {Following::Any, {}, BuiltinPicture::Pattern},
              [&](Pretend& pretend) {
                  pretend.plugged = plugged;
                  pretend.busy = busy;
              },
              watched) {}
    template <typename Prepare>
    RunningLoop(SourceFollower::Settings follow, Prepare prepare, bool watched = false) {
        prepare(pretend_);
        settings_.fps = fps;
        settings_.camerasWatched = watched;
        settings_.follow = std::move(follow);
        loop_ = std::make_unique<PretendLoop>(settings_, output_, stop_, pretend_);
        thread_ = CreateThread(nullptr, 0, runLoop, this, 0, nullptr);
    }
    RunningLoop(const RunningLoop&) = delete;
    RunningLoop& operator=(const RunningLoop&) = delete;
    ~RunningLoop() {
        SetEvent(stop_);
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        CloseHandle(stop_);
    }

    void plug(bool in) { pretend_.plugged = in; }
    void freeCamera() { pretend_.busy = false; }
    // As the agent's window does on each WM_DEVICECHANGE for a camera.
    void cameraNotice() { loop_->camerasChanged(); }
    int listings() const { return pretend_.listings; }
    int opens() const { return pretend_.opens; }
    int rewinds() const { return pretend_.rewinds; }
    int opensAtFirstFrame() const { return watched_.opensAtFirstFrame; }
    bool showsTheCamera() const { return readWholeFile(file()) == red(); }
    bool showsTheClip() const {
        return readWholeFile(file()) == contract::solidFrame(0x00, 0xFF, 0x00);
    }
    bool showsAnotherPicture() const {
        const Bytes frame = readWholeFile(file());
        return frame.size() == captureFrameBytes && frame != red();
    }

    // Polls until `done` holds or `seconds` pass; false when it never held.
    template <typename Done>
    bool waitFor(Done done, double seconds) {
        const double deadline = nowSeconds() + seconds;
        while (nowSeconds() < deadline) {
            if (done()) return true;
            Sleep(20);
        }
        return done();
    }

   private:
    static Bytes red() { return contract::solidFrame(0x00, 0x00, 0xFF); }
    std::string file() const { return folder_.file(captureFileName); }

    static DWORD WINAPI runLoop(void* self) {
        return DWORD(static_cast<RunningLoop*>(self)->loop_->run());
    }

    TempFolder folder_;
    AtomicFileWriter writer_{folder_.path(), captureFileName};
    Pretend pretend_;
    WatchedFile watched_{writer_, pretend_};
    FrameOutput output_{watched_, false};
    HANDLE stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    LoopSettings settings_;
    std::unique_ptr<PretendLoop> loop_;
    HANDLE thread_ = nullptr;
};

TEST(CaptureLoop, BareStartTakesACameraPluggedInWhileTheBuiltInPictureShows) {
    RunningLoop loop(false);
    ASSERT_TRUE(loop.waitFor([&] { return loop.showsAnotherPicture(); }, switchSeconds));
    // With no camera there, it keeps looking while the built-in picture shows.
    ASSERT_TRUE(loop.waitFor([&] { return loop.listings() >= 2; }, switchSeconds));
    EXPECT_TRUE(loop.showsAnotherPicture());

    loop.plug(true);
    ASSERT_TRUE(loop.waitFor([&] { return loop.showsTheCamera(); }, switchSeconds));

    // Once the camera shows, it stops looking, and the camera stays.
    const int listings = loop.listings();
    loop.waitFor([] { return false; }, 5);
    EXPECT_EQ(loop.listings(), listings);
    EXPECT_TRUE(loop.showsTheCamera());
}

TEST(CaptureLoop, WatchedCamerasAreListedAtStartAndOncePerBurstOfNoticesOnly) {
    RunningLoop loop(false, false, true);
    ASSERT_TRUE(loop.waitFor([&] { return loop.showsAnotherPicture(); }, switchSeconds));
    // No camera, and nothing said: no looking on a timer.
    loop.waitFor([] { return false; }, 3);
    EXPECT_EQ(loop.listings(), 1);

    // Windows tells of one camera once per class it is in.
    loop.plug(true);
    for (int i = 0; i < 3; ++i) loop.cameraNotice();
    ASSERT_TRUE(loop.waitFor([&] { return loop.showsTheCamera(); }, switchSeconds));
    loop.waitFor([] { return false; }, 1);
    EXPECT_EQ(loop.listings(), 2);

    // Pulled out while it shows, and said so.
    loop.plug(false);
    loop.cameraNotice();
    EXPECT_TRUE(loop.waitFor([&] { return loop.showsAnotherPicture(); }, switchSeconds));
}

TEST(CaptureLoop, LostCameraKeepsItsPictureAWhileThenTheBuiltInOneShowsUntilItIsBack) {
    RunningLoop loop(true);
    ASSERT_TRUE(loop.waitFor([&] { return loop.showsTheCamera(); }, switchSeconds));

    loop.plug(false);
    const double pulled = nowSeconds();
    ASSERT_TRUE(loop.waitFor([&] { return loop.showsAnotherPicture(); }, switchSeconds));
    // Its last picture stays for a few seconds, in case it is back at once.
    EXPECT_GE(nowSeconds() - pulled, 2.0);

    loop.plug(true);
    EXPECT_TRUE(loop.waitFor([&] { return loop.showsTheCamera(); }, switchSeconds));
}

TEST(CaptureLoop, BusyCameraAtABareStartIsTakenOnceItIsFree) {
    RunningLoop loop(true, true);
    ASSERT_TRUE(loop.waitFor([&] { return loop.showsAnotherPicture(); }, switchSeconds));
    // Tried again while the built-in picture shows.
    ASSERT_TRUE(loop.waitFor([&] { return loop.opens() >= 3; }, switchSeconds));
    EXPECT_TRUE(loop.showsAnotherPicture());

    loop.freeCamera();
    EXPECT_TRUE(loop.waitFor([&] { return loop.showsTheCamera(); }, switchSeconds));
}

TEST(CaptureLoop, CameraWhoseOpeningNeverReturnsHoldsNothingUp) {
    // Set only once the loop is gone, so its thread is left inside the
    // driver for as long as the test lasts.
    HANDLE wedged = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    {
        RunningLoop loop({Following::Any, {}, BuiltinPicture::Pattern}, [&](Pretend& pretend) {
            pretend.plugged = true;
            pretend.wedged = wedged;
        });
        // Given up on, as a camera that sends nothing is: the built-in
        // picture shows, and the loop stops when asked.
        EXPECT_TRUE(loop.waitFor([&] { return loop.showsAnotherPicture(); }, switchSeconds));
        EXPECT_EQ(loop.opens(), 1);
    }
    SetEvent(wedged);
    // The threads left behind end once their driver lets them go.
    Sleep(200);
    CloseHandle(wedged);
}

TEST(CaptureLoop, FilePlaysAgainFromItsStartOrIsOpenedAgainWhenItCannotSeek) {
    struct Case {
        const char* name;
        int pictures;
        bool seeks;
    };
    const std::vector<Case> cases = {
        {"a short clip", 3, true},
        // Its one picture came before the loop showed the file, and is
        // written as soon as it does.
        {"a still picture", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunningLoop loop({Following::Off, Pretend::clip(), BuiltinPicture::Pattern},
                         [&](Pretend& pretend) {
                             pretend.clipPictures = c.pictures;
                             pretend.clipSeeks = c.seeks;
                         });
        ASSERT_TRUE(loop.waitFor([&] { return loop.showsTheClip(); }, switchSeconds));
        EXPECT_EQ(loop.opensAtFirstFrame(), 1);
        if (c.seeks) {
            EXPECT_TRUE(loop.waitFor([&] { return loop.rewinds() >= 3; }, switchSeconds));
            EXPECT_EQ(loop.opens(), 1);
        } else {
            EXPECT_TRUE(loop.waitFor([&] { return loop.opens() >= 3; }, switchSeconds));
        }
        EXPECT_TRUE(loop.showsTheClip());
    }
}

}  // namespace
