/*
 * Decides which source the agent shows, and when to open, rewind, reopen, close or retry it. The
 * host reports frames, failures, ends and camera changes, and calls tick with the current time.
 * The follower touches no backend itself: it queues Commands and messages, which carryOut passes
 * to the backend and to tellUser. At most one Attempt is open at a time, and the round's further
 * candidates wait in queue_. Pending times are -1 when unset, and every event after a Stop is
 * ignored.
 */
#include "source_follower.h"

#include <algorithm>
#include <utility>

#include "agent_options.h"
#include "agent_report.h"
#include "camera_choice.h"

namespace {

std::string quoted(const Source& source) { return "'" + source.label + "'"; }

// "camera" for what the user thinks of as one, else "source".
bool isCamera(const Source& source) {
    return source.kind == SourceKind::Camera || source.kind == SourceKind::Device;
}
std::string kindOf(const Source& source) { return isCamera(source) ? "camera" : "source"; }

// The ways to a camera that were tried, when a failure names several.
std::string waysTried(const Failure& failure) {
    // A reason starting "through " is shown in parentheses after the name; any other reason adds
    // nothing.
    return failure.reason.compare(0, 8, "through ") == 0 ? " (" + failure.reason + ")" : "";
}

std::string seconds(double value) {
    const long whole = long(value);
    return std::to_string(whole) + (whole == 1 ? " second" : " seconds");
}

}  // namespace

SourceFollower::SourceFollower(Settings settings)
    : settings_(std::move(settings)), builtin_(settings_.fallback) {}

// When following any camera, warns if the preferred locator is not connected, then begins a round.
// A named built-in picture is shown at once with no command, and any other named source is opened
// directly.
void SourceFollower::start(std::vector<Source> cameras, double now) {
    cameras_ = std::move(cameras);
    if (followsAny()) {
        const std::string& preferred = settings_.preferred;
        if (!preferred.empty() &&
            std::none_of(cameras_.begin(), cameras_.end(),
                         [&](const Source& camera) { return camera.locator == preferred; })) {
            const std::string& name =
                settings_.preferredName.empty() ? settings_.preferred : settings_.preferredName;
            say(Notice::Missing, "the remembered camera '" + name +
                                     "' is not connected; using another camera or the "
                                     "built-in picture until it is");
        }
        beginRound(now);
        // If the round opened a camera, nothing shows yet, so tick brings in the built-in picture
        // after startGrace unless a frame comes first.
        if (showing_ == Showing::Nothing) builtinAt_ = now + timing::startGrace;
    } else if (settings_.source.kind == SourceKind::Builtin) {
        builtin_ = settings_.source.picture;
        show(Showing::Builtin);
    } else {
        open(settings_.source, now, openPatience());
    }
}

std::vector<Source> SourceFollower::bareOrder() const {
    std::vector<Source> order = cameras_;
    putInBareStartOrder(
        order, settings_.preferred, [](const Source& camera) { return camera.colour; },
        [](const Source& camera) { return camera.locator; });
    return order;
}

// Only a named source that has never shown a picture gets explicitOpen patience.
double SourceFollower::openPatience() const {
    return !followsAny() && !everShowed_ ? timing::explicitOpen : timing::open;
}

// Queues this round's candidates: every camera in bare-start order, the connected cameras matching
// the named source, or the named source alone. The first is opened here, and openFailed opens the
// rest in turn.
void SourceFollower::beginRound(double now) {
    retryAt_ = -1;
    queue_.clear();
    switch (settings_.following) {
        case Following::Any: queue_ = bareOrder(); break;
        case Following::Named:
            for (const Source& camera : cameras_) {
                if (camera.sameAs(settings_.source)) queue_.push_back(camera);
            }
            break;
        case Following::Off: queue_.push_back(settings_.source); break;
    }
    if (queue_.empty()) {
        // Waits for a camera to be plugged in.
        if (showing_ == Showing::Nothing) showBuiltin();
        return;
    }
    const Source next = queue_.front();
    queue_.erase(queue_.begin());
    open(next, now, openPatience());
}

// The attempt starts not delivering, with lastFrame 0 and a deadline patience seconds ahead. Each
// caller has no attempt open at this point.
void SourceFollower::open(const Source& source, double now, double patience) {
    attempt_ = Attempt{source, false, now, 0, now + patience, false};
    commands_.push_back({Command::Kind::Open, source, 0});
}

void SourceFollower::close() {
    if (!attempt_) return;
    commands_.push_back({Command::Kind::Close, attempt_->source, 0});
    attempt_.reset();
    // Clears a pending rewind so it is not issued to the next source.
    rewindAt_ = -1;
}

