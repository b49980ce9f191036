#pragma once

#include "KVRIOLib/decoding/KVRAssetReader.h"
#include "platform/AudioStreamBasicDescription.h"

#include <QByteArray>
#include <QSize>

#include <cstdint>
#include <memory>
#include <optional>

struct AVFormatContext;
struct AVPacket;
struct AVStream;

// The reader of sound files (WAV, AIFF, MP3, AAC, MPEG-4 audio, ...): the
// file's audio packets, demultiplexed with libavformat, delivered as audio
// sample buffers with in and out points and seeking by packet. Linear PCM is
// delivered 1920 frames a sample (one output frame at 25 frames a second at
// 48 kHz), compressed formats one packet a sample, as the file holds it.
// The reader also gives the file's cover picture as JPEG data.
//
// Frames count from the file's first real sample, after the encoder's
// priming (the delay an MPEG-4 edit list or an MP3's encoder tag declares),
// and packets from the packet that starts nearest it: packet n starts at
// about frame n x frames per packet, and priming packets before packet 0
// have negative numbers. A PCM "packet" is one frame. Times are on the
// sample-rate time scale (the sample rate truncated to an integer). Every
// sample carries its real presentation time, priming negative, and syncPTS
// is where the sound starts: 0, or the packet a seek chose. Reading from a
// packet, after loading or a seek, first delivers the packets before it
// (the priming at the start; one for AAC, seven for MP3): decoders of
// overlapping or reservoir formats need them, and the audio engine drops what
// comes before the sync time. Codecs
// whose packets hold no fixed number of frames (Vorbis, Opus, FLAC) have no
// packet arithmetic: such files are refused.
//
// Threads: loadInfoWithMetadata runs on a new serial queue
// "com.kelvramedia.loadInfoQueue" per call and calls its handler there;
// reading, seeking and artwork run on the caller's thread, one call at a
// time, after loading. Stream probing takes no process-wide lock.
class KVRAudioAssetReader : public KVRAssetReader
{
public:
    // Frames of linear PCM delivered in one sample.
    static constexpr int64_t kPCMFramesPerRead = 1920;
    // The largest packet assumed when the file does not tell it.
    static constexpr uint32_t kDefaultMaxPacketSize = 2500;
    // Largest cover picture, in pixels a side, that is converted to JPEG.
    static constexpr int kMaximumArtworkSide = 8192;

    static std::shared_ptr<KVRAudioAssetReader> create(const QUrl &fileURL);
    ~KVRAudioAssetReader() override;

    // True for sound types, by the file's name (no byte is read), except
    // protected MPEG-4 audio.
    static bool canOpenAssetWithFileURL(const QUrl &fileURL);

    // Opens the file and finds its audio stream; false (validation error
    // 10) when it can't. Opening an open reader does nothing.
    bool open();
    void close();
    bool isOpen() const { return m_isOpen; }

    // A reader opened before answers at once on the caller's thread;
    // otherwise opens and loads on a new serial queue and calls the handler
    // there, in every case. The metadata flag is not used.
    void loadInfoWithMetadata(bool withMetadata, CompletionHandler completionHandler) override;

    // The stream's layout, valid after a load.
    const platform::AudioStreamBasicDescription &audioStreamBasicDescription() const { return m_asbd; }
    // The sample rate truncated to an integer: the scale of this reader's times.
    int32_t sampleRateTimescale() const;

    bool setFrameDuration(const platform::MediaTime &frameDuration) override;
    // Stored, not used.
    bool setDesiredDimensions(int32_t width, int32_t height) override;
    // Seconds above 0 become the point on the sample-rate time scale (true);
    // 0 or less keeps the previous point (false).
    bool setInPoint(double seconds) override;
    bool setOutPoint(double seconds) override;
    platform::MediaTime inPoint() const override { return m_inFramePoint; }
    platform::MediaTime outPoint() const override { return m_outFramePoint; }
    // Seeks to the in point when there is one.
    void calculateInOutPoints() override;
    // Where the sound starts: 0 after loading, else the first frame of the
    // packet the last seek chose.
    platform::MediaTime syncPTS() const override;

