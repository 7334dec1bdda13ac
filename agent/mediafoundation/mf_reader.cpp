#include "mf_reader.h"

#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#include <wrl/client.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "camera_choice.h"
#include "camera_modes.h"
#include "com_object.h"
#include "mf_library.h"
#include "wide_text_win32.h"
#include "windows_error_win32.h"

using Microsoft::WRL::ComPtr;

namespace {

constexpr DWORD videoStream = DWORD(MF_SOURCE_READER_FIRST_VIDEO_STREAM);
constexpr double hundredNanosecondsPerSecond = 1e7;
constexpr int rgb32BytesPerPixel = 4;
constexpr int yuy2BytesPerPair = 4;

// What the reader is asked for, best first: RGB32 where a colour converter
// stands behind the decoder (on Windows), else what decoders give themselves.
struct OutputFormat {
    const GUID* subtype;
    PixelLayout layout;
};
const OutputFormat outputFormats[] = {
    {&MFVideoFormat_RGB32, PixelLayout::Bgrx}, {&MFVideoFormat_NV12, PixelLayout::Nv12},
    {&MFVideoFormat_YUY2, PixelLayout::Yuy2},  {&MFVideoFormat_I420, PixelLayout::I420},
    {&MFVideoFormat_IYUV, PixelLayout::I420},
};

// The fewest bytes from a row to the next for a picture `width` wide.
std::ptrdiff_t minimumStride(PixelLayout layout, int width) {
    switch (layout) {
        case PixelLayout::Bgrx: return std::ptrdiff_t(width) * rgb32BytesPerPixel;
        case PixelLayout::Yuy2: return std::ptrdiff_t((width + 1) / 2) * yuy2BytesPerPair;
        case PixelLayout::Nv12:
        case PixelLayout::I420: return width;
    }
    return width;
}

std::string attributeString(IMFAttributes* attributes, const GUID& key) {
    wchar_t* value = nullptr;
    UINT32 length = 0;
    if (FAILED(attributes->GetAllocatedString(key, &value, &length))) return {};
    std::string text = narrowed(value);
    CoTaskMemFree(value);
    return text;
}

// What names the camera at `link` to Media Foundation's device source.
HRESULT cameraAttributes(const MediaFoundation& mf, const std::string& link,
                         ComPtr<IMFAttributes>* device) {
    const HRESULT result = mf.createAttributes(device->ReleaseAndGetAddressOf(), 2);
    if (FAILED(result)) return result;
    (*device)->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                       MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
    (*device)->SetString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK,
                         widened(link).c_str());
    return S_OK;
}

// Fills `failure` when `result` failed.
bool failed(HRESULT result, MediaStage stage, bool camera, const char* what, Failure* failure) {
    if (SUCCEEDED(result)) return false;
    *failure = mediaFailure(result, stage, camera, what);
    return true;
}

CameraEncoding encodingOf(const GUID& subtype) {
    if (subtype == MFVideoFormat_MJPG) return CameraEncoding::Jpeg;
    for (const GUID& raw :
         {MFVideoFormat_YUY2, MFVideoFormat_NV12, MFVideoFormat_UYVY, MFVideoFormat_I420,
          MFVideoFormat_IYUV, MFVideoFormat_YV12, MFVideoFormat_RGB24, MFVideoFormat_RGB32}) {
        if (subtype == raw) return CameraEncoding::Raw;
    }
    return CameraEncoding::Other;
}

// A media type's subtype, and its picture format, size and rate as one
// mode; false where it names no subtype.
bool readMode(IMFMediaType* type, GUID* subtype, OfferedMode* mode) {
    *subtype = GUID_NULL;
    const bool named = SUCCEEDED(type->GetGUID(MF_MT_SUBTYPE, subtype));
    mode->format = subtypeName(*subtype);
    UINT32 width = 0, height = 0, numerator = 0, denominator = 0;
    MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &width, &height);
    MFGetAttributeRatio(type, MF_MT_FRAME_RATE, &numerator, &denominator);
    mode->minWidth = mode->maxWidth = int(width);
    mode->minHeight = mode->maxHeight = int(height);
    mode->minFps = mode->maxFps = denominator != 0 ? double(numerator) / denominator : 0;
    return named;
}

