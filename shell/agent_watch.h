#pragma once

// Keeps a capture agent running while the visualiser runs. The agent ends by
// design (for want of readers, on --stop) and may crash; a visualiser that
// looked for it only at start would then show a still picture as if it were
// live. Looking is by time, never on every display pass.
// Seconds on a clock that only moves forward.
double steadySeconds();

class AgentWatch {
   public:
    // How often to look for the agent's window.
    static constexpr double lookSeconds = 2;
    // After a start, how long the new agent has to show its window.
    static constexpr double startGraceSeconds = 5;
    // After failed starts, the wait before trying again doubles up to this.
    static constexpr double longestRetrySeconds = 60;

    // At the program's start: an agent was found there, or one was started.
    void began(double now, bool startedOne) {
        nextLook_ = now + (startedOne ? startGraceSeconds : lookSeconds);
    }
    // Whether to look for the agent's window now.
    bool due(double now) const { return now >= nextLook_; }
    // What the look found; true when an agent must be started.
    bool shouldStart(bool agentShown, double now);
    // How the start went.
    void started(bool ok, double now);

   private:
    double nextLook_ = 0;
    double retry_ = lookSeconds;
};
