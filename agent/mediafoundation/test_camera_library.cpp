#include "test_camera_library.h"

#include <mfidl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "camera_choice.h"
#include "wide_text_win32.h"
#include "windows_error_win32.h"

namespace {

constexpr const wchar_t* libraryVariable = L"LUMIGRAB_TEST_CAMERA_LIBRARY";

using ListFunction = size_t (*)(char*, size_t);
using SourceFunction = IMFMediaSource* (*)(const char*, HRESULT*);

template <typename Function>
bool find(HMODULE module, const char* name, Function* function) {
    *function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    return *function != nullptr;
}

}  // namespace

struct TestCameraLibrary::Functions {
    ListFunction list = nullptr;
    SourceFunction source = nullptr;
};

std::unique_ptr<TestCameraLibrary> TestCameraLibrary::fromEnvironment() {
    const wchar_t* path = _wgetenv(libraryVariable);
    if (path == nullptr || *path == 0) return nullptr;
    HMODULE module = LoadLibraryW(path);
    auto functions = std::make_unique<Functions>();
    if (module == nullptr || !find(module, "lumigrabTestCameras", &functions->list) ||
        !find(module, "lumigrabTestCameraSource", &functions->source)) {
        std::fprintf(stderr, "lumigrab: cannot load the test cameras '%s': %s\n",
                     narrowed(path).c_str(),
                     module == nullptr ? windowsErrorText(GetLastError()).c_str()
                                       : "it lacks their functions");
        std::exit(1);
    }
    return std::unique_ptr<TestCameraLibrary>(new TestCameraLibrary(module, std::move(functions)));
}

TestCameraLibrary::TestCameraLibrary(HMODULE module, std::unique_ptr<Functions> functions)
    : module_(module), functions_(std::move(functions)) {}

// Its streams' threads may outlive the agent's loop, so the DLL stays loaded.
TestCameraLibrary::~TestCameraLibrary() = default;

std::vector<Source> TestCameraLibrary::list() const {
    std::string text(functions_->list(nullptr, 0), '\0');
    // A camera plugged in between the two calls waits for the next listing.
    text.resize(std::min(text.size(), functions_->list(text.data(), text.size())));
    std::vector<Source> cameras;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        Source camera;
        camera.kind = SourceKind::Camera;
        if (!std::getline(fields, camera.locator, '\t') || !std::getline(fields, camera.label)) {
            continue;
        }
        // As for a real camera: one that tells no formats may still give
        // colour.
        HRESULT result = S_OK;
        IMFMediaSource* source = functions_->source(camera.locator.c_str(), &result);
        std::vector<std::string> formats;
        camera.colour =
            source == nullptr || !mediaSourceFormats(source, &formats) || offersColour(formats);
        if (source != nullptr) {
            source->Shutdown();
            source->Release();
        }
        cameras.push_back(camera);
    }
    return cameras;
}

std::unique_ptr<MediaStream> TestCameraLibrary::open(const Source& camera, int fps,
                                                     Failure* failure) const {
    HRESULT result = S_OK;
    IMFMediaSource* source = functions_->source(camera.locator.c_str(), &result);
    if (source == nullptr) {
        *failure = mediaFailure(result, MediaStage::Opening, true, "cannot open the camera");
        return nullptr;
    }
    std::unique_ptr<MediaStream> reader = MediaReader::openMediaSource(source, fps, failure);
    source->Release();  // the reader holds it, and shuts it down
    return reader;
}

std::unique_ptr<MediaStream> TestCameraLoop::open(const Source& source, Failure* failure) {
    if (source.kind == SourceKind::Camera) return cameras_.open(source, fps(), failure);
    return MfAgentLoop::open(source, failure);
}
