#include "mf_agent_loop.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "agent_options.h"
#include "agent_report.h"
#include "camera_changes.h"
#include "frame_pacer.h"
#include "frame_scale.h"
#include "picture_layout.h"
#include "windows_error_win32.h"

namespace {

// How often the policy looks at the clock: its deadlines are whole seconds.
constexpr double tickSeconds = 0.1;
// Where nothing tells this loop of cameras coming and going, it looks at the
// list this often while no source shows; listing takes Media Foundation a
// moment, so not on every tick.
constexpr double cameraLookSeconds = 2;
// Windows tells of one camera once for each class it belongs to, so the list
// is taken once they have all come.
constexpr double cameraNoticeSettleSeconds = 0.2;
// Listing the processes takes a moment too; the stop is whole seconds late
// at most.
constexpr double visualiserLookSeconds = 1;
constexpr std::size_t frameRowBytes = std::size_t(captureFrameWidth) * captureBytesPerPixel;
// Opening a camera runs inside Media Foundation and its driver, which may
// never return (a driver wedged after resume); a stop waits this long for it.
constexpr DWORD openWaitMilliseconds = 2000;
// Stopping an open source flushes it and shuts it down, each with a bounded
// wait of its own; a reader that takes longer than this is stuck inside the
// media library (as Wine's can be when it is let go), and the agent must
// not be.
constexpr DWORD stopWaitMilliseconds = 4000;

}  // namespace