void SourceFollower::frame(double now) {
    if (stopped_ || !attempt_) return;
    // After the first frame only lastFrame moves, and max stops it moving back.
    if (attempt_->delivering) {
        attempt_->lastFrame = std::max(attempt_->lastFrame, now);
        return;
    }
    attempt_->delivering = true;
    attempt_->lastFrame = now;
    attempt_->stallRestart = false;
    const Source& source = attempt_->source;
    if (followsAny()) {
        // Said on each change, so the user can tell what the visualisers show.
        if (everShowed_ && (lost_ || !active_ || !active_->sameAs(source))) {
            say(Notice::Back, "using camera " + quoted(source));
        }
    } else if (lost_) {
        say(Notice::Back, "source " + quoted(source) + " is back");
    } else if (failedToOpen_) {
        say(Notice::Back, "source " + quoted(source) + " opened");
    }
    failedToOpen_ = false;
    lost_ = false;
    active_ = source;
    // Forgets what was said of this source, so a later failure of it is reported again.
    said_.erase(std::remove_if(said_.begin(), said_.end(),
                               [&](const auto& entry) { return entry.first == source.locator; }),
                said_.end());
    // The round is won: back-off returns to its base, the other candidates are dropped, and the
    // pending built-in and retry times are cancelled.
    backOff_ = timing::retry;
    queue_.clear();
    builtinAt_ = retryAt_ = -1;
    show(Showing::Source);
}

void SourceFollower::failed(const Failure& failure, double now) {
    if (stopped_ || !attempt_) return;
    if (attempt_->delivering) {
        const Source source = attempt_->source;
        close();
        lost(source, failure, now);
    } else {
        openFailed(failure, now);
    }
}

void SourceFollower::openFailed(const Failure& failure, double now) {
    const Source source = attempt_->source;
    const bool stallRestart = attempt_->stallRestart;
    close();
    // A reopen after a stall that then fails counts as losing the source, not as a failed open.
    if (stallRestart) {
        lost(source, {FailureKind::Other, "it sends no pictures"}, now);
        return;
    }
    const bool named = !followsAny();
    // Only a source that can never play ends the agent; one that is busy,
    // refused or unreachable may be fine later (a camera in use, a stream
    // started at boot before its camera).
    if (named && !everShowed_ &&
        (failure.kind == FailureKind::Invalid || source.kind == SourceKind::File)) {
        say(Notice::Terminal, "cannot open source " + quoted(source) + ": " + failure.reason);
        stopped_ = true;
        commands_.push_back({Command::Kind::Stop, {}, exitFailed});
        return;
    }
    if (named) failedToOpen_ = true;
    switch (failure.kind) {
        case FailureKind::Busy:
            // sayOnce speaks only when this source's failure differs from the last one said, so a
            // busy camera retried again and again is reported once.
            sayOnce(source, Notice::Busy, failure,
                    kindOf(source) + " " + quoted(source) +
                        " is busy: another program is using it" + waysTried(failure) +
                        "; taking it once it is free");
            break;
        case FailureKind::Denied:
            sayOnce(source, Notice::Denied, failure,
                    "cannot use " + kindOf(source) + " " + quoted(source) + ": " + failure.reason +
                        (isCamera(source) ? "; " + std::string(systemHelp().deniedAdvice)
                                          : "; trying again"));
            break;
        case FailureKind::Gone:
        case FailureKind::Invalid:
        case FailureKind::Other:
            // After a loss the source is retried until it is back, and says
            // nothing more until then.
            if (!lost_) {
                sayOnce(source, Notice::Terminal, failure,
                        named ? "cannot open source " + quoted(source) + ": " + failure.reason +
                                    "; trying again until it opens"
                              : source.label + " did not open (" + failure.reason +
                                    "); trying the next source");
            }
            break;
    }
    const bool refused = failure.kind == FailureKind::Busy || failure.kind == FailureKind::Denied;
    // retriable_ lasts through the round, so a refusal anywhere in it makes the round's end back
    // off.
    if (refused) retriable_ = true;
    if (!queue_.empty()) {
        const Source next = queue_.front();
        queue_.erase(queue_.begin());
        open(next, now, openPatience());
        return;
    }
    // The round is over.
    if (showing_ == Showing::Nothing) showBuiltin();
    if (showing_ == Showing::LastPicture && builtinAt_ < 0) {
        builtinAt_ = now + timing::keepLostPicture;
    }
    // A named source is waited for ever longer, up to a few seconds: a
    // camera or server that is down may be down all night.
    if (retriable_ || lost_ || named) scheduleRetry(now, retriable_ || named);
    retriable_ = false;
}

