#pragma once

#include <functional>
#include <string>
#include <vector>

#include "agent_config.h"
#include "agent_options.h"
#include "camera_choice.h"
#include "desktop_notifier.h"
#include "source_follower.h"

// A camera as a system's backend lists it: as --list and --source see it,
// and as the source policy follows it.
struct ListedCamera {
    CameraEntry entry;
    Source source;
};
// Lists the cameras present, in the system's order; called only when a
// camera may be meant, as listing may open them.
using CameraLister = std::function<std::vector<ListedCamera>()>;

// The user's remembered choices as both systems' agents use them: read from
// the configuration file, where a bad line is told and ignored.
AgentConfig loadAgentConfig();

// --list: the cameras in bare-start order, the remembered one marked, and a
// word on it when it is not connected. `showNodes`: whether the system's
// node of a camera means anything to a reader. Returns the exit status.
int listCameras(const CameraLister& cameras, bool showNodes);

// --remember with the camera --source names. Returns the exit status.
int rememberCamera(const std::string& source, const CameraLister& cameras);

// --forget. Returns the exit status.
int forgetCamera();

// What the source policy follows for these options; false, with the reason
// told, when the source named cannot be had.
bool chooseWhatToFollow(const AgentOptions& options, const AgentConfig& config,
                        const CameraLister& cameras, SourceFollower::Settings* follow);

// While it lives, the camera troubles a user can act on reach the desktop
// as notifications too, unless the configuration turns them off: an agent
// that a visualiser started from the menu has no terminal.
class NoticeRelay {
   public:
    NoticeRelay(const AgentConfig& config, DesktopNotifier& notifier);
    NoticeRelay(const NoticeRelay&) = delete;
    NoticeRelay& operator=(const NoticeRelay&) = delete;
    ~NoticeRelay();

    // A notice that is no trouble (see servingNotice), shown as it is.
    void show(const DesktopNotice& notice) const;

   private:
    DesktopNotifier* notifier_ = nullptr;  // null when notifications are off
};

// Another agent runs: a bare start, as visualisers make whenever they cannot
// see one, steps aside quietly; any other start says who runs. `pid` 0 when
// unknown; `place` is where agents are counted ("display", "desktop").
int reportAlreadyRunning(const AgentOptions& options, long pid, const char* place);
