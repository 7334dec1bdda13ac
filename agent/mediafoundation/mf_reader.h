#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "camera_modes.h"
#include "picture_layout.h"
#include "source.h"

struct IMFMediaSource;

// Cameras, video files and streams through Media Foundation's source reader,
// which decodes and converts to 32-bit RGB where it can; where it cannot (no
// colour converter, as under Wine), the decoder's own NV12, YUY2 or I420
// pictures come out instead. The caller converts, crops and scales. Each
// thread that uses these must have COM initialised.

// One decoded picture, valid until the next call of next() or rewind(), or
// until the stream is destroyed.
struct MediaPicture : PictureView {
    double seconds = 0;  // its time in the stream
};

// One open source's pictures, taken one at a time by a thread that may wait.
// Destroying a stream stops its source and returns promptly, whatever the
// source does.
class MediaStream {
   public:
    enum class Result { Picture, End, Failed };
    virtual ~MediaStream() = default;

    // Waits for the next picture; Failed says why in `failure`.
    virtual Result next(MediaPicture* picture, Failure* failure) = 0;
    // Back to the start; false when the source cannot seek.
    virtual bool rewind() = 0;
    // From another thread: makes a next() that waits return Failed at once.
    virtual void interrupt() = 0;
};

// Reads through the source reader's asynchronous mode, so that no thread
// ever waits inside Media Foundation: next() waits on the reader's callback,
// and a source that never sends is stopped by flushing the reader.
class MediaReader : public MediaStream {
   public:
    // A camera as MediaCameras lists it, a video file or a URI; null with
    // the reason when it cannot be opened. A camera is asked for the mode
    // that suits `fps` frames a second.
    static std::unique_ptr<MediaReader> open(const Source& source, int fps, Failure* failure);
    // A media source made elsewhere (a camera's, or a test's), read as a
    // camera is; it is shut down with the reader.
    static std::unique_ptr<MediaReader> openMediaSource(IMFMediaSource* source, int fps,
                                                        Failure* failure);
    ~MediaReader() override;
    MediaReader(const MediaReader&) = delete;
    MediaReader& operator=(const MediaReader&) = delete;

    Result next(MediaPicture* picture, Failure* failure) override;
    bool rewind() override;
    void interrupt() override;

   private:
    struct Parts;
    explicit MediaReader(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> parts_;
};

// The cameras Media Foundation can see (none where it is missing), in its order, as sources of kind
// Camera: the friendly name as label, the symbolic link that opens that very
// device as locator. Whether a camera gives colour pictures is looked up
// once per camera, as that may mean opening it.
class MediaCameras {
   public:
    std::vector<Source> list();
    // The modes of the camera at `link`, in words; it is opened to ask.
    static std::string modes(const std::string& link);

   private:
    std::vector<std::pair<std::string, bool>> colourByLink_;
};

// The video modes a media source offers, in its order; `described` says
// whether it could tell at all.
std::vector<OfferedMode> offeredModes(IMFMediaSource* source, bool* described = nullptr);

// Where a failure of Media Foundation leaves a source: when a camera is
// opened, at its first picture (when it starts sending), or later.
enum class MediaStage { Opening, FirstPicture, Running };

// What `result`, an HRESULT that failed while doing `what`, means for the
// agent's policy.
Failure mediaFailure(HRESULT result, MediaStage stage, bool camera, const std::string& what);

// What a failed HRESULT of Media Foundation means, in a user's words where
// the code is a common one, else with its number.
std::string mediaErrorText(HRESULT result);

// The name Media Foundation's documentation gives a video subtype: the
// four characters of its FOURCC ("YUY2", "NV12", "MJPG") or its Direct3D
// format ("RGB32", "L8", "L16", "D16"); "other" for anything else.
std::string subtypeName(const GUID& subtype);