// One open source: a thread that waits for its pictures, crops and scales
// them, and writes them while writing is on, keeping the newest otherwise.
class MfAgentLoop::Reader {
   public:
    Reader(MfAgentLoop& loop, Source source, unsigned id)
        : loop_(loop),
          source_(std::move(source)),
          id_(id),
          // Files and streams come faster than they play; cameras do not.
          paced_(source_.kind == SourceKind::File || source_.kind == SourceKind::Uri),
          wake_(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    ~Reader() {
        close();
        CloseHandle(wake_);
    }

    unsigned id() const { return id_; }

    // False with the system's reason when no thread could be had.
    bool start(std::string* error) {
        thread_ = CreateThread(nullptr, 0, threadMain, this, 0, nullptr);
        if (thread_ == nullptr) *error = windowsErrorText(GetLastError());
        return thread_ != nullptr;
    }

    // Ends the thread, cutting short its wait for a picture; a frame being
    // written is finished first. The thread waits on its stream, never inside
    // the media library, and the stream stops its source promptly. False when
    // the thread has not ended in time, still opening its source or stuck
    // letting it go: it is then left to the media library, and needs this
    // reader for as long.
    bool close() {
        if (thread_ == nullptr) return true;
        closing_ = true;
        SetEvent(wake_);
        {
            const std::lock_guard<std::mutex> lock(streamLock_);
            if (stream_ != nullptr) stream_->interrupt();
        }
        const DWORD wait = opened_ ? stopWaitMilliseconds : openWaitMilliseconds;
        const bool ended = WaitForSingleObject(thread_, wait) != WAIT_TIMEOUT;
        CloseHandle(thread_);
        thread_ = nullptr;
        return ended;
    }

    // After the end: play again from the start.
    void rewind() {
        rewindWanted_ = true;
        SetEvent(wake_);
    }

    // Turned on, the newest frame that came meanwhile is written at once: a
    // still picture has only one.
    void setWriting(bool writing) {
        const std::lock_guard<std::mutex> lock(heldLock_);
        if (writing && !writing_ && holding_) loop_.output_.write(held_.data(), frameRowBytes);
        if (writing) holding_ = false;
        writing_ = writing;
    }

    // When the last picture came, on the loop's clock; 0 before the first.
    double lastFrameAt() const { return lastFrameAt_; }

   private:
    static DWORD WINAPI threadMain(void* self) {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        static_cast<Reader*>(self)->read();
        CoUninitialize();
        return 0;
    }

    void read() {
        Failure failure;
        std::unique_ptr<MediaStream> stream = loop_.open(source_, &failure);
        opened_ = true;
        if (!stream) {
            if (!closing_) loop_.post({id_, ReaderEvent::Kind::Failed, failure});
            return;
        }
        {
            const std::lock_guard<std::mutex> lock(streamLock_);
            if (closing_) return;
            stream_ = stream.get();
        }
        play(*stream);
        const std::lock_guard<std::mutex> lock(streamLock_);
        stream_ = nullptr;
    }

    void play(MediaStream& stream) {
        const int fps = loop_.settings_.fps;
        const double period = 1.0 / fps;
        // Frames closer together than the agent ever writes are badly stamped.
        FramePacer pacer(FramePacer::nanosPerSecond / std::uint64_t(fps));
        // The moment of the first picture since the start or the last rewind.
        std::uint64_t firstMoment = 0;
        bool timed = false;
        double startedAt = loop_.now();
        double nextWriteAt = 0;
        bool sawPicture = false;
        for (;;) {
            MediaPicture picture;
            Failure failure;
            const MediaStream::Result result = stream.next(&picture, &failure);
            if (closing_) return;
            if (result == MediaStream::Result::Failed) {
                loop_.post({id_, ReaderEvent::Kind::Failed, failure});
                return;
            }
            if (result == MediaStream::Result::End) {
                loop_.post({id_, ReaderEvent::Kind::Ended, {}});
                if (!awaitRewind(stream)) return;
                pacer.restart();
                timed = false;
                startedAt = loop_.now();
                continue;
            }
            const PixelRect crop = centredFourThirds(picture.width, picture.height);
            if (crop.width <= 0 || crop.height <= 0) {
                loop_.post(
                    {id_, ReaderEvent::Kind::Failed, {FailureKind::Other, "an empty picture"}});
                return;
            }
            if (paced_) {
                const double stamped = std::max(0.0, picture.seconds);
                const std::uint64_t moment =
                    pacer.place(std::uint64_t(std::llround(stamped * FramePacer::nanosPerSecond)));
                if (!timed) {
                    firstMoment = moment;
                    timed = true;
                }
                if (!waitUntil(startedAt +
                               double(moment - firstMoment) / FramePacer::nanosPerSecond))
                    return;
            }
            const double now = loop_.now();
            lastFrameAt_ = now;
            if (!sawPicture) {
                sawPicture = true;
                loop_.post({id_, ReaderEvent::Kind::FirstFrame, {}});
            }
            // At most --fps frames a second, whatever the source delivers.
            if (now + period / 4 < nextWriteAt) continue;
            nextWriteAt = now - nextWriteAt < period ? nextWriteAt + period : now + period;
            // Converted only now, so that pictures dropped above cost nothing.
            pictureToCaptureFrame(picture, crop, &converted_, frame_.data());
            deliver(frame_.data());
        }
    }

    // After the end, until the policy says to play again; false when the
    // source is closed instead.
    bool awaitRewind(MediaStream& stream) {
        for (;;) {
            if (closing_) return false;
            if (rewindWanted_.exchange(false)) {
                if (stream.rewind()) return true;
                loop_.post({id_, ReaderEvent::Kind::CannotRewind, {}});
            } else {
                WaitForSingleObject(wake_, INFINITE);
            }
        }
    }

    // False when the source is closed meanwhile.
    bool waitUntil(double when) {
        for (;;) {
            if (closing_) return false;
            const double left = when - loop_.now();
            if (left <= 0) return true;
            WaitForSingleObject(wake_, DWORD(std::ceil(left * 1000)));
        }
    }

    void deliver(const std::uint8_t* bgr) {
        {
            const std::lock_guard<std::mutex> lock(heldLock_);
            if (!writing_) {
                std::copy_n(bgr, held_.size(), held_.begin());
                holding_ = true;
                return;
            }
        }
        loop_.output_.write(bgr, frameRowBytes);
    }

    MfAgentLoop& loop_;
    const Source source_;
    const unsigned id_;
    const bool paced_;
    // Set to end a wait: the source is closed, or is to play again.
    HANDLE wake_;
    HANDLE thread_ = nullptr;
    std::atomic<bool> closing_{false};
    std::atomic<bool> opened_{false};
    std::atomic<bool> rewindWanted_{false};
    std::atomic<double> lastFrameAt_{0};
    // The open stream, for close() to interrupt.
    std::mutex streamLock_;
    MediaStream* stream_ = nullptr;
    // The newest frame while writing is off.
    std::mutex heldLock_;
    bool writing_ = false;
    bool holding_ = false;
    std::array<std::uint8_t, captureFrameBytes> held_{};
    // The reader thread's own: the frame, and a YUV picture's part in RGB.
    std::array<std::uint8_t, captureFrameBytes> frame_{};
    std::vector<std::uint8_t> converted_;
};

MfAgentLoop::MfAgentLoop(LoopSettings settings, FrameOutput& output, HANDLE stop)
    : settings_(std::move(settings)),
      output_(output),
      stop_(stop),
      wake_(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
      follower_(settings_.follow),
      builtin_(settings_.fps) {
    QueryPerformanceFrequency(&clockFrequency_);
}

MfAgentLoop::~MfAgentLoop() {
    closeSource();
    CloseHandle(wake_);
}

double MfAgentLoop::now() const {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return double(counter.QuadPart) / double(clockFrequency_.QuadPart);
}

std::vector<Source> MfAgentLoop::listCameras() { return mediaCameras_.list(); }

std::unique_ptr<MediaStream> MfAgentLoop::open(const Source& source, Failure* failure) {
    return MediaReader::open(source, settings_.fps, failure);
}

int MfAgentLoop::run() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const double start = now();
    nextTick_ = start + tickSeconds;
    nextCameraLook_ = start + cameraLookSeconds;
    if (settings_.visualisersRunning) {
        idle_.emplace(start);
        nextVisualiserLook_ = start + visualiserLookSeconds;
    }
    std::vector<Source> cameras;
    if (settings_.follow.following != Following::Off) cameras = listCameras();
    follower_.start(std::move(cameras), start);
    carryOut();
    while (!stopped_) {
        const HANDLE handles[] = {stop_, wake_};
        if (WaitForMultipleObjects(2, handles, FALSE, wait()) == WAIT_OBJECT_0) {
            status_ = exitDone;
            break;
        }
        takeReaderEvents();
        const double time = now();
        if (camerasChanged_.exchange(false) && settings_.follow.following != Following::Off &&
            !cameraNoticed_) {
            cameraNoticed_ = true;
            nextCameraLook_ = time + cameraNoticeSettleSeconds;
        }
        if (time >= nextTick_ && !stopped_) {
            while (nextTick_ <= time) nextTick_ += tickSeconds;
            const double frameAt = reader_ ? reader_->lastFrameAt() : 0;
            if (frameAt != 0 && frameAt != seenFrameAt_) {
                seenFrameAt_ = frameAt;
                follower_.frame(frameAt);
            }
            follower_.tick(time);
            carryOut();
        }
        if (looksForCameras() && time >= nextCameraLook_ && !stopped_) lookForCameras();
        if (idle_ && time >= nextVisualiserLook_ && !stopped_) lookForVisualisers(time);
        drawBuiltin();
    }
    closeSource();
    CoUninitialize();
    return status_;
}

DWORD MfAgentLoop::wait() const {
    double next = nextTick_;
    if (showingBuiltin_) next = std::min(next, builtin_.nextDue());
    if (looksForCameras()) next = std::min(next, nextCameraLook_);
    const double left = next - now();
    return left > 0 ? DWORD(std::ceil(left * 1000)) : 0;
}

void MfAgentLoop::post(const ReaderEvent& event) {
    {
        const std::lock_guard<std::mutex> lock(eventsLock_);
        events_.push_back(event);
    }
    SetEvent(wake_);
}

void MfAgentLoop::takeReaderEvents() {
    std::vector<ReaderEvent> events;
    {
        const std::lock_guard<std::mutex> lock(eventsLock_);
        events.swap(events_);
    }
    for (const ReaderEvent& event : events) {
        // A source closed since may have said something on its way out.
        if (stopped_ || !reader_ || event.reader != reader_->id()) continue;
        const double time = now();
        switch (event.kind) {
            case ReaderEvent::Kind::FirstFrame:
                seenFrameAt_ = reader_->lastFrameAt();
                follower_.frame(seenFrameAt_);
                break;
            case ReaderEvent::Kind::Failed: follower_.failed(event.failure, time); break;
            case ReaderEvent::Kind::Ended: follower_.ended(time); break;
            case ReaderEvent::Kind::CannotRewind: follower_.cannotRewind(time); break;
        }
        carryOut();
    }
}

void MfAgentLoop::carryOut() {
    ::carryOut(follower_, *this);
    follow();
}

void MfAgentLoop::rewindSource() {
    if (reader_) reader_->rewind();
}

void MfAgentLoop::stop(int status) {
    stopped_ = true;
    status_ = status;
}

void MfAgentLoop::openSource(const Source& source) {
    closeSource();
    seenFrameAt_ = 0;
    reader_ = std::make_unique<Reader>(*this, source, ++readers_);
    std::string error;
    if (!reader_->start(&error)) {
        reader_.reset();
        follower_.failed({FailureKind::Other, "cannot start reading it: " + error}, now());
    }
}

void MfAgentLoop::closeSource() {
    // A reader whose thread is stuck in the media library is never freed:
    // the thread still uses it, and ends with the process at worst.
    if (reader_ && !reader_->close()) static_cast<void>(reader_.release());
    reader_.reset();
}

void MfAgentLoop::follow() {
    const Showing showing = follower_.showing();
    if (reader_) reader_->setWriting(showing == Showing::Source);
    const bool builtin = showing == Showing::Builtin;
    if (builtin && !showingBuiltin_) builtin_.start(follower_.builtin(), now());
    showingBuiltin_ = builtin;
}

void MfAgentLoop::camerasChanged() {
    camerasChanged_ = true;
    SetEvent(wake_);
}

bool MfAgentLoop::looksForCameras() const {
    if (cameraNoticed_) return true;
    // Unwatched, the list is looked at while no source shows: a camera that
    // is pulled out while it shows fails on its own.
    return !settings_.camerasWatched && settings_.follow.following != Following::Off &&
           follower_.showing() != Showing::Source;
}

void MfAgentLoop::lookForCameras() {
    cameraNoticed_ = false;
    const CameraChanges changes = cameraChanges(follower_.cameras(), listCameras());
    const double time = now();
    nextCameraLook_ = time + cameraLookSeconds;
    for (const Source& camera : changes.removed) follower_.cameraRemoved(camera, time);
    for (const Source& camera : changes.added) follower_.cameraAdded(camera, time);
    carryOut();
}

void MfAgentLoop::lookForVisualisers(double time) {
    nextVisualiserLook_ = time + visualiserLookSeconds;
    if (!idle_->idle(settings_.visualisersRunning(), time)) return;
    tellUser({Notice::Terminal, "no visualiser has run for " + std::to_string(idleStopSeconds) +
                                    " seconds; stopping"});
    stopped_ = true;
    status_ = exitDone;
}

void MfAgentLoop::drawBuiltin() {
    if (showingBuiltin_ && builtin_.draw(now(), picture_.data())) {
        output_.write(picture_.data(), frameRowBytes);
    }
}