// Picks the camera's mode for `fps` as chooseCameraMode says and sets it.
void chooseNativeMode(IMFSourceReader* reader, int fps) {
    std::vector<CameraMode> modes;
    std::vector<ComPtr<IMFMediaType>> types;
    for (DWORD i = 0;; ++i) {
        ComPtr<IMFMediaType> type;
        if (FAILED(reader->GetNativeMediaType(videoStream, i, &type))) break;
        GUID subtype = GUID_NULL;
        OfferedMode offered;
        readMode(type.Get(), &subtype, &offered);
        modes.push_back({encodingOf(subtype), offered.minWidth, offered.minHeight, offered.minFps});
        types.push_back(type);
    }
    const int chosen = chooseCameraMode(modes, fps);
    if (chosen >= 0)
        reader->SetCurrentMediaType(videoStream, nullptr, types[std::size_t(chosen)].Get());
}

// How long stopping waits for the reader to confirm its flush: it answers
// at once where the source is alive, and nothing waits on it after that.
constexpr DWORD flushWaitMilliseconds = 1000;

// What the reader answers to a read, kept until next() takes it.
struct ReadResult {
    HRESULT status = S_OK;
    DWORD flags = 0;
    LONGLONG timestamp = 0;
    ComPtr<IMFSample> sample;
};

// The reader's callback: holds the answer to the one read in flight and
// wakes whoever waits for it. It owns its state, as the reader may still
// call it after the MediaReader is gone.
class ReadCallback final : public ComObject<IMFSourceReaderCallback> {
   public:
    ReadCallback()
        : answered_(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
          flushed_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    ReadCallback(const ReadCallback&) = delete;
    ReadCallback& operator=(const ReadCallback&) = delete;

    bool ready() const { return answered_ != nullptr && flushed_ != nullptr; }
    HANDLE answered() const { return answered_; }

    // The answer that came, if one did.
    bool take(ReadResult* result) {
        const std::lock_guard<std::mutex> lock(lock_);
        if (!hasResult_) return false;
        *result = std::move(result_);
        result_ = {};
        hasResult_ = false;
        return true;
    }

    // Asks the reader to drop the read in flight and waits, a bounded
    // time, until it says it has.
    void flush(IMFSourceReader* reader) {
        ResetEvent(flushed_);
        if (SUCCEEDED(reader->Flush(videoStream))) {
            WaitForSingleObject(flushed_, flushWaitMilliseconds);
        }
    }

    STDMETHODIMP OnReadSample(HRESULT status, DWORD, DWORD flags, LONGLONG timestamp,
                              IMFSample* sample) override {
        {
            const std::lock_guard<std::mutex> lock(lock_);
            result_.status = status;
            result_.flags = flags;
            result_.timestamp = timestamp;
            result_.sample = sample;
            hasResult_ = true;
        }
        SetEvent(answered_);
        return S_OK;
    }
    STDMETHODIMP OnFlush(DWORD) override {
        SetEvent(flushed_);
        return S_OK;
    }
    STDMETHODIMP OnEvent(DWORD, IMFMediaEvent*) override { return S_OK; }

   private:
    ~ReadCallback() override {
        if (answered_ != nullptr) CloseHandle(answered_);
        if (flushed_ != nullptr) CloseHandle(flushed_);
    }

    HANDLE answered_;  // auto-reset: set by each answer
    HANDLE flushed_;   // manual reset: set once a flush is done
    std::mutex lock_;
    bool hasResult_ = false;  // guarded by lock_, as is result_
    ReadResult result_;
};

ComPtr<IMFAttributes> readerAttributes(const MediaFoundation& mf, ReadCallback* callback) {
    ComPtr<IMFAttributes> attributes;
    if (FAILED(mf.createAttributes(&attributes, 2))) return nullptr;
    // Lets the reader put a decoder and a colour converter in front of us.
    attributes->SetUINT32(MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING, TRUE);
    attributes->SetUnknown(MF_SOURCE_READER_ASYNC_CALLBACK, callback);
    return attributes;
}

// The video subtypes a camera offers, from what the enumeration tells of it
// where it does, else from the camera itself; false when neither tells.
bool formatsOf(IMFActivate* device, std::vector<std::string>* formats) {
    UINT8* blob = nullptr;
    UINT32 size = 0;
    if (SUCCEEDED(device->GetAllocatedBlob(MF_DEVSOURCE_ATTRIBUTE_MEDIA_TYPE, &blob, &size))) {
        const auto* types = reinterpret_cast<const MFT_REGISTER_TYPE_INFO*>(blob);
        for (UINT32 i = 0; i < size / sizeof(MFT_REGISTER_TYPE_INFO); ++i) {
            if (types[i].guidMajorType == MFMediaType_Video) {
                formats->push_back(subtypeName(types[i].guidSubtype));
            }
        }
        CoTaskMemFree(blob);
        return true;
    }
    ComPtr<IMFMediaSource> source;
    if (FAILED(device->ActivateObject(IID_PPV_ARGS(&source)))) return false;
    bool described = false;
    for (const OfferedMode& mode : offeredModes(source.Get(), &described)) {
        formats->push_back(mode.format);
    }
    source->Shutdown();
    device->ShutdownObject();
    return described;
}

}  // namespace