void SourceFollower::lost(const Source& source, const Failure& failure, double now) {
    lost_ = true;
    show(Showing::LastPicture);
    // The last picture stays a moment, in case it is back at once; then the
    // built-in picture, never a frozen one.
    builtinAt_ = now + timing::keepLostPicture;
    if (followsAny() && source.live()) {
        say(Notice::Lost,
            "lost camera " + quoted(source) + ": " + failure.reason + "; keeping its last picture");
    } else {
        say(Notice::Lost, "lost source " + quoted(source) + ": " + failure.reason +
                              "; showing the built-in picture until it returns");
    }
    const bool refused = failure.kind == FailureKind::Busy || failure.kind == FailureKind::Denied;
    scheduleRetry(now, refused || !followsAny());
}

// Each backed-off retry doubles the wait, from timing::retry to 2, 4 and 8 times it. The wait is
// capped at busyRetryLongest when following any camera, or namedRetryLongest otherwise. The first
// frame resets it.
void SourceFollower::scheduleRetry(double now, bool backOff) {
    if (!backOff) {
        retryAt_ = now + timing::retry;
        return;
    }
    retryAt_ = now + backOff_;
    backOff_ =
        std::min(backOff_ * 2, followsAny() ? timing::busyRetryLongest : timing::namedRetryLongest);
}

// An end before the first frame is a failed open, and a source that neither loops nor streams is
// lost. Others are rewound or reopened.
void SourceFollower::ended(double now) {
    if (stopped_ || !attempt_) return;
    if (!attempt_->delivering) {
        openFailed({FailureKind::Other, "it ended before its first picture"}, now);
        return;
    }
    const Source& source = attempt_->source;
    if (!source.loops() && !source.stream) {
        failed({FailureKind::Gone, "it stopped"}, now);
        return;
    }
    // A stream that ends (a file over the web, or a camera's server that
    // closed it) is opened again quietly, as a file plays again; one that
    // then cannot be reached is lost.
    reopenToRewind_ = source.stream;
    // No sooner than shortestLoop, or reopenLoop for streams, after the last start, so a very
    // short file or an instantly ending stream is not restarted in a tight loop. The tick issues
    // it at once if that time has passed.
    rewindAt_ = std::max(
        now, attempt_->since + (source.stream ? timing::reopenLoop : timing::shortestLoop));
    tick(now);
}

void SourceFollower::cannotRewind(double now) {
    if (stopped_ || !attempt_) return;
    // Some sources cannot seek, a still picture for one: those start afresh.
    reopenToRewind_ = true;
    rewindAt_ = std::max(now, attempt_->since + timing::reopenLoop);
}

void SourceFollower::retryingAnotherWay(double now) {
    if (stopped_ || !attempt_ || attempt_->delivering) return;
    // Gives a backend that is trying another way full patience from now; the deadline is never
    // brought closer.
    attempt_->deadline = std::max(attempt_->deadline, now + openPatience());
}

void SourceFollower::cameraAdded(const Source& camera, double now) {
    if (stopped_) return;
    const auto known = std::find_if(cameras_.begin(), cameras_.end(),
                                    [&](const Source& s) { return s.sameAs(camera); });
    if (known != cameras_.end()) {
        *known = camera;
    } else {
        cameras_.push_back(camera);
    }
    switch (settings_.following) {
        case Following::Any:
            // When the preferred camera reappears and is not already being tried, it replaces the
            // current attempt. Its last picture stays if it was delivering, the rest of the
            // bare-start order queues behind it, and any timed retry is cancelled.
            if (!settings_.preferred.empty() && camera.locator == settings_.preferred &&
                !(attempt_ && attempt_->source.sameAs(camera))) {
                // The remembered camera is back: it takes over, and the
                // others stay next in line should it fail.
                const bool delivering = attempt_ && attempt_->delivering;
                close();
                if (delivering) show(Showing::LastPicture);
                std::vector<Source> rest = bareOrder();
                rest.erase(rest.begin());
                queue_ = std::move(rest);
                retryAt_ = -1;
                open(camera, now, openPatience());
                return;
            }
            // With an attempt open, a new camera joins the queue only while that attempt has not
            // delivered, and only once. A delivering camera is kept.
            if (attempt_) {
                const bool queued = std::any_of(queue_.begin(), queue_.end(),
                                                [&](const Source& s) { return s.sameAs(camera); });
                if (!attempt_->delivering && !queued && !attempt_->source.sameAs(camera)) {
                    queue_.push_back(camera);
                }
                return;
            }
            backOff_ = timing::retry;
            beginRound(now);
            break;
        case Following::Named:
            if (!attempt_ && camera.sameAs(settings_.source)) beginRound(now);
            break;
        case Following::Off: break;
    }
}

