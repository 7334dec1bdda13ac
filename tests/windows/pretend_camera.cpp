/*
 * Builds a live IMFMediaSource for tests with one video stream of solid-colour pictures.
 * PretendSource::make turns each requested mode into a media type, puts them in a stream and
 * presentation descriptor, and creates a PretendStream that shares the settings and the log. Start
 * queues the stream and source events. Each RequestSample reads the stream's current media type,
 * fills a new LockCountingBuffer and wraps it in a tracked sample. That sample's SampleReturn
 * callback notes in the shared log whether the buffer was still locked when the sample was last
 * released. Source and stream hold each other until Shutdown breaks the link.
 */
#include "pretend_camera.h"

#include <evr.h>
#include <mfapi.h>
#include <mferror.h>
#include <wrl/client.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "com_object.h"

using Microsoft::WRL::ComPtr;

// In mfplat since Windows 8; MinGW's headers do not declare it.
extern "C" HRESULT WINAPI MFCreateTrackedSample(IMFTrackedSample** sample);

namespace {

// RGB32 pixels are stored as blue, green, red, then 0xFF.
constexpr int bytesPerPixel = 4;

// With the event queue every event generator has.
template <typename Interface>
class EventGenerator : public ComObject<Interface, IMFMediaEventGenerator> {
   public:
    // Must succeed before any event method is used, since queue_ is null until then.
    HRESULT makeQueue() { return MFCreateEventQueue(&queue_); }

    STDMETHODIMP GetEvent(DWORD flags, IMFMediaEvent** event) override {
        return queue_->GetEvent(flags, event);
    }
    STDMETHODIMP BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) override {
        return queue_->BeginGetEvent(callback, state);
    }
    STDMETHODIMP EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) override {
        return queue_->EndGetEvent(result, event);
    }
    STDMETHODIMP QueueEvent(MediaEventType type, REFGUID extended, HRESULT status,
                            const PROPVARIANT* value) override {
        // The event is queued with its PROPVARIANT value, so waiting GetEvent callers receive it.
        return queue_->QueueEventParamVar(type, extended, status, value);
    }

   protected:
    ComPtr<IMFMediaEventQueue> queue_;
};

// How many bytes a picture of `mode` takes, and the bytes from a row to the
// next, which is also the width of an NV12 picture's chroma rows.
DWORD pictureSize(const GUID& subtype, int width, int height) {
    // For example, 64 by 48 takes 12288 bytes as RGB32, 3072 + 64*24 = 4608 as NV12, and 3072 for
    // any other subtype at one byte per pixel.
    if (subtype == MFVideoFormat_RGB32) return DWORD(width * height * bytesPerPixel);
    if (subtype == MFVideoFormat_NV12) return DWORD(width * height + width * (height / 2));
    return DWORD(width * height);
}
UINT32 strideOf(const GUID& subtype, int width) {
    // For example, 64 wide gives 256 for RGB32 and 64 for NV12 or one-byte formats.
    return UINT32(subtype == MFVideoFormat_RGB32 ? width * bytesPerPixel : width);
}

// Fills `data` with the settings' colour, in BT.601 studio range for YUV.
void fill(BYTE* data, const GUID& subtype, int width, int height,
          const PretendCameraSettings& colour) {
    const int r = colour.red, g = colour.green, b = colour.blue;
    const std::size_t pixels = std::size_t(width) * height;
    if (subtype == MFVideoFormat_RGB32) {
        for (std::size_t i = 0; i < pixels * bytesPerPixel; i += bytesPerPixel) {
            data[i] = BYTE(b);
            data[i + 1] = BYTE(g);
            data[i + 2] = BYTE(r);
            data[i + 3] = 0xFF;
        }
    } else if (subtype == MFVideoFormat_NV12) {
        // Integer BT.601 luma: black gives 16, and white gives 16 + (220*255 + 128) >> 8 = 16 +
        // 219 = 235.
        std::fill(data, data + pixels, BYTE(16 + ((66 * r + 129 * g + 25 * b + 128) >> 8)));
        const BYTE u = BYTE(128 + ((-38 * r - 74 * g + 112 * b + 128) >> 8));
        // Grey inputs cancel out: the weights sum to zero, so U and V come to 128.
        const BYTE v = BYTE(128 + ((112 * r - 94 * g - 18 * b + 128) >> 8));
        // Interleaved U,V pairs, one per 2x2 block, fill from the end of luma to the end of the
        // picture; for 64 by 48 that is indices 3072 to 4607, 768 pairs.
        for (std::size_t i = pixels; i < pictureSize(subtype, width, height); i += 2) {
            data[i] = u;
            data[i + 1] = v;
        }
    } else {
        // The weights sum to 256, so white gives 255 and black 0.
        std::fill(data, data + pixels, BYTE((r * 77 + g * 150 + b * 29) >> 8));
    }
}