std::vector<OfferedMode> offeredModes(IMFMediaSource* source, bool* described) {
    std::vector<OfferedMode> modes;
    ComPtr<IMFPresentationDescriptor> presentation;
    DWORD streams = 0;
    const bool readable = SUCCEEDED(source->CreatePresentationDescriptor(&presentation)) &&
                          SUCCEEDED(presentation->GetStreamDescriptorCount(&streams));
    if (described != nullptr) *described = readable;
    for (DWORD s = 0; readable && s < streams; ++s) {
        BOOL selected = FALSE;
        ComPtr<IMFStreamDescriptor> stream;
        ComPtr<IMFMediaTypeHandler> handler;
        GUID major = GUID_NULL;
        DWORD count = 0;
        if (FAILED(presentation->GetStreamDescriptorByIndex(s, &selected, &stream)) ||
            FAILED(stream->GetMediaTypeHandler(&handler)) ||
            FAILED(handler->GetMajorType(&major)) || major != MFMediaType_Video ||
            FAILED(handler->GetMediaTypeCount(&count))) {
            continue;
        }
        for (DWORD t = 0; t < count; ++t) {
            ComPtr<IMFMediaType> type;
            GUID subtype = GUID_NULL;
            OfferedMode mode;
            if (SUCCEEDED(handler->GetMediaTypeByIndex(t, &type)) &&
                readMode(type.Get(), &subtype, &mode)) {
                modes.push_back(mode);
            }
        }
    }
    return modes;
}

std::string MediaCameras::modes(const std::string& link) {
    const MediaFoundation* mf = mediaFoundation();
    ComPtr<IMFAttributes> device;
    ComPtr<IMFMediaSource> source;
    if (mf == nullptr || FAILED(cameraAttributes(*mf, link, &device)) ||
        FAILED(mf->createDeviceSource(device.Get(), &source))) {
        return {};
    }
    const std::string text = describeModes(offeredModes(source.Get()));
    source->Shutdown();
    return text;
}

