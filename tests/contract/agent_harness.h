#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "capture_file.h"

// What the agent contract tests need of a system: this build's agent as a
// process, and the folder of the capture file it writes. One file per
// system implements it: agent_harness_posix.cpp, agent_harness_win32.cpp.
namespace contract {

using Bytes = std::vector<std::uint8_t>;

// The capture folder of one test: a private runtime folder on Linux; on
// Windows the one folder of the session, with no capture file left in it.
class CaptureFolder {
   public:
    CaptureFolder();
    CaptureFolder(const CaptureFolder&) = delete;
    CaptureFolder& operator=(const CaptureFolder&) = delete;
    ~CaptureFolder();

    std::string capturePath() const;
    Bytes frame() const;
    void writeFrame(const Bytes& frame) const;
    void removeFrame() const;
    // Until the capture file holds `expected`, or any whole frame when it
    // is empty; false after `seconds`.
    bool waitForFrame(const Bytes& expected, double seconds) const;
    // Reads the capture file through the visualisers' own reader.
    long readAsVisualiser(std::uint8_t* frame, std::size_t size) const;
    // Nothing the agent makes is there: no capture file, no lock, no
    // temporary file.
    bool untouched() const;
    // No temporary file is left beside the capture file.
    bool noLeftovers() const;

   private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

// This build's agent, started with `args` to write into `folder`.
class AgentRun {
   public:
    AgentRun(const CaptureFolder& folder, const std::vector<std::string>& args);
    AgentRun(const AgentRun&) = delete;
    AgentRun& operator=(const AgentRun&) = delete;
    ~AgentRun();

    long pid() const;
    // False if it still runs after `seconds`.
    bool waitExit(double seconds);
    // Its exit status once it has ended.
    int exitStatus() const;
    // Asks it to stop as the system asks programs to: SIGTERM on Linux,
    // closing its window on Windows; false if it still runs after `seconds`.
    bool askToStop(double seconds);
    std::string standardOutput() const;
    std::string errorOutput() const;

   private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

// Pretend cameras that the test plugs in and pulls out, each of one colour;
// the agents started while it lives see these and no others. After each
// change the system tells the running agent, as it would of a real camera.
class CameraDesk {
   public:
    CameraDesk();
    CameraDesk(const CameraDesk&) = delete;
    CameraDesk& operator=(const CameraDesk&) = delete;
    ~CameraDesk();

    // `colour`: RRGGBB. `behaviour`: words that make the camera misbehave
    // from now on ("busy", "denied", "silent", "grey", "wide": another mode
    // and pixel format mid-stream); plugging a camera
    // that is there changes how it behaves.
    void plug(const std::string& name, const std::string& colour,
              const std::string& behaviour = "");
    void unplug(const std::string& name);

   private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

// Options that only this system's agent refuses, with part of the reason.
std::vector<std::pair<std::vector<std::string>, std::string>> systemBadOptions();

double nowSeconds();
void sleepSeconds(double seconds);
std::vector<std::string> nonEmptyLines(const std::string& text);

// A capture frame of one colour, in the file's blue, green, red order.
inline Bytes solidFrame(std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
    Bytes frame(captureFrameBytes);
    for (std::size_t i = 0; i < frame.size(); i += 3) {
        frame[i] = blue;
        frame[i + 1] = green;
        frame[i + 2] = red;
    }
    return frame;
}

}  // namespace contract
