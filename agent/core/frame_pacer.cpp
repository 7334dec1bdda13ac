/*
 * The first frame takes its own stamp, or 0. A later stamp is kept only if it comes at least
 * closestNanos after the last; otherwise the frame gets the last moment plus frameNanos.
 */
#include "frame_pacer.h"

std::uint64_t FramePacer::place(std::optional<std::uint64_t> stamped) {
    std::uint64_t moment;
    if (!last_) {
        moment = stamped.value_or(0);
    } else if (stamped && *stamped >= *last_ + closestNanos_) {
        moment = *stamped;
    } else {
        moment = *last_ + frameNanos_;
    }
    last_ = moment;
    return moment;
}
