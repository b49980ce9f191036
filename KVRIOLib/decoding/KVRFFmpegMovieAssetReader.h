#pragma once

#include "KVRIOLib/decoding/KVRAssetReader.h"
#include "KVRIOLib/decoding/KVRFileContext.h"

#include <deque>
#include <map>
#include <memory>

struct AVCodecContext;
struct AVFormatContext;
struct AVIOContext;
struct AVPacket;
struct AVStream;

// The reader of movie files: QuickTime movies, MXF, MPEG transport and program
// streams, DV and AVI. It demultiplexes with libavformat through an I/O
// context of its own (KVRFileContext: the file read uncached, through large
// aligned pages), describes each stream it uses with a format description,
// and keeps one libavcodec context for the video stream, on which the FFmpeg
// decoder decodes.
//
// Packets read ahead while describing streams (a first packet tells what a
// stream is) wait in the packet buffer and are delivered before any new one.
//
// Threads: loadInfoWithMetadata runs on a new serial queue
// "com.kelvramedia.loadInfoQueue" per call and calls its handler there; the
// other operations come from one thread at a time, after loading. Stream
// probing holds KVRMutex.
class KVRFFmpegMovieAssetReader : public KVRAssetReader
{
public:
    // The system's own record of a stream, kept beside its codec parameters.
    struct StreamDictionary
    {
        bool isBeyondOutPoint = false;
        int32_t index = -1; // audio track index, from 0 in stream order; -1 for video
    };

    // Largest run of packets read ahead to find a stream's first packet. A
    // file whose stream has no packet in it is described as one with none.
    static constexpr std::size_t kMaximumProbeBytes = 64 * 1024 * 1024;
    static constexpr int kMaximumProbePackets = 10000;
    // Packets looked through for the first time-code sample.
    static constexpr int kTimeCodeSearchPackets = 200;
    // The I/O context's buffer and the page read at opening.
    static constexpr int kIOBufferSize = 32768;
    static constexpr uint64_t kOpeningPageSize = 4194304;
    static constexpr std::size_t kOpeningPageAlignment = 4096;

    // A new, unopened reader of the file.
    static std::shared_ptr<KVRFFmpegMovieAssetReader> create(const QUrl &fileURL);
    ~KVRFFmpegMovieAssetReader() override;

    // True for movie types (by the file's extension, through the MIME
    // database) and for the extensions "dv", "mxf", "m2t", "avi", "ts",
    // "m2ts" in any case. Reads no byte of the file.
    static bool canOpenAssetWithFileURL(const QUrl &fileURL);

    // Opens the file and its demultiplexer, finds the streams. False with
    // validationError set on failure. Opening an open reader does nothing.
    bool open();
    void close();
    bool isOpen() const { return m_isOpen; }

    // Opens and loads on a new serial queue, then calls the handler there, in
    // every case.
    void loadInfoWithMetadata(bool withMetadata, CompletionHandler completionHandler) override;

    platform::MediaTime duration() const override;
    bool isIFrameOnlyCodec() const override;
    int64_t numberOfAudioTracks() const override;
    int64_t numberOfAudioChannels() const override;
    QSizeF decodedFrameSize() const override;
    QSizeF displaySize() const override;
    double framerate() const override;
    platform::MediaTime frameRateAsCMTime() const override;
    bool isInterlaced() const override;
    int32_t fieldOrder() const override;
    bool hasBFrames() const override;
    QVariantMap metadata() const override;

    // The libavcodec context of the video stream, owned by the reader; null
    // before opening.
    AVCodecContext *codecContext() const { return m_codecContext; }
    bool isUncompressed() const { return m_isUncompressed; }
    platform::MediaTime startOffset() const { return m_startOffset; }
    // The per-stream record of a stream, or null.
    const StreamDictionary *streamDictionary(int streamIndex) const;
    // Packets waiting in the buffer.
    std::size_t bufferedPacketCount() const { return m_bufferedPacketList.size(); }

