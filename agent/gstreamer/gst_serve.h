#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "frame_output.h"

// Serves the picture the agent writes to other machines: an RTSP stream of
// JPEG frames at rtsp://HOST:PORT/lumigrab, from a thread of its own. All
// clients share one encoder, and frames go to it only while a client has
// the stream open.
class PictureServer {
   public:
    struct Settings {
        std::string address;  // empty: all of the machine's addresses
        int port = 0;
        int fps = 30;
        // With a password, clients log in with digest authentication.
        std::string user;
        std::string password;
    };

    PictureServer();
    PictureServer(const PictureServer&) = delete;
    PictureServer& operator=(const PictureServer&) = delete;
    // Closes every client's connection.
    ~PictureServer();

    // Listens and serves; false with error() when the port cannot be had.
    bool start(const Settings& settings);
    const std::string& error() const { return error_; }
    // Where clients find the picture: the machine's name when listening on
    // all addresses, else the address given.
    std::string url() const;

    // A capture frame as written (see capture_file.h); copied, and dropped
    // at once when nobody plays the stream or the encoder is behind.
    void offer(const std::uint8_t* frame, std::size_t size);

   private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
    std::string error_;
};

// The capture file, with each frame also offered to a server as written.
class ServedFrameFile : public FrameFile {
   public:
    ServedFrameFile(FrameFile& file, PictureServer& server) : file_(file), server_(server) {}

    bool replace(const std::uint8_t* data, std::size_t size) override {
        server_.offer(data, size);
        return file_.replace(data, size);
    }
    const std::string& error() const override { return file_.error(); }

   private:
    FrameFile& file_;
    PictureServer& server_;
};