// Plain memory that knows whether it is locked.
class LockCountingBuffer final : public ComObject<IMFMediaBuffer> {
   public:
    // The vector is zeroed, and the current length stays 0 until SetCurrentLength.
    explicit LockCountingBuffer(DWORD size) : data_(size) {}
    bool locked() const { return locks_ > 0; }

    STDMETHODIMP Lock(BYTE** data, DWORD* maxLength, DWORD* currentLength) override {
        if (data == nullptr) return E_POINTER;
        // Every Lock counts, nested ones too, so each needs its own Unlock before locked() turns
        // false.
        ++locks_;
        *data = data_.data();
        if (maxLength != nullptr) *maxLength = DWORD(data_.size());
        if (currentLength != nullptr) *currentLength = length_;
        return S_OK;
    }
    STDMETHODIMP Unlock() override {
        // An Unlock with no lock is refused, so the count never goes below zero.
        if (locks_ == 0) return MF_E_INVALIDREQUEST;
        --locks_;
        return S_OK;
    }
    STDMETHODIMP GetCurrentLength(DWORD* length) override {
        *length = length_;
        return S_OK;
    }
    STDMETHODIMP SetCurrentLength(DWORD length) override {
        if (length > data_.size()) return E_INVALIDARG;
        length_ = length;
        return S_OK;
    }
    STDMETHODIMP GetMaxLength(DWORD* length) override {
        *length = DWORD(data_.size());
        return S_OK;
    }

   private:
    std::vector<BYTE> data_;
    // Atomic because SampleReturn reads it on whatever thread releases the sample last.
    std::atomic<int> locks_{0};
    DWORD length_ = 0;
};

// Told when a sample comes back; looks at its buffer then.
class SampleReturn final : public ComObject<IMFAsyncCallback> {
   public:
    SampleReturn(ComPtr<LockCountingBuffer> buffer, std::shared_ptr<PretendCameraLog> log)
        : buffer_(std::move(buffer)), log_(std::move(log)) {}
    STDMETHODIMP GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
    // Runs as the tracked sample's allocator callback once its last reference is released; a
    // still-locked buffer means a consumer never unlocked it.
    STDMETHODIMP Invoke(IMFAsyncResult*) override {
        if (buffer_->locked()) ++log_->returnedLocked;
        ++log_->returned;
        return S_OK;
    }

   private:
    // Keeps the buffer alive past the sample's release so its lock count can still be read.
    const ComPtr<LockCountingBuffer> buffer_;
    const std::shared_ptr<PretendCameraLog> log_;
};

class PretendStream final : public EventGenerator<IMFMediaStream> {
   public:
    PretendStream(IMFMediaSource* source, IMFStreamDescriptor* descriptor,
                  const PretendCameraSettings& settings, std::shared_ptr<PretendCameraLog> log)
        : source_(source), descriptor_(descriptor), settings_(settings), log_(std::move(log)) {}

    void started() { queue_->QueueEventParamVar(MEStreamStarted, GUID_NULL, S_OK, nullptr); }
    void stopped() { queue_->QueueEventParamVar(MEStreamStopped, GUID_NULL, S_OK, nullptr); }
    // Shutting the queue makes later event calls fail, and dropping source_ breaks the
    // source-stream reference cycle.
    void shutdown() {
        const std::lock_guard<std::mutex> lock(lock_);
        queue_->Shutdown();
        source_.Reset();
    }

