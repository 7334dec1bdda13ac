#pragma once

#include <windows.h>

#include <functional>
#include <utility>

// The agent's presence on the desktop: a top-level window titled
// captureAgentTitle, never shown, that visualisers look for before starting
// an agent; and a named mutex, so that of two agents started at the same
// moment only one runs.
class AgentPresence {
   public:
    AgentPresence() = default;
    AgentPresence(const AgentPresence&) = delete;
    AgentPresence& operator=(const AgentPresence&) = delete;
    ~AgentPresence();

    // True when another agent's window exists; its process id goes to
    // `processId` (0 when unknown).
    static bool otherAgentShown(unsigned long* processId);

    enum class StopOutcome { NoneRunning, Stopped, Refused, TimedOut };
    // Asks another agent to close, as the end of the session would, and
    // waits up to `waitMilliseconds` for its process to end; its process id
    // goes to `processId` (0 when none runs or it is unknown).
    static StopOutcome stopOther(unsigned long* processId, unsigned long waitMilliseconds);

    // Takes the one-agent mutex of this desktop session; false when another
    // agent holds it.
    bool claim();

    // Creates the window; false with the system's reason when it cannot.
    bool announce(unsigned long* error);
    // The window, once announced; its thread is the one that calls serve().
    HWND window() const { return window_; }
    // Called on the window's thread with each WM_DEVICECHANGE's parameters.
    void onDeviceChange(std::function<void(WPARAM, LPARAM)> handler) {
        deviceChange_ = std::move(handler);
    }
    // The window procedure's way to that handler.
    void deviceChanged(WPARAM event, LPARAM data) const {
        if (deviceChange_) deviceChange_(event, data);
    }

    // Runs `work` on a thread of its own while this thread serves the
    // window, and returns its result. `stop`, a manual-reset event, is set
    // when the window is asked to close (taskkill, the end of the session)
    // or the console sends Ctrl+C or closes; `work` must then return soon.
    int serve(const std::function<int()>& work, HANDLE stop);

   private:
    HANDLE mutex_ = nullptr;
    HWND window_ = nullptr;
    std::function<void(WPARAM, LPARAM)> deviceChange_;
};
