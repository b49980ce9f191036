#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <deque>
#include <memory>

struct AVAudioFifo;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;
struct SwsContext;

namespace platform {
class PixelBuffer;
class PixelBufferPool;
}

// What a test input captures: a media file or URL read in a loop, or, for
// an empty source, a generated pattern with a tone (libavdevice's lavfi
// device: colour bars with a moving frame counter, and a 1 kHz beep).
// Pictures come out at the input's size and pixel format, audio as 48 kHz
// interleaved signed 16- or 32-bit samples.
//
// One picture is taken per call, whatever the source's own rate, so a file
// at another rate plays faster or slower: this is a test source, not a
// converter.
//
// Threads: one thread at a time (the input's capture thread once started).
class KVRTestInputSource
{
public:
    struct Format
    {
        int width = 0;
        int height = 0;
        int64_t frameDuration = 0;
        int64_t timeScale = 0;
        uint32_t pixelFormat = 0; // '2vuy', 'BGRA' or 'v210'
        uint32_t channels = 2;
        uint32_t bitsPerChannel = 16; // 16 or 32
    };

    // What the source holds, read without decoding.
    struct Probe
    {
        int width = 0;
        int height = 0;
        double framesPerSecond = 0;
        bool interlaced = false;
    };

    // Opens the source. None, with the reason in *error, when it cannot be
    // opened or has no video.
    static std::unique_ptr<KVRTestInputSource> open(const QString &source, const Format &format, QString *error);
    // The picture format of a file or URL (not of the pattern).
    static bool probe(const QString &source, Probe *probe, QString *error);
    ~KVRTestInputSource();

    KVRTestInputSource(const KVRTestInputSource &) = delete;
    KVRTestInputSource &operator=(const KVRTestInputSource &) = delete;

    // The next picture, and `sampleFrames` frames of the audio that goes
    // with it (silence where the source has none). False, with the reason,
    // when the source gives nothing more even from its start.
    bool read(std::shared_ptr<platform::PixelBuffer> *picture, QByteArray *audio, int64_t sampleFrames,
              QString *error);

private:
    KVRTestInputSource() = default;

    bool openInput(const QString &source, QString *error);
    bool openDecoders(QString *error);
    // Reads and decodes one packet; false at the end of the source (after
    // which the source starts again) or on an error.
    bool pump(QString *error);
    bool rewind(QString *error);
    bool receiveVideo();
    bool receiveAudio();
    std::shared_ptr<platform::PixelBuffer> convert(const AVFrame *frame, QString *error);

    Format m_format;
    AVFormatContext *m_context = nullptr;
    AVCodecContext *m_video = nullptr;
    AVCodecContext *m_audio = nullptr;
    int m_videoStream = -1;
    int m_audioStream = -1;
    AVPacket *m_packet = nullptr;
    AVFrame *m_frame = nullptr;
    AVFrame *m_planar = nullptr; // 10-bit planes on the way to 'v210'
    SwsContext *m_scaler = nullptr;
    int m_scalerSourceFormat = -1;
    int m_scalerSourceWidth = 0;
    int m_scalerSourceHeight = 0;
    SwrContext *m_resampler = nullptr;
    AVAudioFifo *m_fifo = nullptr;
    std::deque<AVFrame *> m_pictures; // decoded, not yet taken
    std::shared_ptr<platform::PixelBufferPool> m_pool;
    bool m_isPattern = false;
};
