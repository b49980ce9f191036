#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

struct AVAudioFifo;
struct AVBufferPool;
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
// Codecs follow the container unless the settings name one. Files
// (Matroska, NUT, QuickTime, AVI) get a lossless intra codec fast enough for
// a 1080i 59.94 output on two cores, Ut Video for 8-bit pictures ('2vuy',
// 'BGRA') and FFV-Huffyuv for 10-bit ones ('v210', which Ut Video does not
// encode), each encoding whole frames on one thread a core; and PCM audio of
// the output's sample size. FFV1 takes three to ten times their processor
// time a frame, more than a few cores give at 1080i on a detailed picture:
// when named, it gets as many slices and threads as there are cores. MPEG
// transport streams (a ".ts" file, or "udp://", "rtp://", "srt://" and
// "tcp://" URLs) get MPEG-2 video (4:2:2, slice threads) and MPEG-1 layer II
// audio (the first two channels).
//
// A frame is written in two steps on two threads: picture() converts the
// output's picture into a frame of the encoder's format (the output's buffer
// can go back to its owner at once), and encode() encodes that frame with
// its sound and writes what comes out.
//
// Threads: open(), encode(), finish() and the destructor on one thread, the
// encoding thread: open() makes the codec's own threads, which take that
// thread's name. picture() on one other thread, the conversion thread, after
// open() has returned and before finish().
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

    // A frame in the encoder's format, counted by reference.
    struct FrameDeleter
    {
        void operator()(AVFrame *frame) const;
    };
    using Frame = std::unique_ptr<AVFrame, FrameDeleter>;

    // Opens the URL and writes the header. None, with the reason in *error,
    // when the container, the codecs or the URL cannot be used. `container`
    // and the two codec names may be empty (chosen as above).
    static std::unique_ptr<KVRVirtualOutputSink> open(const QString &url, const Format &format,
                                                      const QString &container, const QString &videoCodec,
                                                      const QString &audioCodec, QString *error);
    ~KVRVirtualOutputSink();

    KVRVirtualOutputSink(const KVRVirtualOutputSink &) = delete;
    KVRVirtualOutputSink &operator=(const KVRVirtualOutputSink &) = delete;

    // Conversion thread. The picture in the encoder's format; none (the
    // last picture again, black before the first) makes no copy. A picture
    // in another format or size gives the last picture again too, with the
    // reason in *error.
    Frame picture(const platform::PixelBuffer *picture, QString *error);

    // Encoding thread. One frame: its picture (from picture()) and its audio
    // (sampleFrames frames in the output's format; empty: silence).
    bool encode(Frame picture, const QByteArray &audio, uint64_t sampleFrames, QString *error);
    // Flushes the encoders and writes the trailer; the file is complete when
    // it answers true. Called once; the destructor calls it when nobody did.
    bool finish(QString *error);

    int64_t framesWritten() const { return m_framesWritten; }
    int64_t sampleFramesWritten() const { return m_sampleFramesWritten; }
    // The encoder's name ("utvideo", "ffvhuff", ...) and the threads it was
    // given.
    QString videoCodecName() const;
    int videoCodecThreads() const;
    // Bytes of one picture in the encoder's format.
    std::size_t pictureBytes() const { return m_pictureBytes; }

private:
    KVRVirtualOutputSink() = default;

    Frame newFrame();
    bool fill(AVFrame *frame, const platform::PixelBuffer &picture, QString *error);
    bool queueAudio(const QByteArray &audio, uint64_t sampleFrames, QString *error);
    bool encodeAudio(bool flushing, QString *error);
    bool send(AVCodecContext *codec, AVStream *stream, AVFrame *frame, QString *error);

    Format m_format;
    QString m_url;

    // Encoding thread.
    AVFormatContext *m_context = nullptr;
    AVStream *m_videoStream = nullptr;
    AVStream *m_audioStream = nullptr;
    AVCodecContext *m_videoCodec = nullptr;
    AVCodecContext *m_audioCodec = nullptr;
    AVFrame *m_audioFrame = nullptr;
    AVPacket *m_packet = nullptr;
    AVAudioFifo *m_audioFifo = nullptr;
    int m_audioChannelsOut = 0;
    bool m_headerWritten = false;
    bool m_finished = false;
    int64_t m_framesWritten = 0;
    int64_t m_sampleFramesWritten = 0;
    int64_t m_audioPts = 0;

    // Conversion thread (set up by open()).
    int m_encodedPixelFormat = -1; // the encoder's
    std::size_t m_pictureBytes = 0;
    AVBufferPool *m_pool = nullptr; // buffers of encoder-format frames, reused once the encoder lets go
    AVFrame *m_unpacked = nullptr;  // 'v210' unpacked, when the encoder wants another format
    SwsContext *m_scaler = nullptr;
    Frame m_last;                   // the last picture converted (black at first)
};
