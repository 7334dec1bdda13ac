#pragma once

#include <optional>
#include <string>
#include <vector>

#include "source.h"

// How long things may take, in seconds, on every system.
namespace timing {
// A source that failed is tried again after this long; one that is busy or
// refused waits longer each time, up to busyRetryLongest.
constexpr double retry = 1;
constexpr double busyRetryLongest = 4;
// A source the user named that is down (a camera, a stream's server) waits
// at most this long between tries, so it is back within a few seconds of
// answering again.
constexpr double namedRetryLongest = 3;
// How long a source may take to deliver its first picture; a source the user
// named gets longer the first time (a network stream, a slow camera).
constexpr double open = 5;
constexpr double explicitOpen = 10;
// A bare start shows nothing for this long while its camera opens, then
// the built-in picture until the camera delivers.
constexpr double startGrace = 2;
// A camera that delivers nothing for this long, without an error, is stuck:
// it is restarted once, and given as long again before it counts as lost.
constexpr double stall = 2;
// A lost camera's last picture stays this long, in case it is back at once,
// before a bare start shows the built-in picture.
constexpr double keepLostPicture = 3;
// A file plays again from its start no sooner than this after it started,
// or this after it started where it can only be reopened (a still picture).
constexpr double shortestLoop = 0.25;
constexpr double reopenLoop = 1;
}  // namespace timing

// Which cameras the agent follows as they come and go.
enum class Following {
    // None: the source the user named is retried as it is.
    Off,
    // The camera the user named: when it is pulled out, it is waited for.
    Named,
    // Any (a bare start): the first camera that delivers; the built-in
    // picture while there is none; a camera plugged in meanwhile is taken.
    Any,
};

// What the capture file is getting.
enum class Showing {
    Nothing,      // no picture yet
    Source,       // the pictures of the open source
    LastPicture,  // nothing new: a lost source's last picture stays
    Builtin,      // the built-in picture, drawn by the agent
};

// What the agent's loop must do.
struct Command {
    enum class Kind {
        Open,    // open `source`; at most one source is open at a time
        Close,   // close the open source
        Rewind,  // play the open source again from its start
        Reopen,  // close the open source and open it again
        Stop,    // end the agent with `status`
    };
    Kind kind = Kind::Open;
    Source source;
    int status = 0;
};

// Something the user is told. Beyond Terminal, a notice marks what a user
// without a terminal should hear of too: something they can act on, or its
// end. Unsupported: the system lacks what cameras need.
enum class Notice { Terminal, Busy, Denied, Lost, Stalled, Missing, Back, Unsupported };

struct AgentMessage {
    Notice notice = Notice::Terminal;
    std::string text;  // without the program's name in front
};

// The agent's source policy, the same on every system: which source to open,
// when to give up on one, what the capture file shows meanwhile and what the
// user is told. It owns no resources: the system's loop feeds it what
// happens, with the time in seconds on a steady clock, and carries out the
// commands it leaves.
class SourceFollower {
   public:
    struct Settings {
        Following following = Following::Off;
        // Named and Off: the source the user named. One that can never play
        // (no video in it, a malformed pipeline) ends the agent at start;
        // any other is tried again, for as long as the agent runs.
        Source source;
        // Any: the picture shown while no camera delivers.
        BuiltinPicture fallback = BuiltinPicture::Pattern;
        // Any: the locator and name of the camera the user chose to
        // remember, taken before others while it is there.
        std::string preferred = {};
        std::string preferredName = {};
    };

    explicit SourceFollower(Settings settings);

    // `cameras`: those present now, in the system's order.
    void start(std::vector<Source> cameras, double now);

    // The open source delivered a picture at `now`.
    void frame(double now);
    // The open source failed, while opening or later.
    void failed(const Failure& failure, double now);
    // The open source reached its end.
    void ended(double now);
    // After a Rewind: the source cannot seek back, so it must be reopened.
    void cannotRewind(double now);
    // The open source is being opened another way (a camera reached through
    // PipeWire, then V4L2): it is given its whole time for a first picture
    // again.
    void retryingAnotherWay(double now);
    void cameraAdded(const Source& camera, double now);
    void cameraRemoved(const Source& camera, double now);
    // Time passes: deadlines, retries and the built-in picture's turn.
    void tick(double now);

    // What the loop must do, in order, since the last call.
    std::vector<Command> takeCommands();
    std::vector<AgentMessage> takeMessages();

    Showing showing() const { return showing_; }
    BuiltinPicture builtin() const { return builtin_; }
    // Whether the capture file has received any picture yet.
    bool everShowed() const { return everShowed_; }
    const std::vector<Source>& cameras() const { return cameras_; }

   private:
    struct Attempt {
        Source source;
        bool delivering = false;
        double since = 0;      // opened, or last restarted
        double lastFrame = 0;  // when delivering
        double deadline = 0;   // for the first picture
        bool stallRestart = false;
    };

    void beginRound(double now);
    void open(const Source& source, double now, double patience);
    void close();
    void openFailed(const Failure& failure, double now);
    void lost(const Source& source, const Failure& failure, double now);
    void scheduleRetry(double now, bool backOff);
    void show(Showing showing);
    void showBuiltin();
    void say(Notice notice, std::string text);
    void sayOnce(const Source& source, Notice notice, const Failure& failure, std::string text);
    bool followsAny() const { return settings_.following == Following::Any; }
    std::vector<Source> bareOrder() const;
    double openPatience() const;

    Settings settings_;
    std::vector<Source> cameras_;
    std::optional<Attempt> attempt_;
    // The rest of this round: the sources to try after the open one.
    std::vector<Source> queue_;
    Showing showing_ = Showing::Nothing;
    BuiltinPicture builtin_ = BuiltinPicture::Pattern;
    // The source that delivered last, and whether it was lost since.
    std::optional<Source> active_;
    bool lost_ = false;
    // A named source failed to open since it last delivered.
    bool failedToOpen_ = false;
    bool everShowed_ = false;
    // A bare start's built-in picture comes at this time when nothing
    // better shows; negative when not due.
    double builtinAt_ = -1;
    double retryAt_ = -1;
    double backOff_ = timing::retry;
    double rewindAt_ = -1;
    bool reopenToRewind_ = false;
    // This round met a camera that is busy or refused, so it is tried again.
    bool retriable_ = false;
    // The agent is to end; nothing more is decided.
    bool stopped_ = false;
    // What was said of each source's failure, so that a source failing the
    // same way on every retry is spoken of once.
    std::vector<std::pair<std::string, std::string>> said_;
    std::vector<Command> commands_;
    std::vector<AgentMessage> messages_;
};

// What a system's loop does for the policy's commands.
class SourceBackend {
   public:
    virtual ~SourceBackend() = default;
    // Opens `source`, closing whatever was open; also for Reopen.
    virtual void openSource(const Source& source) = 0;
    virtual void closeSource() = 0;
    // Back to the start; a source that cannot seek tells the follower so.
    virtual void rewindSource() = 0;
    virtual void stop(int status) = 0;
};

// Tells the user the policy's messages and has `backend` carry out its
// commands, until the policy has nothing more to say.
void carryOut(SourceFollower& follower, SourceBackend& backend);
