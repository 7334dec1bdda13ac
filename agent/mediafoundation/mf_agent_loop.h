#pragma once

#include <windows.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture_file.h"
#include "frame_output.h"
#include "idle_watch.h"
#include "mf_reader.h"
#include "source_follower.h"

struct LoopSettings {
    int fps = 30;
    SourceFollower::Settings follow;
    // Where set, the agent stops once this has said no for idleStopSeconds.
    std::function<bool()> visualisersRunning;
    // Set where the system calls camerasChanged() as cameras come and go;
    // otherwise the loop looks at the list every few seconds while no source
    // shows.
    bool camerasWatched = false;
};

// The Windows agent's loop. The thread that calls run() is its control
// thread: it feeds the source policy what the reader reports, the clock and
// the camera list say, carries out what the policy decides and draws the
// built-in pictures. Each open source has a reader thread of its own that
// opens it, waits for its pictures (on the stream's own events: a source
// that never sends holds no thread inside Media Foundation), crops and
// scales them, and writes while the policy shows that source.
class MfAgentLoop : SourceBackend {
   public:
    // `stop`, a manual-reset event, ends run() when set.
    MfAgentLoop(LoopSettings settings, FrameOutput& output, HANDLE stop);
    MfAgentLoop(const MfAgentLoop&) = delete;
    MfAgentLoop& operator=(const MfAgentLoop&) = delete;
    virtual ~MfAgentLoop();

    // Runs until `stop` is set or the policy ends the agent; returns the
    // process exit status.
    int run();

    // From any thread: cameras may have come or gone, so the control thread
    // lists them again.
    void camerasChanged();

   protected:
    // The cameras present now, in the system's order; called on the control
    // thread. Tests put their own cameras here and in open().
    virtual std::vector<Source> listCameras();
    // Opens `source` for reading; null with the reason when it cannot.
    // Called on the source's reader thread.
    virtual std::unique_ptr<MediaStream> open(const Source& source, Failure* failure);

   private:
    class Reader;

    // What a reader thread tells the control thread.
    struct ReaderEvent {
        enum class Kind { FirstFrame, Failed, Ended, CannotRewind };
        unsigned reader = 0;
        Kind kind = Kind::FirstFrame;
        Failure failure;
    };

    void post(const ReaderEvent& event);
    void takeReaderEvents();
    // Carries out the policy's commands, tells its messages and follows what
    // it shows, until it has nothing more to say.
    void carryOut();
    void openSource(const Source& source) override;
    void closeSource() override;
    void rewindSource() override;
    void stop(int status) override;
    void follow();
    void lookForCameras();
    void lookForVisualisers(double time);
    bool looksForCameras() const;
    void drawBuiltin();
    // Milliseconds until the control thread has something to do.
    DWORD wait() const;
    double now() const;

    LoopSettings settings_;
    FrameOutput& output_;
    HANDLE stop_;
    // Set by a reader thread that has posted an event.
    HANDLE wake_;
    LARGE_INTEGER clockFrequency_{};
    SourceFollower follower_;
    BuiltinPlayer builtin_;
    MediaCameras mediaCameras_;
    std::unique_ptr<Reader> reader_;
    unsigned readers_ = 0;
    std::mutex eventsLock_;
    std::vector<ReaderEvent> events_;  // guarded by eventsLock_
    bool showingBuiltin_ = false;
    bool stopped_ = false;
    int status_ = 0;
    double seenFrameAt_ = 0;
    double nextTick_ = 0;
    double nextCameraLook_ = 0;
    // Set by camerasChanged(); the control thread then looks soon.
    std::atomic<bool> camerasChanged_{false};
    bool cameraNoticed_ = false;
    std::optional<IdleWatch> idle_;  // while visualisers are looked for
    double nextVisualiserLook_ = 0;
    std::array<std::uint8_t, captureFrameBytes> picture_{};
};