    STDMETHODIMP GetMediaSource(IMFMediaSource** source) override {
        const std::lock_guard<std::mutex> lock(lock_);
        if (!source_) return MF_E_SHUTDOWN;
        return source_.CopyTo(source);
    }
    STDMETHODIMP GetStreamDescriptor(IMFStreamDescriptor** descriptor) override {
        return descriptor_.CopyTo(descriptor);
    }
    STDMETHODIMP RequestSample(IUnknown* token) override {
        const std::lock_guard<std::mutex> lock(lock_);
        if (!source_) return MF_E_SHUTDOWN;
        ++log_->requests;
        if (!settings_.sends) return S_OK;  // silent: the request is never answered
        // Pictures come in the mode the reader chose.
        ComPtr<IMFMediaTypeHandler> handler;
        ComPtr<IMFMediaType> type;
        GUID subtype = GUID_NULL;
        UINT32 width = 0, height = 0, numerator = 0, denominator = 1;
        // The reads stop at the first failure, and a picture is only made with a known subtype and
        // size.
        if (FAILED(descriptor_->GetMediaTypeHandler(&handler)) ||
            FAILED(handler->GetCurrentMediaType(&type)) ||
            FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) ||
            FAILED(MFGetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, &width, &height))) {
            return MF_E_INVALIDMEDIATYPE;
        }
        // The frame rate is optional: without it, numerator stays 0 and denominator 1.
        MFGetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, &numerator, &denominator);
        const DWORD size = pictureSize(subtype, int(width), int(height));
        ComPtr<IMFTrackedSample> tracked;
        ComPtr<IMFSample> sample;
        ComPtr<LockCountingBuffer> buffer;
        // Attach adopts the one reference new gives, without adding another.
        buffer.Attach(new LockCountingBuffer(size));
        if (FAILED(MFCreateTrackedSample(&tracked)) || FAILED(tracked.As(&sample))) {
            return E_OUTOFMEMORY;
        }
        ComPtr<SampleReturn> back;
        back.Attach(new SampleReturn(buffer, log_));
        // Registers the callback that runs when the sample comes back after its last release.
        tracked->SetAllocator(back.Get(), nullptr);
        BYTE* data = nullptr;
        // The buffer is filled and unlocked here before it is sent, so any lock seen on return
        // belongs to a consumer.
        buffer->Lock(&data, nullptr, nullptr);
        fill(data, subtype, int(width), int(height), settings_);
        buffer->Unlock();
        buffer->SetCurrentLength(size);
        sample->AddBuffer(buffer.Get());
        // Period in 100 ns units: 30 fps gives 10,000,000 / 30 = 333,333. A missing rate counts as
        // 1 fps, not a division by zero.
        const LONGLONG period = 10'000'000 * LONGLONG(denominator) / std::max(numerator, 1u);
        // The third sample (sent_ = 2) is stamped 666,666.
        sample->SetSampleTime(LONGLONG(sent_) * period);
        sample->SetSampleDuration(period);
        // The reader's token rides on the sample so it can match the sample to its request.
        if (token != nullptr) sample->SetUnknown(MFSampleExtension_Token, token);
        ++sent_;
        ++log_->sent;
        log_->width = int(width);
        log_->height = int(height);
        // Whole frames per second, for example 30/1 = 30; a zero denominator counts as 1.
        log_->fps = int(numerator / std::max(denominator, 1u));
        return queue_->QueueEventParamUnk(MEMediaSample, GUID_NULL, S_OK, sample.Get());
    }

   private:
    std::mutex lock_;
    ComPtr<IMFMediaSource> source_;  // until shut down: it holds this stream too
    ComPtr<IMFStreamDescriptor> descriptor_;
    const PretendCameraSettings settings_;
    const std::shared_ptr<PretendCameraLog> log_;
    // Counts this stream's samples for their timestamps; guarded by lock_.
    int sent_ = 0;
};

class PretendSource final : public EventGenerator<IMFMediaSource> {
   public:
    PretendSource(const PretendCameraSettings& settings, std::shared_ptr<PretendCameraLog> log)
        : settings_(settings), log_(std::move(log)) {}

