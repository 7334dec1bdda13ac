/*
 * Loads the DLL named by the environment variable, looks up its five functions by name and wraps
 * them so that the agent's loop sees pretend cameras as MediaStreams. list parses the DLL's
 * tab-separated listing into camera sources. open hands the DLL's camera handle to a
 * TestCameraStream, whose next, interrupt and destructor call back into the DLL. TestCameraLoop
 * sends only camera sources here and every other kind to the ordinary loop.
 */
#include "test_camera_library.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "wide_text_win32.h"
#include "windows_error_win32.h"

namespace {

constexpr const wchar_t* libraryVariable = L"LUMIGRAB_TEST_CAMERA_LIBRARY";

using ListFunction = size_t (*)(char*, size_t);
using OpenFunction = void* (*)(const char*, HRESULT*);
using NextFunction = HRESULT (*)(void*, const unsigned char**, int*, int*, int*);
// The DLL's layout code for NV12; any other value is read as BGRX.
constexpr int layoutNv12 = 1;
using CameraFunction = void (*)(void*);

// Looks up an export by name and casts it to the expected pointer type; false when the DLL does
// not export it. Nothing checks that the export really has this signature.
template <typename Function>
bool find(HMODULE module, const char* name, Function* function) {
    *function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    return *function != nullptr;
}

}  // namespace

// The five entry points, all found by fromEnvironment before a library object is made.
struct TestCameraLibrary::Functions {
    ListFunction list = nullptr;
    OpenFunction open = nullptr;
    NextFunction next = nullptr;
    CameraFunction interrupt = nullptr;
    CameraFunction close = nullptr;
};

namespace {

// Owns one opened DLL camera and closes it when destroyed; each picture it returns points into the
// DLL's memory until the next call of next.
class TestCameraStream : public MediaStream {
   public:
    TestCameraStream(NextFunction next, CameraFunction interrupt, CameraFunction close,
                     void* camera)
        : next_(next), interrupt_(interrupt), close_(close), camera_(camera) {}
    ~TestCameraStream() override { close_(camera_); }
    TestCameraStream(const TestCameraStream&) = delete;
    TestCameraStream& operator=(const TestCameraStream&) = delete;

    Result next(MediaPicture* picture, Failure* failure) override {
        const unsigned char* data = nullptr;
        int width = 0, height = 0, layout = 0;
        const HRESULT result = next_(camera_, &data, &width, &height, &layout);
        // A failure before any picture has come is staged as the camera failing to start, and one
        // after as failing while running.
        if (FAILED(result)) {
            *failure =
                mediaFailure(result, started_ ? MediaStage::Running : MediaStage::FirstPicture,
                             true, "cannot read it");
            return Result::Failed;
        }
        started_ = true;
        const bool nv12 = layout == layoutNv12;
        picture->layout = nv12 ? PixelLayout::Nv12 : PixelLayout::Bgrx;
        picture->firstRow = data;
        // Bytes per row: one per pixel for NV12's luma rows, four for BGRX, so a picture 640 wide
        // gives 640 or 2560.
        picture->stride = std::ptrdiff_t(width) * (nv12 ? 1 : 4);
        picture->width = width;
        picture->height = height;
        // The DLL describes no colour encoding, so its pictures are always labelled BT.601 studio
        // range.
        picture->matrix = YuvMatrix::Bt601;
        picture->range = YuvRange::Studio;
        return Result::Picture;
    }
    // The DLL has no way to seek, so rewinding always fails.
    bool rewind() override { return false; }
    void interrupt() override { interrupt_(camera_); }

   private:
    NextFunction next_;
    CameraFunction interrupt_, close_;
    void* camera_;
    // Set at the first picture, so that later failures count as Running.
    bool started_ = false;
};

}  // namespace

std::unique_ptr<TestCameraLibrary> TestCameraLibrary::fromEnvironment() {
    const wchar_t* path = _wgetenv(libraryVariable);
    // An unset or empty variable is no error: there are simply no pretend cameras.
    if (path == nullptr || *path == 0) return nullptr;
    HMODULE module = LoadLibraryW(path);
    auto functions = std::make_unique<Functions>();
    // Every function must be found; the check stops at the first missing one, and the message does
    // not say which one.
    if (module == nullptr || !find(module, "lumigrabTestCameras", &functions->list) ||
        !find(module, "lumigrabTestCameraOpen", &functions->open) ||
        !find(module, "lumigrabTestCameraNext", &functions->next) ||
        !find(module, "lumigrabTestCameraInterrupt", &functions->interrupt) ||
        !find(module, "lumigrabTestCameraClose", &functions->close)) {
        std::fprintf(stderr, "lumigrab: cannot load the test cameras '%s': %s\n",
                     narrowed(path).c_str(),
                     module == nullptr ? windowsErrorText(GetLastError()).c_str()
                                       : "it lacks their functions");
        // Ends the process instead of returning null, which would mean that no test cameras were
        // asked for.
        std::exit(1);
    }
    return std::unique_ptr<TestCameraLibrary>(new TestCameraLibrary(module, std::move(functions)));
}

TestCameraLibrary::TestCameraLibrary(HMODULE module, std::unique_ptr<Functions> functions)
    : module_(module), functions_(std::move(functions)) {}

// Its streams' threads may outlive the agent's loop, so the DLL stays loaded.
TestCameraLibrary::~TestCameraLibrary() = default;

std::vector<Source> TestCameraLibrary::list() const {
    // The first call, with no buffer, only asks for the size. The second fills the string, and the
    // text is clipped to the smaller of the two sizes.
    std::string text(functions_->list(nullptr, 0), '\0');
    // A camera plugged in between the two calls waits for the next listing.
    text.resize(std::min(text.size(), functions_->list(text.data(), text.size())));
    std::vector<Source> cameras;
    std::istringstream lines(text);
    // A line needs all three tab-separated fields or it is skipped. The colour field runs to the
    // end of the line, and anything but "0" means colour, so "cam1\tFront\t1" is a colour camera.
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        Source camera;
        camera.kind = SourceKind::Camera;
        std::string colour;
        if (std::getline(fields, camera.locator, '\t') &&
            std::getline(fields, camera.label, '\t') && std::getline(fields, colour)) {
            camera.colour = colour != "0";
            cameras.push_back(camera);
        }
    }
    return cameras;
}

std::unique_ptr<MediaStream> TestCameraLibrary::open(const Source& camera, Failure* failure) const {
    HRESULT result = S_OK;
    // The result is only consulted when open returns null; if the DLL leaves it untouched, S_OK is
    // passed on.
    void* opened = functions_->open(camera.locator.c_str(), &result);
    if (opened == nullptr) {
        *failure = mediaFailure(result, MediaStage::Opening, true, "cannot open it");
        return nullptr;
    }
    // The stream copies the three per-camera function pointers, so it depends on the DLL staying
    // loaded and not on this object.
    return std::make_unique<TestCameraStream>(functions_->next, functions_->interrupt,
                                              functions_->close, opened);
}

// Only camera sources go to the DLL; files, streams and other kinds take the base loop's way.
std::unique_ptr<MediaStream> TestCameraLoop::open(const Source& source, Failure* failure) {
    if (source.kind == SourceKind::Camera) return cameras_.open(source, failure);
    return MfAgentLoop::open(source, failure);
}