void SourceFollower::cameraRemoved(const Source& camera, double now) {
    if (stopped_) return;
    const auto same = [&](const Source& s) { return s.sameAs(camera); };
    cameras_.erase(std::remove_if(cameras_.begin(), cameras_.end(), same), cameras_.end());
    queue_.erase(std::remove_if(queue_.begin(), queue_.end(), same), queue_.end());
    // Goes through failed, so unplugging is a loss when the camera was delivering and a failed
    // open otherwise.
    if (attempt_ && attempt_->source.sameAs(camera)) {
        failed({FailureKind::Gone, "it was unplugged"}, now);
    }
}

// Checks in order: the open deadline, a live source's stall, a due rewind or reopen, the built-in
// fallback, then a retry when nothing is open.
void SourceFollower::tick(double now) {
    if (stopped_) return;
    if (attempt_ && !attempt_->delivering && now >= attempt_->deadline) {
        openFailed({FailureKind::Other, "no picture arrived"}, now);
    } else if (attempt_ && attempt_->delivering && attempt_->source.live() &&
               now - attempt_->lastFrame >= timing::stall) {
        const Source source = attempt_->source;
        say(Notice::Stalled, kindOf(source) + " " + quoted(source) + " sent no picture for " +
                                 seconds(timing::stall) + "; restarting it");
        commands_.push_back({Command::Kind::Reopen, source, 0});
        attempt_ = Attempt{source, false, now, 0, now + timing::stall, true};
    }
    if (attempt_ && rewindAt_ >= 0 && now >= rewindAt_) {
        commands_.push_back(
            {reopenToRewind_ ? Command::Kind::Reopen : Command::Kind::Rewind, attempt_->source, 0});
        // Restarting both clocks makes the loop's minimum length and the stall check count from
        // now.
        attempt_->since = now;
        attempt_->lastFrame = now;
        rewindAt_ = -1;
    }
    if (builtinAt_ >= 0 && now >= builtinAt_) {
        builtinAt_ = -1;
        if (showing_ != Showing::Source) showBuiltin();
    }
    if (retryAt_ >= 0 && now >= retryAt_ && !attempt_) beginRound(now);
}

void SourceFollower::show(Showing showing) {
    showing_ = showing;
    // The built-in picture counts too, so after it has shown, a named source's failure no longer
    // stops the agent.
    if (showing != Showing::Nothing) everShowed_ = true;
}

void SourceFollower::showBuiltin() {
    builtinAt_ = -1;
    if (showing_ == Showing::Builtin) return;
    builtin_ = settings_.fallback;
    // The "no camera" message is given only when following any camera after a loss.
    if (lost_ && followsAny()) say(Notice::Terminal, "no camera; showing the built-in picture");
    show(Showing::Builtin);
}

void SourceFollower::say(Notice notice, std::string text) {
    messages_.push_back({notice, std::move(text)});
}

void SourceFollower::sayOnce(const Source& source, Notice notice, const Failure& failure,
                             std::string text) {
    // The key joins the failure kind's number and its reason. Each locator keeps one key, which is
    // replaced and said again whenever it changes.
    const std::string what = std::to_string(int(failure.kind)) + failure.reason;
    for (auto& [locator, said] : said_) {
        if (locator != source.locator) continue;
        if (said == what) return;
        said = what;
        say(notice, std::move(text));
        return;
    }
    said_.emplace_back(source.locator, what);
    say(notice, std::move(text));
}

std::vector<Command> SourceFollower::takeCommands() { return std::exchange(commands_, {}); }

std::vector<AgentMessage> SourceFollower::takeMessages() { return std::exchange(messages_, {}); }

// Passes the messages to tellUser, then carries out the commands, with Open and Reopen both
// calling openSource. Loops until a pass finds no commands, so commands queued while earlier ones
// ran are carried out too.
void carryOut(SourceFollower& follower, SourceBackend& backend) {
    for (;;) {
        for (const AgentMessage& message : follower.takeMessages()) tellUser(message);
        const std::vector<Command> commands = follower.takeCommands();
        if (commands.empty()) return;
        for (const Command& command : commands) {
            switch (command.kind) {
                case Command::Kind::Open:
                case Command::Kind::Reopen: backend.openSource(command.source); break;
                case Command::Kind::Close: backend.closeSource(); break;
                case Command::Kind::Rewind: backend.rewindSource(); break;
                case Command::Kind::Stop: backend.stop(command.status); break;
            }
        }
    }
}