    HRESULT make() {
        // With no modes given, the default keeps offered[0] below valid.
        std::vector<PretendMode> modes = settings_.modes;
        if (modes.empty()) {
            modes.push_back({MFVideoFormat_RGB32, pretendCameraWidth, pretendCameraHeight, 30});
        }
        std::vector<ComPtr<IMFMediaType>> types;
        HRESULT result = makeQueue();
        for (const PretendMode& mode : modes) {
            ComPtr<IMFMediaType> type;
            // Once makeQueue or any earlier type fails, no further type is made and the failure is
            // returned.
            if (SUCCEEDED(result)) result = MFCreateMediaType(&type);
            if (FAILED(result)) return result;
            type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
            type->SetGUID(MF_MT_SUBTYPE, mode.subtype);
            MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, UINT32(mode.width),
                               UINT32(mode.height));
            MFSetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, UINT32(mode.fps), 1);
            type->SetUINT32(MF_MT_DEFAULT_STRIDE, strideOf(mode.subtype, mode.width));
            type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
            type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, TRUE);
            types.push_back(type);
        }
        std::vector<IMFMediaType*> offered;
        for (const auto& type : types) offered.push_back(type.Get());
        ComPtr<IMFStreamDescriptor> stream;
        ComPtr<IMFMediaTypeHandler> handler;
        result = MFCreateStreamDescriptor(0, DWORD(offered.size()), offered.data(), &stream);
        if (SUCCEEDED(result)) result = stream->GetMediaTypeHandler(&handler);
        // The first mode is current until the reader picks another.
        if (SUCCEEDED(result)) result = handler->SetCurrentMediaType(offered[0]);
        IMFStreamDescriptor* streams[] = {stream.Get()};
        if (SUCCEEDED(result)) result = MFCreatePresentationDescriptor(1, streams, &presentation_);
        if (SUCCEEDED(result)) result = presentation_->SelectStream(0);
        if (FAILED(result)) return result;
        // The stream holds this source through source_, and stream_ holds the stream; the cycle
        // lasts until Shutdown.
        stream_ = new PretendStream(this, stream.Get(), settings_, log_);
        stream_->Release();  // the ComPtr holds the one reference
        return stream_->makeQueue();
    }

    STDMETHODIMP GetCharacteristics(DWORD* characteristics) override {
        *characteristics = MFMEDIASOURCE_IS_LIVE;
        return shut_ ? MF_E_SHUTDOWN : S_OK;
    }
    STDMETHODIMP CreatePresentationDescriptor(IMFPresentationDescriptor** presentation) override {
        if (shut_) return MF_E_SHUTDOWN;
        // A failed refusal setting makes both describing and starting fail with that code.
        if (FAILED(settings_.refusal)) return settings_.refusal;
        return presentation_->Clone(presentation);
    }
    STDMETHODIMP Start(IMFPresentationDescriptor*, const GUID*, const PROPVARIANT*) override {
        const std::lock_guard<std::mutex> lock(lock_);
        if (shut_) return MF_E_SHUTDOWN;
        if (FAILED(settings_.refusal)) return settings_.refusal;
        // The first Start announces a new stream and later ones an update. The stream's start
        // event follows, then MESourceStarted with an empty PROPVARIANT as its time.
        queue_->QueueEventParamUnk(startedOnce_ ? MEUpdatedStream : MENewStream, GUID_NULL, S_OK,
                                   static_cast<IMFMediaStream*>(stream_.Get()));
        startedOnce_ = true;
        stream_->started();
        PROPVARIANT now;
        PropVariantInit(&now);
        return queue_->QueueEventParamVar(MESourceStarted, GUID_NULL, S_OK, &now);
    }
    STDMETHODIMP Stop() override {
        const std::lock_guard<std::mutex> lock(lock_);
        if (shut_) return MF_E_SHUTDOWN;
        stream_->stopped();
        return queue_->QueueEventParamVar(MESourceStopped, GUID_NULL, S_OK, nullptr);
    }
    // Pausing is refused outright.
    STDMETHODIMP Pause() override { return MF_E_INVALID_STATE_TRANSITION; }
    STDMETHODIMP Shutdown() override {
        const std::lock_guard<std::mutex> lock(lock_);
        // A second Shutdown fails, so the log and the queues are only touched once.
        if (shut_) return MF_E_SHUTDOWN;
        shut_ = true;
        log_->shutDown = true;
        // The checks cover a make that failed before the stream or the queue existed.
        if (stream_) stream_->shutdown();
        if (queue_) queue_->Shutdown();
        return S_OK;
    }

   private:
    std::mutex lock_;
    // Atomic because GetCharacteristics and CreatePresentationDescriptor read it without taking
    // lock_.
    std::atomic<bool> shut_{false};
    bool startedOnce_ = false;
    const PretendCameraSettings settings_;
    const std::shared_ptr<PretendCameraLog> log_;
    ComPtr<IMFPresentationDescriptor> presentation_;
    ComPtr<PretendStream> stream_;
};

}  // namespace

// On failure the source is shut down and its one reference released before null is returned. On
// success the caller owns the one reference, but the stream keeps the source alive until Shutdown.
IMFMediaSource* newPretendCamera(const PretendCameraSettings& settings,
                                 std::shared_ptr<PretendCameraLog> log) {
    auto* source = new PretendSource(settings, std::move(log));
    if (FAILED(source->make())) {
        source->Shutdown();
        source->Release();
        return nullptr;
    }
    return source;
}
