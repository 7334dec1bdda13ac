#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "builtin_pictures.h"
#include "capture_file.h"

// Where whole frames go: the capture file, replaced one whole frame at a
// time by the system's writer.
class FrameFile {
   public:
    virtual ~FrameFile() = default;
    // False when the contents could not be replaced; error() says why.
    virtual bool replace(const std::uint8_t* data, std::size_t size) = 0;
    virtual const std::string& error() const = 0;
};

// Turns pictures into capture frames and writes them: packs the rows into
// the file's order, mirrored on request, and says once when writing fails
// and once when it works again. Any thread may write; one write runs at a
// time.
class FrameOutput {
   public:
    FrameOutput(FrameFile& file, bool mirror) : file_(file), mirror_(mirror) {}

    // A picture of captureFrameWidth by captureFrameHeight 3-byte blue,
    // green, red pixels, top row first, rows `stride` bytes apart.
    bool write(const std::uint8_t* bgr, std::size_t stride);

   private:
    FrameFile& file_;
    const bool mirror_;
    std::mutex writing_;
    bool failing_ = false;
    std::array<std::uint8_t, captureFrameBytes> frame_{};
};

// The frames of a built-in picture at the agent's rate: frame n is due n/fps
// seconds after the start. A loop that falls behind skips frames rather than
// catching up in a burst.
class BuiltinPlayer {
   public:
    explicit BuiltinPlayer(int fps) : fps_(fps) {}

    void start(BuiltinPicture picture, double now);
    // When the next frame is due.
    double nextDue() const { return started_ + double(index_) / fps_; }
    // Draws the frame due at `now`, if one is, as in FrameOutput::write;
    // false when none is due yet.
    bool draw(double now, std::uint8_t* bgr);

   private:
    int fps_;
    BuiltinPicture picture_ = BuiltinPicture::Pattern;
    double started_ = 0;
    std::uint64_t index_ = 0;
};
