#pragma once

#include "KVRIOLib/decoding/KVRAssetReader.h"
#include "KVRIOLib/decoding/KVRFileContext.h"

#include <deque>
#include <map>
#include <memory>
#include <mutex>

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
// probing takes no process-wide lock; closing a codec the decoder opened on
// the reader's context holds KVRMutex.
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
    // The I/O context's buffer and the pages read at opening. Two pages: a
    // demultiplexer that reads the index at the end of the file (QuickTime
    // movies written in one pass) comes back to the start, which one page
    // would have to read from the disk a second time.
    static constexpr int kIOBufferSize = 32768;
    static constexpr int32_t kOpeningPageCount = 2;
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

    // ---- in and out points, reading and seeking ----------------------------
    //
    // After a load: set the points, calculateInOutCMTimes, initReading,
    // calculateInOutPoints, then nextSampleBufferForTrackIndex until the end
    // (null). Packet times are on the video stream's time base; the samples'
    // times count from the clip's first frame (startOffset).

    // A value above 0 is kept (true); 0 or less keeps the previous one.
    bool setInPoint(double seconds) override;
    bool setOutPoint(double seconds) override;
    // The in and out points as times on the video time base; a point outside
    // the clip (or at its very end) stands for the clip's start or end.
    void calculateInOutCMTimes() override;
    // Seeks to the start position plus the in point, when inside the clip,
    // then calculateInOutCMTimes.
    void calculateInOutPoints() override;
    // Any thread: the end of the file may move them while the consumer plays.
    platform::MediaTime inPoint() const override
    {
        std::lock_guard lock(m_pointsMutex);
        return m_inFramePoint;
    }
    platform::MediaTime outPoint() const override
    {
        std::lock_guard lock(m_pointsMutex);
        return m_outFramePoint;
    }

    // Looks at the first video packets for the start offset and the packet
    // sizes, and sizes the read pages for playback from them.
    void initReading() override;
    std::shared_ptr<platform::SampleBuffer> nextSampleBufferForTrackIndex(int32_t *trackIndex) override;

    // Moves reading to `seconds` from the clip's first frame. Precise: the
    // frames before the time are delivered (from the key frame they need)
    // marked do-not-display. Not precise: reading starts at a key frame.
    void seekToTime(double seconds, bool precisely, bool backwards) override;
    // The presentation time from which the delivered samples count: the
    // last seek's point, or 0.
    platform::MediaTime syncPTS() const override;

    // Where the last seek left reading.
    struct SeekContext
    {
        bool justSeeked = false;      // the first video packet after the seek is still to be judged
        bool checkForOpenGOP = false; // stepped back off a non-key frame: check the next packet once more
        platform::MediaTime seekPoint; // on the video stream's time base; invalid before any seek
    };
    const SeekContext &seekContext() const { return m_seekContext; }
    const KVRFileContext &fileContext() const { return m_fileContext; }

    // The read pages' sizing. Block size: the file system's preferred I/O
    // size, or 4096 when that is unusable (not a positive multiple of 512 up
    // to 32 MiB).
    static int64_t usableBlockSize(int64_t reportedBlockSize);
    // The next multiple of the block size above the chunk (a whole block
    // more when the chunk is one already), at most kMaximumMemoryPageSize
    // rounded down to the block size.
    static uint64_t memoryPageSizeForChunk(int64_t chunk, int64_t blockSize);
    // One page per audio track and one more, 3 to 20.
    static int32_t memoryPageCountForAudioTracks(int64_t audioTracks);
    // The page size for the ring: the chunk's page, no larger than the
    // ring's share per page, in whole blocks.
    static uint64_t memoryPageSizeForRing(int64_t chunk, int64_t blockSize, int32_t pageCount);
    // A page is at most this large whatever the file's packet sizes say: ten
    // times a huge packet size (a damaged or crafted file) must not take all
    // memory, twenty pages over.
    static constexpr uint64_t kMaximumMemoryPageSize = 64ull * 1024 * 1024;
    // And the whole ring at most this (pages shrink when there are many).
    static constexpr uint64_t kMaximumMemoryRingSize = 512ull * 1024 * 1024;
    // Steps back off non-key frames that one seek takes at most; a file
    // whose first frame is no key frame then starts at that frame.
    static constexpr int kMaximumSeekSteps = 1000;

    // The libavcodec context of the video stream, owned by the reader; null
    // before opening.
    AVCodecContext *codecContext() const { return m_codecContext; }
    bool isUncompressed() const { return m_isUncompressed; }
    // Any thread: written under the lock while the file loads.
    platform::MediaTime startOffset() const
    {
        std::lock_guard lock(m_pointsMutex);
        return m_startOffset;
    }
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

    // ---- reading --------------------------------------------------------------
    // 0 with a packet in *packet; non-zero at the end of reading.
    int nextPacket(Packet *packet);
    Packet nextBufferedPacket();
    // Releases buffered packets of other streams up to the first video one.
    Packet nextBufferedVideoPacket();
    // Whether the buffer holds the same packet, read again.
    bool buffersVideoPacketLike(const AVPacket &packet) const;
    void endOfFile();
    // Whether a time of the packet's stream (its decoding time for
    // isBeyondOutPoint) is at or beyond the out point.
    bool isBeyondOutPoint(const AVPacket *packet);
    bool isAtOrBeyondOutPoint(const AVPacket *packet, int64_t time);
    std::shared_ptr<platform::SampleBuffer> createCMSampleBufferWithVideoPacket(AVPacket *packet);
    std::shared_ptr<platform::SampleBuffer> createCMSampleBufferWithAudioPacket(const AVPacket *packet);
    std::shared_ptr<platform::SampleBuffer> createCMSampleBufferWithCCPacket(const AVPacket *packet);
    // Repairs an MPEG-2 packet's key flag and missing presentation time from
    // its picture header; the temporal reference, or -1.
    int32_t extractPtsFromMPEG2Header(AVPacket *packet);
    bool needsMPEG2TimeRepair() const;
    bool isVideoCodec(platform::FourCC code) const;
    // One frame of the real base frame rate on the video time base.
    int64_t realBaseFrameDuration() const;
    int64_t startOffsetOnVideoScale() const;

    // ---- seeking --------------------------------------------------------------
    void checkFrameType(AVPacket *packet);
    void seekVideoStream(int64_t timestamp, int flags);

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
    // The reading queue rewrites these three at the end of the file (what was
    // read is the clip) while the consumer reads them: replaced and read
    // from other threads under the lock.
    mutable std::mutex m_pointsMutex;
    platform::MediaTime m_duration{0, 1};
    platform::MediaTime m_startOffset{0, 1};
    platform::MediaTime m_inFramePoint{0, 1};
    platform::MediaTime m_outFramePoint{0, 1};
    double m_inPoint = 0;
    double m_outPoint = 0;
    QVariantMap m_metadata;
    bool m_hasMetadata = false;

    SeekContext m_seekContext;
    int64_t m_gopStartPTS = 0;
    int64_t m_temporalOrderPtsOffset = 0;
    int64_t m_maxPtsDtsDelta = 0;
    // The demultiplexer's record of the video stream's decoding times: the
    // first read and the next expected (last plus its duration).
    int64_t m_firstVideoDts = INT64_MIN;
    int64_t m_currentVideoDts = INT64_MIN;
    std::shared_ptr<const platform::FormatDescription> m_uncompressedVideoFormatDescription;
    std::mutex m_loadMutex; // held by a load from start to end
};
