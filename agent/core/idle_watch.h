#pragma once

#include "agent_options.h"

// When a bare-started agent lets go of the camera: `limit` seconds after it
// last saw a visualiser, or after its start when it has seen none. How a
// visualiser is seen is each system's own: a read of the capture file on
// Linux, a running visualiser process on Windows.
class IdleWatch {
   public:
    explicit IdleWatch(double start, double limit = idleStopSeconds)
        : lastSeen_(start), limit_(limit) {}

    // Told at `now` whether a visualiser was seen since the last call; true
    // when the agent is to stop.
    bool idle(bool seen, double now);

   private:
    double lastSeen_;
    double limit_;
};
