#pragma once

#include "KVRIOLib/decoding/KVRAssetReader.h"

// The reader of a live event that has no live input to play: no file, one
// fully transparent black 1920 x 1080 frame, which the decompression session
// shows for the whole duration the consumer gives it, as it shows a still.
//
// Threads: as every reader; loading answers at once on the caller's thread.
class KVRLiveAssetReader : public KVRAssetReader
{
public:
    static constexpr int kFrameWidth = 1920;
    static constexpr int kFrameHeight = 1080;

    // A placeholder of 1/25 s frames lasting 10 s. The file URL, when given,
    // is ignored.
    static std::shared_ptr<KVRLiveAssetReader> create(const QUrl &fileURL = {});

    // Asset type 6, an 'img ' description of 1920 x 1080, valid; the handler
    // is called at once on the caller's thread.
    void loadInfoWithMetadata(bool withMetadata, CompletionHandler completionHandler) override;

    bool setFrameDuration(const platform::MediaTime &frameDuration) override;
    bool setDuration(const platform::MediaTime &duration) override;
    // Kept, but the frame stays 1920 x 1080.
    bool setDesiredDimensions(int32_t width, int32_t height) override;
    QSize desiredDimensions() const { return m_desiredDimensions; }

    bool isIFrameOnlyCodec() const override;
    platform::MediaTime duration() const override;
    QSizeF displaySize() const override;
    double framerate() const override;
    platform::MediaTime frameRateAsCMTime() const override;
    int32_t fieldOrder() const override;

    // The one frame, then null: after the first call reading has finished.
    std::shared_ptr<platform::SampleBuffer> nextSampleBufferForTrackIndex(int32_t *trackIndex) override;

protected:
    explicit KVRLiveAssetReader(const QUrl &fileURL);

private:
    platform::MediaTime m_frameDuration{1, 25};
    platform::MediaTime m_duration{10, 1};
    QSize m_desiredDimensions{0, 0};
};
