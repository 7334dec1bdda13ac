/*
 * Writes capture frames and plays built-in pictures. FrameOutput::write packs under its mutex into
 * a buffer it owns, and speaks only when writing changes between failing and working.
 * BuiltinPlayer::draw moves its frame index forward when it is late.
 */
#include "frame_output.h"

#include <cmath>

#include "agent_report.h"
#include "frame_pack.h"

bool FrameOutput::write(const std::uint8_t* bgr, std::size_t stride) {
    const std::lock_guard<std::mutex> lock(writing_);
    packCaptureRows(bgr, captureFrameWidth, captureFrameHeight, stride, mirror_, frame_.data());
    const bool written = file_.replace(frame_.data(), frame_.size());
    if (!written && !failing_) {
        tellUser({Notice::Terminal, file_.error()});
    } else if (written && failing_) {
        tellUser({Notice::Terminal, "writing frames again"});
    }
    failing_ = !written;
    return written;
}

void BuiltinPlayer::start(BuiltinPicture picture, double now) {
    picture_ = picture;
    started_ = now;
    index_ = 0;
}

bool BuiltinPlayer::draw(double now, std::uint8_t* bgr) {
    if (now < nextDue()) return false;
    // At 30 fps, with index 3 and now 0.5 s after the start, behind is 15, so frame 15 is drawn
    // and frames 4 to 14 are skipped.
    const double behind = std::floor((now - started_) * fps_);
    if (behind > double(index_)) index_ = std::uint64_t(behind);
    drawBuiltinPicture(picture_, index_, double(index_) / fps_, bgr,
                       std::size_t(captureFrameWidth) * captureBytesPerPixel);
    ++index_;
    return true;
}