Failure mediaFailure(HRESULT result, MediaStage stage, bool camera, const std::string& what) {
    if (camera) {
        // The camera privacy switch, for all desktop apps or for this one.
        if (result == E_ACCESSDENIED) return {FailureKind::Denied, "Windows denies access to it"};
        // Another program streams from it; some drivers say so only when
        // the camera is asked to start.
        if (result == MF_E_HW_MFT_FAILED_START_STREAMING && stage == MediaStage::FirstPicture) {
            return {FailureKind::Busy, "another program is using it"};
        }
        // Only a camera that was sending can be taken over; before that,
        // the other program had it first.
        if (result == MF_E_VIDEO_RECORDING_DEVICE_PREEMPTED) {
            return {FailureKind::Busy, stage == MediaStage::Running
                                           ? "another program took it over"
                                           : "another program is using it"};
        }
        if (result == MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED ||
            result == HRESULT_FROM_WIN32(ERROR_DEVICE_REMOVED) ||
            result == HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED) ||
            result == HRESULT_FROM_WIN32(ERROR_DEV_NOT_EXIST)) {
            return {FailureKind::Gone, "it was unplugged"};
        }
    }
    // What no reader or decoder of this system takes will never play.
    switch (result) {
        case MF_E_UNSUPPORTED_BYTESTREAM_TYPE:
        case MF_E_CANNOT_PARSE_BYTESTREAM:
        case MF_E_INVALID_FILE_FORMAT:
        case MF_E_INVALID_FORMAT:
        case MF_E_UNSUPPORTED_SCHEME:
        case MF_E_TOPO_CODEC_NOT_FOUND:
        case MF_E_INVALIDMEDIATYPE:
        case MF_E_UNSUPPORTED_FORMAT:
            return {FailureKind::Invalid, what + ": " + mediaErrorText(result)};
        default: break;
    }
    return {FailureKind::Other, what + ": " + mediaErrorText(result)};
}

std::string mediaErrorText(HRESULT result) {
    switch (result) {
        case MF_E_UNSUPPORTED_BYTESTREAM_TYPE:
        case MF_E_CANNOT_PARSE_BYTESTREAM:
            return "Windows knows no reader for what it holds (such as a camera's multipart "
                   "JPEG), or it is damaged";
        case MF_E_INVALID_FILE_FORMAT:
        case MF_E_INVALID_FORMAT: return "it is damaged or not what its name says";
        case MF_E_UNSUPPORTED_SCHEME: return "Windows cannot play addresses of this kind";
        case MF_E_TOPO_CODEC_NOT_FOUND: return "Windows has no decoder for its pictures";
        case MF_E_INVALIDMEDIATYPE:
        case MF_E_UNSUPPORTED_FORMAT: return "its pictures are in a format Windows cannot decode";
        default: break;
    }
    const auto code = static_cast<unsigned long>(result);
    char number[48];
    // What Wine's readers say of anything they cannot make sense of.
    if (result == E_FAIL) {
        std::snprintf(number, sizeof number, " (error 0x%08lX)", code);
        return "it is damaged, or in a form Windows cannot read" + std::string(number);
    }
    // The system's message table has no words for the rest of Media
    // Foundation's codes: the number tells more.
    constexpr unsigned long facilityMask = 0xFFFF0000ul;
    constexpr unsigned long mediaFoundationErrors = 0xC00D0000ul;
    if ((code & facilityMask) == mediaFoundationErrors) {
        std::snprintf(number, sizeof number, "Media Foundation error 0x%08lX", code);
        return number;
    }
    return windowsErrorText(code);
}

std::string subtypeName(const GUID& subtype) {
    if (subtype.Data2 != MFVideoFormat_Base.Data2 || subtype.Data3 != MFVideoFormat_Base.Data3 ||
        std::memcmp(subtype.Data4, MFVideoFormat_Base.Data4, sizeof subtype.Data4) != 0) {
        return "other";
    }
    // Direct3D formats are small numbers; the rest are four characters.
    switch (subtype.Data1) {
        case 20: return "RGB24";
        case 21: return "ARGB32";
        case 22: return "RGB32";
        case 23: return "RGB565";
        case 24: return "RGB555";
        case 50: return "L8";
        case 80: return "D16";
        case 81: return "L16";
        default: break;
    }
    std::string name;
    for (int shift = 0; shift < 32; shift += 8) {
        const char c = char((subtype.Data1 >> shift) & 0xFF);
        if (c < ' ' || c > '~') return "other";
        name += c;
    }
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name;
}

