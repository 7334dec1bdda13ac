#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "frame_output.h"

// Replaces one file's whole contents at a time: each frame is written into a
// private file in the same directory, which then takes the target's name, so
// a reader opens either the old contents or the new, never a mix. The target
// path itself is never opened for writing, so a link planted there is
// replaced, not followed. How the private file is had is each system's own
// (frame_writer_posix.cpp, frame_writer_win32.cpp).
class AtomicFileWriter : public FrameFile {
   public:
    AtomicFileWriter(std::string directory, std::string name);
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
    ~AtomicFileWriter() override;

    // False when the contents could not be replaced; the old file stays as it
    // was, no temporary file is left behind, and error() says why.
    bool replace(const std::uint8_t* data, std::size_t size) override;
    const std::string& error() const override { return error_; }

    // Removes temporary files that a writer killed mid-write left behind.
    // Only safe while no other writer uses the directory.
    void removeLeftovers() const;

    // The target, and the names of this writer's temporary files.
    std::string path() const;
    std::string temporaryPrefix() const { return "." + name_ + "."; }

   private:
    // What the system keeps from one frame to the next.
    struct Kept;

    std::string directory_;
    std::string name_;
    std::string error_;
    std::unique_ptr<Kept> kept_;
};