    platform::MediaTime duration() const override;
    bool isIFrameOnlyCodec() const override;
    int64_t numberOfAudioTracks() const override;
    int64_t numberOfAudioChannels() const override;
    double framerate() const override;
    platform::MediaTime frameRateAsCMTime() const override;
    int32_t fieldOrder() const override;

    // Learns the largest packet size and the packet count.
    void initReading() override;
    // To the packet nearest the time (a time halfway between two packets
    // goes to the earlier one). The two flags are not used.
    void seekToTime(double seconds, bool precisely, bool backwards) override;
    // The next packets from nextReadStartingPacket: none at the out point or
    // the end of the file (finishedReading then set), and none after a read
    // error (reading may be tried again). *trackIndex, when given, gets 0.
    std::shared_ptr<platform::SampleBuffer> nextSampleBufferForTrackIndex(int32_t *trackIndex) override;

    int64_t nextReadStartingPacket() const { return m_nextReadStartingPacket; }
    uint64_t packetCount() const { return m_packetCount; }
    uint32_t maxPacketSize() const { return m_maxPacketSize; }

    // The cover picture as JPEG data: a JPEG picture as the file stores it,
    // a picture in another format converted; null when the file has none.
    // Of several ID3 pictures, the last front cover counts.
    QByteArray artwork();

    // The data of an image converted to JPEG (transparent areas black);
    // null when it can't be read. Images beyond kMaximumArtworkSide a side
    // are refused.
    static QByteArray jpegDataFromImageData(const QByteArray &imageData);

protected:
    explicit KVRAudioAssetReader(const QUrl &fileURL);

private:
    struct PacketDeleter
    {
        void operator()(AVPacket *packet) const;
    };
    using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

    enum class ReadResult { Packet, EndOfFile, Error };

    void load();
    // Frames per packet; 1 for linear PCM.
    int64_t framesPerPacket() const;
    bool isPCM() const { return framesPerPacket() == 1; }
    // The next packet of the audio stream and its first frame (nothing when
    // the packet has no time).
    ReadResult readAudioPacket(PacketPtr &packet, std::optional<int64_t> *firstFrame);
    // The number of the packet that starts at the frame.
    int64_t packetNumberAtFrame(int64_t frame) const;
    // The sample frame, counted from the stream's start, of a time in the
    // stream's time base.
    int64_t frameOfPts(int64_t pts) const;
    // Moves the demultiplexer to the frame or before; false when it can't.
    bool seekDemuxerToFrame(int64_t frame);
    std::shared_ptr<platform::SampleBuffer> readPCM(int32_t *trackIndex);
    std::shared_ptr<platform::SampleBuffer> readCompressedPacket(int32_t *trackIndex);

    platform::AudioStreamBasicDescription m_asbd;
    AVFormatContext *m_formatContext = nullptr; // the open file; owned
    AVStream *m_stream = nullptr;               // its audio stream
    int64_t m_startPts = 0;                     // frame 0 (the first real sample), on the stream's time base
    int64_t m_firstPacketPts = 0;               // the file's first packet's time, on the same
    int64_t m_firstPacketNumber = 0;            // its number (negative when it is priming)
    PacketPtr m_firstPacket;                    // read while loading, to be delivered first
    int64_t m_syncFrame = 0;                    // syncPTS's frame
    platform::MediaTime m_duration{0, 48000};
    platform::MediaTime m_frameDuration{1, 25};
    platform::MediaTime m_inFramePoint{0, 48000};
    platform::MediaTime m_outFramePoint{0, 48000};
    QSize m_desiredDimensions{0, 0};
    int64_t m_nextReadStartingPacket = 0;
    uint64_t m_packetCount = 0;
    uint32_t m_maxPacketSize = kDefaultMaxPacketSize;

    // Where the demultiplexer is. PCM: bytes read ahead and the frame of the
    // first of them; after a seek, what lies before m_skipBeforeFrame is
    // dropped. Compressed: the number of the packet it gives next
    // (kUnknownPosition after a seek); whether the packets before the next
    // one wanted are due first as the decoder's run-up, and the first of
    // them (packets before it are passed over).
    static constexpr int64_t kUnknownPosition = INT64_MIN;
    QByteArray m_pendingPCM;
    int64_t m_demuxPosition = 0;
    int64_t m_skipBeforeFrame = 0;
    bool m_runUpDue = true;
    int64_t m_runUpFrom = 0;
};