std::vector<Source> MediaCameras::list() {
    std::vector<Source> cameras;
    const MediaFoundation* mf = mediaFoundation();
    ComPtr<IMFAttributes> filter;
    if (mf == nullptr || FAILED(mf->createAttributes(&filter, 1))) return cameras;
    filter->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                    MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
    IMFActivate** devices = nullptr;
    UINT32 count = 0;
    if (FAILED(mf->enumDeviceSources(filter.Get(), &devices, &count))) return cameras;
    std::vector<std::pair<std::string, bool>> seen;
    for (UINT32 i = 0; i < count; ++i) {
        Source camera;
        camera.kind = SourceKind::Camera;
        camera.label = attributeString(devices[i], MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME);
        camera.locator =
            attributeString(devices[i], MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK);
        if (camera.label.empty()) camera.label = "camera";
        const auto known =
            std::find_if(colourByLink_.begin(), colourByLink_.end(),
                         [&](const auto& entry) { return entry.first == camera.locator; });
        if (known != colourByLink_.end()) {
            camera.colour = known->second;
        } else {
            // A camera that tells no formats may still give colour.
            std::vector<std::string> formats;
            camera.colour = !formatsOf(devices[i], &formats) || offersColour(formats);
        }
        seen.emplace_back(camera.locator, camera.colour);
        cameras.push_back(camera);
        devices[i]->Release();
    }
    CoTaskMemFree(devices);
    colourByLink_ = std::move(seen);
    return cameras;
}

struct MediaReader::Parts {
    explicit Parts(const MediaFoundation& library)
        : mf(library), interrupted(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
        callback.Attach(new ReadCallback);
    }
    Parts(const Parts&) = delete;
    Parts& operator=(const Parts&) = delete;
    ~Parts() {
        stop();
        if (interrupted != nullptr) CloseHandle(interrupted);
    }

    const MediaFoundation& mf;
    ComPtr<ReadCallback> callback;
    HANDLE interrupted;  // manual reset: set by interrupt()
    ComPtr<IMFSourceReader> reader;
    ComPtr<IMFMediaSource> source;
    bool reading = false;  // a read is in flight
    // The sample is kept until its buffer is unlocked: a pooled sample goes
    // back to its allocator on its last release, and may be filled again
    // while its picture is still being scaled.
    ComPtr<IMFSample> sample;
    ComPtr<IMFMediaBuffer> buffer;
    ComPtr<IMF2DBuffer> buffer2d;
    bool locked = false;  // buffer (or buffer2d) is locked
    bool camera = false;
    bool sawPicture = false;
    PictureView format;  // all but where the picture lies

    void unlock() {
        if (locked) {
            if (buffer2d) {
                buffer2d->Unlock2D();
            } else {
                buffer->Unlock();
            }
            locked = false;
        }
        buffer2d.Reset();
        buffer.Reset();
        sample.Reset();
    }

    // Flushing is how a read in flight is cancelled; only then is the source
    // shut down, so that nothing is left inside Media Foundation.
    void stop() {
        unlock();
        if (reader && reading) callback->flush(reader.Get());
        reading = false;
        if (source) source->Shutdown();
        if (reader) letGoLast(reader.Get());
        reader.Reset();
        source.Reset();
    }

    // Wine's reader, destroyed on a thread of its own work queue, closes that
    // queue from inside it and deadlocks. Its requests for the source's
    // events hold it until the source's shutdown reaches them, and the work
    // item that called back (a picture, the flush) holds it a moment after
    // the callback returns; so this waits, a bounded time, until the
    // reference held here is the last one the reader shows, and a moment
    // more for the work item that called back to end.
    static void letGoLast(IMFSourceReader* reader) {
        constexpr int tries = 200;
        constexpr DWORD pauseMilliseconds = 5;
        constexpr DWORD workItemEndMilliseconds = 50;
        for (int i = 0; i < tries; ++i) {
            reader->AddRef();
            if (reader->Release() == 1) break;
            Sleep(pauseMilliseconds);
        }
        Sleep(workItemEndMilliseconds);
    }