    // ---- stream descriptions -----------------------------------------------

    std::shared_ptr<const platform::FormatDescription> createVideoFormatDescriptionFromVideoStream(AVStream *stream);
    std::shared_ptr<const platform::FormatDescription> createAudioFormatDescriptionFromAudioStream(AVStream *stream);
    std::shared_ptr<const platform::FormatDescription> createClosedCaptionFormatDescriptionFromCCStream(AVStream *stream);
    std::shared_ptr<const platform::FormatDescription> createTimeCodeFormationDescriptionFromTimeCodeStream(AVStream *stream);

    // The byte-level decisions of the descriptions, on a first packet's
    // bytes; every one reads only inside `size`.

    // A DV frame's code and whether it is bottom field first, by its size
    // and header; 0 for a frame size no DV format has.
    static platform::FourCC dvCodecTypeForFrame(const uint8_t *data, std::size_t size, int codecHeight,
                                                bool *bottomFieldFirst);
    // A DNxHD frame's field order by its compression ID; 0 when the frame is
    // too short to hold the ID.
    static int32_t dnxhdFieldOrderForFrame(const uint8_t *data, std::size_t size);
    // The stream description that a DVD LPCM packet's header gives; false
    // when the packet is too short to hold one.
    static bool dvdLPCMDescriptionForPacket(const uint8_t *data, std::size_t size,
                                            platform::AudioStreamBasicDescription *description);
    // True for an ancillary packet carrying a CEA-708 caption distribution packet.
    static bool isCEA708AncillaryPacket(const uint8_t *data, std::size_t size);

private:
    explicit KVRFFmpegMovieAssetReader(const QUrl &fileURL);

    static void initializeFFmpeg();
    void load(bool withMetadata);
    void resetLoadedInformation();
    void findFirstFrameNumber();
    void loadMetadata();

    // ---- packet buffer ------------------------------------------------------
    struct PacketDeleter {
        void operator()(AVPacket *packet) const;
    };
    using Packet = std::unique_ptr<AVPacket, PacketDeleter>;

    // Reads one packet from the demultiplexer and buffers it; null at the
    // end or on a read error.
    AVPacket *nextPacketAndBufferIt();
    void bufferPacket(Packet packet);
    void clearPacketBuffer();
    // The first packet of the stream: looked for in the buffer, then read
    // ahead (and buffered) within the probe limits. Null when none comes.
    const AVPacket *firstPacketOfStream(int streamIndex);

    void freeFileContextMemoryPages();

    bool isMXF() const;
    void setFieldOrderFromMPEG2Packet(const AVPacket *packet);

    KVRFileContext m_fileContext;
    AVFormatContext *m_formatContext = nullptr; // owned
    AVIOContext *m_ioContext = nullptr;         // owned
    AVStream *m_audioStream = nullptr;
    AVStream *m_videoStream = nullptr;
    AVStream *m_ccStream = nullptr;
    AVStream *m_tmcdStream = nullptr;
    AVCodecContext *m_codecContext = nullptr;   // owned: the video stream's
    std::map<int, StreamDictionary> m_streamDictionaries;
    std::deque<Packet> m_bufferedPacketList;
    std::size_t m_bufferedBytes = 0;

    bool m_isIFrameOnlyCodec = false;
    bool m_needsToCheckForBFrames = true;
    bool m_hasBFrames = false;
    bool m_isUncompressed = false;
    QSizeF m_decodedFrameSize;
    int64_t m_numberOfAudioStreams = 0;
    int64_t m_numberOfAudioChannels = 0;
    platform::MediaTime m_duration{0, 1};
    platform::MediaTime m_startOffset{0, 1};
    platform::MediaTime m_inFramePoint{0, 1};
    platform::MediaTime m_outFramePoint{0, 1};
    double m_inPoint = 0;
    double m_outPoint = 0;
    QVariantMap m_metadata;
    bool m_hasMetadata = false;
    std::mutex m_loadMutex; // held by a load from start to end
};
