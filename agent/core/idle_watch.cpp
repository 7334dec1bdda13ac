/*
 * Stamps each sighting, and reports idle once limit seconds pass unseen.
 */
#include "idle_watch.h"

bool IdleWatch::idle(bool seen, double now) {
    if (seen) {
        lastSeen_ = now;
        return false;
    }
    return now - lastSeen_ >= limit_;
}