    // Asks for a picture unless one is asked for already.
    HRESULT request() {
        if (reading) return S_OK;
        const HRESULT result =
            reader->ReadSample(videoStream, 0, nullptr, nullptr, nullptr, nullptr);
        reading = SUCCEEDED(result);
        return result;
    }

    // Waits for the answer to the read in flight; false when interrupted.
    bool await(ReadResult* result) {
        const HANDLE handles[] = {interrupted, callback->answered()};
        for (;;) {
            if (WaitForSingleObject(interrupted, 0) == WAIT_OBJECT_0) return false;
            if (callback->take(result)) {
                reading = false;
                return true;
            }
            if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0) return false;
        }
    }

    bool readFormat(MediaStage stage, Failure* failure) {
        ComPtr<IMFMediaType> type;
        if (failed(reader->GetCurrentMediaType(videoStream, &type), stage, camera,
                   "no picture format", failure)) {
            return false;
        }
        UINT32 w = 0, h = 0;
        if (failed(MFGetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, &w, &h), stage, camera,
                   "no picture size", failure)) {
            return false;
        }
        GUID subtype = GUID_NULL;
        type->GetGUID(MF_MT_SUBTYPE, &subtype);
        const auto known =
            std::find_if(std::begin(outputFormats), std::end(outputFormats),
                         [&](const OutputFormat& f) { return *f.subtype == subtype; });
        if (known == std::end(outputFormats)) {
            *failure = {FailureKind::Other, "its pictures came in a format it cannot convert (" +
                                                subtypeName(subtype) + ")"};
            return false;
        }
        format.layout = known->layout;
        format.width = int(w);
        format.height = int(h);
        // The stride is a signed number kept in an unsigned attribute.
        UINT32 stride = 0;
        format.stride = SUCCEEDED(type->GetUINT32(MF_MT_DEFAULT_STRIDE, &stride))
                            ? std::ptrdiff_t(INT32(stride))
                            : minimumStride(format.layout, format.width);
        const UINT32 matrix =
            MFGetAttributeUINT32(type.Get(), MF_MT_YUV_MATRIX, MFVideoTransferMatrix_Unknown);
        format.matrix = matrix == MFVideoTransferMatrix_BT709   ? YuvMatrix::Bt709
                        : matrix == MFVideoTransferMatrix_BT601 ? YuvMatrix::Bt601
                                                                : usualMatrix(format.height);
        format.range = MFGetAttributeUINT32(type.Get(), MF_MT_VIDEO_NOMINAL_RANGE,
                                            MFNominalRange_Unknown) == MFNominalRange_0_255
                           ? YuvRange::Full
                           : YuvRange::Studio;
        return true;
    }

    // Asks the reader for 32-bit RGB, converted and decoded as needed, and
    // failing that for a YUV layout the agent converts itself. Which one
    // is read back from the reader.
    bool configure(Failure* failure) {
        reader->SetStreamSelection(DWORD(MF_SOURCE_READER_ALL_STREAMS), FALSE);
        reader->SetStreamSelection(videoStream, TRUE);
        HRESULT rgbResult = S_OK;
        for (const OutputFormat& output : outputFormats) {
            ComPtr<IMFMediaType> type;
            if (failed(mf.createMediaType(&type), MediaStage::Opening, camera, "no media type",
                       failure)) {
                return false;
            }
            type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
            type->SetGUID(MF_MT_SUBTYPE, *output.subtype);
            const HRESULT result = reader->SetCurrentMediaType(videoStream, nullptr, type.Get());
            if (SUCCEEDED(result)) return readFormat(MediaStage::Opening, failure);
            if (output.layout == PixelLayout::Bgrx) rgbResult = result;
        }
        // The reason RGB was refused is the one that holds on Windows.
        failed(rgbResult, MediaStage::Opening, camera, "cannot convert its pictures", failure);
        return false;
    }

    bool openCamera(const std::string& link, int fps, Failure* failure) {
        camera = true;
        ComPtr<IMFAttributes> device;
        if (failed(cameraAttributes(mf, link, &device), MediaStage::Opening, camera,
                   "no attributes", failure)) {
            return false;
        }
        if (failed(mf.createDeviceSource(device.Get(), &source), MediaStage::Opening, camera,
                   "cannot open the camera", failure)) {
            return false;
        }
        return openSource(fps, failure);
    }

    // The camera's media source, or a test's, made already.
    bool openSource(int fps, Failure* failure) {
        camera = true;
        ComPtr<IMFAttributes> attributes = readerAttributes(mf, callback.Get());
        if (!attributes) {
            *failure = {FailureKind::Other, "cannot read the camera: no attributes"};
            return false;
        }
        if (failed(mf.createSourceReaderFromMediaSource(source.Get(), attributes.Get(), &reader),
                   MediaStage::Opening, camera, "cannot read the camera", failure)) {
            return false;
        }
        chooseNativeMode(reader.Get(), fps);
        return configure(failure);
    }

    // Files and URIs alike: Media Foundation picks the scheme's handler.
    bool openUrl(const Source& named, Failure* failure) {
        ComPtr<IMFAttributes> attributes = readerAttributes(mf, callback.Get());
        const char* what =
            named.kind == SourceKind::File ? "not a video file it can read" : "cannot play it";
        if (!attributes) {
            *failure = {FailureKind::Other, std::string(what) + ": no attributes"};
            return false;
        }
        if (failed(mf.createSourceReaderFromURL(widened(named.locator).c_str(), attributes.Get(),
                                                &reader),
                   MediaStage::Opening, camera, what, failure)) {
            return false;
        }
        reader->GetServiceForStream(DWORD(MF_SOURCE_READER_MEDIASOURCE), GUID_NULL,
                                    IID_PPV_ARGS(&source));
        return configure(failure);
    }
};

