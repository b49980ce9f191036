#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

struct AVAudioFifo;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwsContext;

namespace platform {
class PixelBuffer;
}

// Writes what a virtual output plays to a file or a URL through libavformat:
// one video stream (the output's frames, in its frame rate and field order)
// and one audio stream (48 kHz, the output's channels).
//
// Codecs follow the container unless the settings name one: lossless FFV1
// video and PCM audio of the output's sample size for files (Matroska, NUT,
// QuickTime, AVI); MPEG-2 video (4:2:2) and MPEG-1 layer II audio (the first
// two channels) for MPEG transport streams (a ".ts" file, or "udp://",
// "rtp://", "srt://" and "tcp://" URLs).
//
// Threads: one thread at a time (the output's writer thread).
class KVRVirtualOutputSink
{
public:
    struct Format
    {
        int width = 0;
        int height = 0;
        int64_t frameDuration = 0;
        int64_t timeScale = 0;
        int32_t fieldDominance = 0;
        uint32_t pixelFormat = 0; // '2vuy', 'BGRA' or 'v210'
        uint32_t channels = 2;
        uint32_t bitsPerChannel = 16; // 16, 24 or 32, signed, packed, little-endian
    };

    // Opens the URL and writes the header. None, with the reason in *error,
    // when the container, the codecs or the URL cannot be used. `container`
    // and the two codec names may be empty (chosen as above).
    static std::unique_ptr<KVRVirtualOutputSink> open(const QString &url, const Format &format,
                                                      const QString &container, const QString &videoCodec,
                                                      const QString &audioCodec, QString *error);
    ~KVRVirtualOutputSink();

    KVRVirtualOutputSink(const KVRVirtualOutputSink &) = delete;
    KVRVirtualOutputSink &operator=(const KVRVirtualOutputSink &) = delete;

    // One frame: its picture (none: the last picture again, black before
    // the first) and its audio (sampleFrames frames in the output's format;
    // empty: silence).
    bool writeFrame(const platform::PixelBuffer *picture, const QByteArray &audio, uint64_t sampleFrames,
                    QString *error);
    // Flushes the encoders and writes the trailer; the file is complete when
    // it answers true. Called once; the destructor calls it when nobody did.
    bool finish(QString *error);

    int64_t framesWritten() const { return m_framesWritten; }
    int64_t sampleFramesWritten() const { return m_sampleFramesWritten; }

private:
    KVRVirtualOutputSink() = default;

    bool fillVideoFrame(const platform::PixelBuffer &picture, QString *error);
    void fillBlack();
    bool queueAudio(const QByteArray &audio, uint64_t sampleFrames, QString *error);
    bool encodeAudio(bool flushing, QString *error);
    bool send(AVCodecContext *codec, AVStream *stream, AVFrame *frame, QString *error);

    Format m_format;
    QString m_url;
    AVFormatContext *m_context = nullptr;
    AVStream *m_videoStream = nullptr;
    AVStream *m_audioStream = nullptr;
    AVCodecContext *m_videoCodec = nullptr;
    AVCodecContext *m_audioCodec = nullptr;
    AVFrame *m_source = nullptr;  // the picture as it comes (v210 unpacked to 10-bit planes)
    AVFrame *m_encoded = nullptr; // in the encoder's pixel format
    AVFrame *m_audioFrame = nullptr;
    AVPacket *m_packet = nullptr;
    AVAudioFifo *m_audioFifo = nullptr;
    SwsContext *m_scaler = nullptr;
    int m_sourcePixelFormat = -1;
    int m_audioChannelsOut = 0;
    bool m_hasPicture = false;
    bool m_headerWritten = false;
    bool m_finished = false;
    int64_t m_framesWritten = 0;
    int64_t m_sampleFramesWritten = 0;
    int64_t m_audioPts = 0;
};
