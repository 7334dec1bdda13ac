#pragma once

#include <windows.h>

#include <memory>
#include <vector>

#include "mf_agent_loop.h"
#include "mf_reader.h"

// Pretend cameras for the tests, from a DLL that they build and name in
// LUMIGRAB_TEST_CAMERA_LIBRARY; the DLL says which cameras are plugged in
// and gives their pictures, in place of Media Foundation's cameras. Files,
// streams and built-in pictures stay as they are.
//
// The DLL's functions, all of its own making and UTF-8 throughout:
//   size_t lumigrabTestCameras(char* text, size_t capacity)
//     fills `text` with one camera a line, "locator\tlabel\tcolour" (colour
//     1 or 0, for greyscale) and returns the bytes it needs;
//   void* lumigrabTestCameraOpen(const char* locator, HRESULT* result)
//     null with the reason in `result` when it cannot be opened;
//   HRESULT lumigrabTestCameraNext(void* camera, const unsigned char** data,
//                                  int* width, int* height, int* layout)
//     waits for its next picture, top row first, valid until the next call:
//     layout 0 is BGRX, 1 is NV12, each with rows as long as the picture;
//   void lumigrabTestCameraInterrupt(void* camera)
//     makes a waiting call of the one above fail soon;
//   void lumigrabTestCameraClose(void* camera).
// A failing HRESULT means what Media Foundation's would.
class TestCameraLibrary {
   public:
    // Null where the variable names no DLL; a DLL that cannot be loaded is
    // said on standard error and ends the agent.
    static std::unique_ptr<TestCameraLibrary> fromEnvironment();
    ~TestCameraLibrary();
    TestCameraLibrary(const TestCameraLibrary&) = delete;
    TestCameraLibrary& operator=(const TestCameraLibrary&) = delete;

    std::vector<Source> list() const;
    std::unique_ptr<MediaStream> open(const Source& camera, Failure* failure) const;

   private:
    struct Functions;
    TestCameraLibrary(HMODULE module, std::unique_ptr<Functions> functions);
    HMODULE module_;
    std::unique_ptr<Functions> functions_;
};

// The agent's loop with the pretend cameras in place of the system's.
class TestCameraLoop : public MfAgentLoop {
   public:
    TestCameraLoop(const TestCameraLibrary& cameras, LoopSettings settings, FrameOutput& output,
                   HANDLE stop)
        : MfAgentLoop(std::move(settings), output, stop), cameras_(cameras) {}

   protected:
    std::vector<Source> listCameras() override { return cameras_.list(); }
    std::unique_ptr<MediaStream> open(const Source& source, Failure* failure) override;

   private:
    const TestCameraLibrary& cameras_;
};