MediaReader::MediaReader(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

MediaReader::~MediaReader() = default;

namespace {

// A reader's parts, or null with the reason when Media Foundation is missing
// or the system has no event left for it.
template <typename Parts>
std::unique_ptr<Parts> newParts(Failure* failure) {
    const MediaFoundation* mf = mediaFoundation();
    if (mf == nullptr) {
        *failure = {FailureKind::Other, mediaFeaturePackAdvice(mediaFoundationMissing())};
        return nullptr;
    }
    auto parts = std::make_unique<Parts>(*mf);
    if (!parts->callback->ready() || parts->interrupted == nullptr) {
        *failure = {FailureKind::Other,
                    "cannot start reading it: " + windowsErrorText(GetLastError())};
        return nullptr;
    }
    return parts;
}

}  // namespace

std::unique_ptr<MediaReader> MediaReader::open(const Source& source, int fps, Failure* failure) {
    std::unique_ptr<Parts> parts = newParts<Parts>(failure);
    if (!parts) return nullptr;
    bool opened = false;
    switch (source.kind) {
        case SourceKind::Camera: opened = parts->openCamera(source.locator, fps, failure); break;
        case SourceKind::File:
        case SourceKind::Uri: opened = parts->openUrl(source, failure); break;
        case SourceKind::Device:
        case SourceKind::Pipeline:
        case SourceKind::Builtin:
            *failure = {FailureKind::Invalid, "Media Foundation cannot read such a source"};
            break;
    }
    if (!opened) return nullptr;
    return std::unique_ptr<MediaReader>(new MediaReader(std::move(parts)));
}

std::unique_ptr<MediaReader> MediaReader::openMediaSource(IMFMediaSource* source, int fps,
                                                          Failure* failure) {
    std::unique_ptr<Parts> parts = newParts<Parts>(failure);
    if (!parts) return nullptr;
    parts->source = source;
    if (!parts->openSource(fps, failure)) return nullptr;
    return std::unique_ptr<MediaReader>(new MediaReader(std::move(parts)));
}

MediaStream::Result MediaReader::next(MediaPicture* picture, Failure* failure) {
    Parts& p = *parts_;
    p.unlock();
    const MediaStage stage = p.sawPicture ? MediaStage::Running : MediaStage::FirstPicture;
    for (;;) {
        ReadResult read;
        if (failed(p.request(), stage, p.camera, "cannot read a picture", failure)) {
            return Result::Failed;
        }
        if (!p.await(&read)) {
            *failure = {FailureKind::Other, "stopped while waiting for a picture"};
            return Result::Failed;
        }
        if (failed(read.status, stage, p.camera, "cannot read a picture", failure)) {
            return Result::Failed;
        }
        if ((read.flags & MF_SOURCE_READERF_ERROR) != 0) {
            *failure = {FailureKind::Other, "the source stopped with an error"};
            return Result::Failed;
        }
        if ((read.flags & MF_SOURCE_READERF_ENDOFSTREAM) != 0) return Result::End;
        if ((read.flags & MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED) != 0 &&
            !p.readFormat(stage, failure)) {
            return Result::Failed;
        }
        if (!read.sample) continue;  // a gap in the stream

        // Held from here until unlock(), on every way out.
        p.sample = std::move(read.sample);
        if (failed(p.sample->ConvertToContiguousBuffer(&p.buffer), stage, p.camera,
                   "no picture data", failure)) {
            p.unlock();
            return Result::Failed;
        }
        BYTE* firstRow = nullptr;
        LONG pitch = 0;
        static_cast<PictureView&>(*picture) = p.format;
        // A 2D buffer says where its rows are; for YUV pictures the plain
        // lock, which says how long the planes are, is the safer one.
        if (p.format.layout == PixelLayout::Bgrx && SUCCEEDED(p.buffer.As(&p.buffer2d)) &&
            SUCCEEDED(p.buffer2d->Lock2D(&firstRow, &pitch))) {
            p.locked = true;
            picture->firstRow = firstRow;
            picture->stride = pitch;
        } else {
            p.buffer2d.Reset();
            BYTE* data = nullptr;
            DWORD length = 0;
            if (failed(p.buffer->Lock(&data, nullptr, &length), stage, p.camera,
                       "cannot read picture data", failure)) {
                p.unlock();
                return Result::Failed;
            }
            p.locked = true;
            const std::ptrdiff_t rowBytes = minimumStride(p.format.layout, p.format.width);
            const std::ptrdiff_t stride = p.format.stride == 0 ? rowBytes : p.format.stride;
            const std::ptrdiff_t span = stride < 0 ? -stride : stride;
            if (p.format.height <= 0 || span < rowBytes ||
                length < pictureBytes(p.format.layout, span, p.format.height)) {
                p.unlock();
                *failure = {FailureKind::Other, "a picture smaller than its format says"};
                return Result::Failed;
            }
            // A negative stride means the rows are stored bottom row first,
            // which only RGB pictures are.
            const bool bottomUp = stride < 0 && p.format.layout == PixelLayout::Bgrx;
            picture->firstRow = bottomUp ? data + span * (p.format.height - 1) : data;
            picture->stride = bottomUp ? stride : span;
        }
        picture->seconds = double(read.timestamp) / hundredNanosecondsPerSecond;
        p.sawPicture = true;
        return Result::Picture;
    }
}

bool MediaReader::rewind() {
    Parts& p = *parts_;
    p.unlock();
    // The reader refuses to seek while a read is in flight.
    if (p.reading) p.callback->flush(p.reader.Get());
    ReadResult dropped;
    p.callback->take(&dropped);
    p.reading = false;
    PROPVARIANT start;
    PropVariantInit(&start);
    start.vt = VT_I8;
    start.hVal.QuadPart = 0;
    const HRESULT result = p.reader->SetCurrentPosition(GUID_NULL, start);
    PropVariantClear(&start);
    return SUCCEEDED(result);
}

void MediaReader::interrupt() { SetEvent(parts_->interrupted); }
