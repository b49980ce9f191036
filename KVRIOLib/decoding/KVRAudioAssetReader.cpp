/*
 * Reads a sound file through FFmpeg and hands out its audio as timed sample buffers, and can also
 * extract its cover picture. load() opens the container and works out the stream's layout, its
 * duration and which timestamp counts as frame 0; reading depends on those values. Positions are
 * counted in packets, and a PCM packet is one frame. A seek only records the wanted packet: the
 * next read compares it with the demultiplexer's position and moves the demultiplexer if the two
 * differ. PCM is gathered into blocks, while compressed audio goes out one packet at a time.
 */
#include "KVRIOLib/decoding/KVRAudioAssetReader.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "platform/Dispatch.h"
#include "platform/RegularFile.h"
#include "platform/FormatDescription.h"
#include "platform/SampleBuffer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
}

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QMimeDatabase>

#include <algorithm>
#include <cmath>

using platform::AudioStreamBasicDescription;
using platform::FourCC;

namespace {

// Demultiplexers a sound file may be read with; a file whose bytes look like
// anything else (a playlist naming other files, a movie) is refused.
constexpr const char *kSoundFileDemuxers = "wav,w64,aiff,mp3,aac,mov,caf,au";

// The stream's layout as the audio code describes it; false for a codec it
// has no description for (or whose packets have no fixed frame count).
bool streamDescriptionOf(const AVCodecParameters *parameters, AudioStreamBasicDescription *description)
{
    const uint32_t channels = uint32_t(std::max(parameters->ch_layout.nb_channels, 0));
    // FFmpeg gives 0 bits for codecs without a fixed sample size, so this value is used only by
    // the pcm helper.
    const uint32_t bits = uint32_t(std::max(av_get_bits_per_sample(parameters->codec_id), 0));
    AudioStreamBasicDescription asbd;
    asbd.sampleRate = parameters->sample_rate;
    asbd.channelsPerFrame = channels;

    // One frame is one packet here, which lets the reading code treat PCM packet numbers as frame
    // numbers. Stereo 24-bit gives 2 * (24 / 8) = 6 bytes per frame and per packet.
    auto pcm = [&](uint32_t flags) {
        asbd.formatID = platform::kAudioFormatLinearPCM;
        asbd.formatFlags = flags | platform::kAudioFormatFlagIsPacked;
        asbd.bitsPerChannel = bits;
        asbd.bytesPerFrame = channels * (bits / 8);
        asbd.bytesPerPacket = asbd.bytesPerFrame;
        asbd.framesPerPacket = 1;
    };
    // The stream's own frame size wins over the codec's usual one: AAC that reports 960 frames per
    // packet is described with 960, not 1024.
    auto compressed = [&](FourCC format, uint32_t defaultFramesPerPacket) {
        asbd.formatID = format;
        asbd.framesPerPacket = parameters->frame_size > 0 ? uint32_t(parameters->frame_size) : defaultFramesPerPacket;
    };

    constexpr uint32_t kSigned = platform::kAudioFormatFlagIsSignedInteger;
    constexpr uint32_t kBig = platform::kAudioFormatFlagIsBigEndian;
    constexpr uint32_t kFloat = platform::kAudioFormatFlagIsFloat;
    switch (parameters->codec_id) {
    // Unsigned samples are expressed by leaving the signed flag out.
    case AV_CODEC_ID_PCM_U8: pcm(0); break;
    case AV_CODEC_ID_PCM_S8: pcm(kSigned); break;
    case AV_CODEC_ID_PCM_S16LE:
    case AV_CODEC_ID_PCM_S24LE:
    case AV_CODEC_ID_PCM_S32LE: pcm(kSigned); break;
    case AV_CODEC_ID_PCM_S16BE:
    case AV_CODEC_ID_PCM_S24BE:
    case AV_CODEC_ID_PCM_S32BE: pcm(kSigned | kBig); break;
    case AV_CODEC_ID_PCM_F32LE:
    case AV_CODEC_ID_PCM_F64LE: pcm(kFloat); break;
    case AV_CODEC_ID_PCM_F32BE:
    case AV_CODEC_ID_PCM_F64BE: pcm(kFloat | kBig); break;
    case AV_CODEC_ID_PCM_MULAW:
    case AV_CODEC_ID_PCM_ALAW:
        asbd.formatID = parameters->codec_id == AV_CODEC_ID_PCM_MULAW ? platform::kAudioFormatULaw
                                                                      : platform::kAudioFormatALaw;
        asbd.bitsPerChannel = 8;
        asbd.bytesPerFrame = channels;
        asbd.bytesPerPacket = channels;
        asbd.framesPerPacket = 1;
        break;
    case AV_CODEC_ID_MP1: compressed(platform::kAudioFormatMPEGLayer1, 384); break;
    case AV_CODEC_ID_MP2: compressed(platform::kAudioFormatMPEGLayer2, 1152); break;
    case AV_CODEC_ID_MP3: compressed(platform::kAudioFormatMPEGLayer3, 1152); break;
    case AV_CODEC_ID_AAC: compressed(platform::kAudioFormatMPEG4AAC, 1024); break;
    case AV_CODEC_ID_ALAC: compressed(platform::kAudioFormatALAC, 4096); break;
    default:
        return false;
    }
    // readPCM divides by the bytes per frame, so a PCM stream without channels must be refused
    // here. The caller's description is written only on success.
    if (asbd.framesPerPacket == 0 || (asbd.framesPerPacket == 1 && asbd.bytesPerFrame == 0))
        return false;
    *description = asbd;
    return true;
}

bool startsAsJPEG(const QByteArray &data)
{
    // The casts matter where char is signed: there the byte 0xFF would read as -1 and never equal
    // 0xFF.
    return data.size() >= 2 && uint8_t(data[0]) == 0xFF && uint8_t(data[1]) == 0xD8;
}

QByteArray dataOfPacket(const AVPacket &packet)
{
    if (!packet.data || packet.size <= 0)
        return {};
    // This constructor copies the bytes, so the result may outlive the packet.
    return QByteArray(reinterpret_cast<const char *>(packet.data), packet.size);
}

} // namespace

void KVRAudioAssetReader::PacketDeleter::operator()(AVPacket *packet) const
{
    // Frees both the packet and its reference to the data. Only the local pointer is set to null,
    // which is enough for a deleter.
    av_packet_free(&packet);
}

std::shared_ptr<KVRAudioAssetReader> KVRAudioAssetReader::create(const QUrl &fileURL)
{
    // Shared ownership is required, because loadInfoWithMetadata takes a shared_ptr to the reader
    // from the object itself.
    return std::shared_ptr<KVRAudioAssetReader>(new KVRAudioAssetReader(fileURL));
}

KVRAudioAssetReader::KVRAudioAssetReader(const QUrl &fileURL)
    : KVRAssetReader(fileURL)
{
    // FFmpeg's log level is global to the process, so setting it once silences the library for all
    // its users here, not just for this reader.
    static platform::DispatchOnceFlag once;
    platform::Dispatch::once(once, []() { av_log_set_level(AV_LOG_QUIET); });
}

KVRAudioAssetReader::~KVRAudioAssetReader()
{
    close();
}

bool KVRAudioAssetReader::canOpenAssetWithFileURL(const QUrl &fileURL)
{
    // A URL without a scheme, such as "/music/a.wav", does not count as a local file, so its path
    // is taken as it stands.
    const QString path = fileURL.isLocalFile() ? fileURL.toLocalFile() : fileURL.path();
    if (path.isEmpty())
        return false;
    // Protected MPEG-4 audio holds encrypted packets no decoder here can play.
    if (QFileInfo(path).suffix().compare(QLatin1String("m4p"), Qt::CaseInsensitive) == 0)
        return false;
    // Only the name is matched, without touching the file's contents; whether the bytes really are
    // sound is settled in open().
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    return type.name() != QLatin1String("audio/x-m4p") && mimeTypeIsOfMediaType(type, QLatin1String("audio/"));
}

// ---- opening and loading -------------------------------------------------------------------

bool KVRAudioAssetReader::open()
{
    if (m_isOpen)
        return true;

    // Only the file itself is read: no other protocol, and only the sound-file
    // demultiplexers (the name given through "file:" so no part of it reads
    // as a protocol).
    // A pipe or device would hold the file protocol up: only a plain file.
    if (!platform::RegularFile::isRegularFile(filePath())) {
        m_validationError = KVRAssetValidationErrorUnsupportedFile;
        return false;
    }
    // avformat_open_input takes the entries it uses and leaves the rest in the dictionary, so it
    // is freed whether or not opening worked. A failed open also frees the format context itself,
    // which is why the error path below closes nothing.
    AVDictionary *options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", kSoundFileDemuxers, 0);
    const QByteArray url = "file:" + QFile::encodeName(filePath());
    AVFormatContext *formatContext = nullptr;
    const int openResult = avformat_open_input(&formatContext, url.constData(), nullptr, &options);
    av_dict_free(&options);
    if (openResult < 0) {
        m_validationError = KVRAssetValidationErrorUnsupportedFile;
        return false;
    }

    // Outside KVRMutex, like the movie reader's probing: a stalled read here
    // holds up no other clip.
    const int streamInfoResult = avformat_find_stream_info(formatContext, nullptr);
    // A failed probe is turned into -1 so that both failures share one exit. From here on the
    // context belongs to this function and must be closed before giving up.
    const int streamIndex =
        streamInfoResult < 0 ? -1 : av_find_best_stream(formatContext, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (streamIndex < 0) {
        avformat_close_input(&formatContext);
        m_validationError = KVRAssetValidationErrorUnsupportedFile;
        return false;
    }
    // The other streams (cover pictures) are not read with the sound.
    for (unsigned i = 0; i < formatContext->nb_streams; ++i) {
        // Discarding affects only packets read later; artwork() still finds the pictures, which
        // FFmpeg keeps in the streams themselves.
        if (int(i) != streamIndex)
            formatContext->streams[i]->discard = AVDISCARD_ALL;
    }

    // The members are set only after everything has succeeded, so a failed open leaves the reader
    // closed and can be tried again.
    m_formatContext = formatContext;
    m_stream = formatContext->streams[streamIndex];
    m_isOpen = true;
    m_assetType = KVRAssetTypeSound;
    return true;
}

void KVRAudioAssetReader::close()
{
    if (!m_isOpen)
        return;
    // m_stream points into the format context and is not owned separately, so it is cleared along
    // with the context. Closing twice does nothing the second time.
    m_firstPacket.reset();
    avformat_close_input(&m_formatContext);
    m_stream = nullptr;
    m_isOpen = false;
}

void KVRAudioAssetReader::loadInfoWithMetadata(bool, CompletionHandler completionHandler)
{
    // Once open() has set the type, the handler runs at once on the calling thread; otherwise it
    // runs on the queue after load(), whether loading worked or not.
    if (m_assetType == KVRAssetTypeSound) {
        if (completionHandler)
            completionHandler();
        return;
    }
    // The captured pointer keeps the reader alive until the queued work is done.
    auto self = std::static_pointer_cast<KVRAudioAssetReader>(shared_from_this());
    const platform::DispatchQueuePtr queue =
        platform::Dispatch::createSerialQueue(QStringLiteral("com.kelvramedia.loadInfoQueue"));
    queue->async([self, completionHandler = std::move(completionHandler)]() {
        self->load();
        if (completionHandler)
            completionHandler();
    });
}

// Each failure leaves its reason in m_validationError and returns early; m_isValid is set only on
// the last line, when all the values reading needs are in place.
void KVRAudioAssetReader::load()
{
    if (!open())
        return;

    // Frames and times are counted on the sample rate, so a stream without one is refused just
    // like an unknown codec.
    AudioStreamBasicDescription asbd;
    if (!streamDescriptionOf(m_stream->codecpar, &asbd) || asbd.sampleRate < 1) {
        m_validationError = KVRAssetValidationErrorNoUsableFormat;
        return;
    }
    m_asbd = asbd;

    // The decoder's set-up bytes, where the container has any; an empty cookie is passed on
    // otherwise.
    QByteArray magicCookie;
    if (m_stream->codecpar->extradata && m_stream->codecpar->extradata_size > 0)
        magicCookie = QByteArray(reinterpret_cast<const char *>(m_stream->codecpar->extradata),
                                 m_stream->codecpar->extradata_size);
    auto description = platform::FormatDescription::createAudio(m_asbd, magicCookie);
    if (!description) {
        m_validationError = KVRAssetValidationErrorNoUsableFormat;
        return;
    }
    // Replacing the array rather than appending leaves one description, the one the read methods
    // take at index 0.
    m_audioFormatDescriptionArray.assign(1, std::move(description));

    // The estimated duration: the stream's own, else the file's.
    double seconds = -1;
    // The two durations use different units. A stream duration of 441000 in a time base of 1/44100
    // is 10 seconds, as is a file duration of 10000000 in AV_TIME_BASE units.
    if (m_stream->duration != AV_NOPTS_VALUE && m_stream->duration > 0)
        seconds = double(m_stream->duration) * av_q2d(m_stream->time_base);
    else if (m_formatContext->duration != AV_NOPTS_VALUE && m_formatContext->duration > 0)
        seconds = double(m_formatContext->duration) / AV_TIME_BASE;
    // Written as a negated comparison so that NaN fails too, along with the initial -1 that means
    // no duration was found.
    if (!(seconds > 0) || !std::isfinite(seconds)) {
        m_validationError = KVRAssetValidationErrorNoUsableFormat;
        return;
    }
    const int32_t timescale = sampleRateTimescale();
    m_duration = platform::MediaTime::fromSeconds(seconds, timescale);

    // Frame 0 is the first real sample: the stream's start, which the
    // demultiplexer puts after the priming its container declares (the
    // first packet then starts before it). Without a start, the first
    // packet's time less the samples it says to skip.
    m_startPts = 0;
    m_firstPacketPts = 0;
    m_firstPacketNumber = 0;
    PacketPtr first;
    std::optional<int64_t> unused;
    if (readAudioPacket(first, &unused) == ReadResult::Packet) {
        if (first->pts != AV_NOPTS_VALUE) {
            m_firstPacketPts = first->pts;
            m_startPts = first->pts;
            size_t size = 0;
            // The skip count is in samples, while m_startPts is in the stream's time base, so it
            // is rescaled before being added.
            if (const uint8_t *skip = av_packet_get_side_data(first.get(), AV_PKT_DATA_SKIP_SAMPLES, &size);
                skip && size >= 4)
                m_startPts += av_rescale_q(AV_RL32(skip), AVRational{1, sampleRateTimescale()}, m_stream->time_base);
        }
        // The packet has already left the demultiplexer; keeping it lets the first real read
        // return it without seeking back.
        m_firstPacket = std::move(first);
    }
    if (m_stream->start_time != AV_NOPTS_VALUE)
        m_startPts = m_stream->start_time;
    // This has to wait until m_startPts is final. If the start lies 1105 frames after the first
    // packet and a packet holds 1152, the first packet is at frame -1105 and gets number -1.
    if (m_firstPacket && m_firstPacket->pts != AV_NOPTS_VALUE)
        m_firstPacketNumber = packetNumberAtFrame(frameOfPts(m_firstPacket->pts));
    // Kept at 0 or below, so a first packet with a late timestamp cannot push the start of the
    // run-up past packet 0.
    m_firstPacketNumber = std::min<int64_t>(m_firstPacketNumber, 0);
    // Matches the packet being held, so reading from the start needs no seek as long as the run-up
    // begins there. PCM has no run-up and counts from frame 0.
    m_demuxPosition = isPCM() ? 0 : m_firstPacketNumber;
    m_nextReadStartingPacket = 0;
    m_syncFrame = 0;
    m_runUpDue = true;
    // Zero stands for no point set: calculateInOutPoints and nextSampleBufferForTrackIndex both
    // test for it.
    m_inFramePoint = platform::MediaTime(0, timescale);
    m_outFramePoint = platform::MediaTime(0, timescale);
    m_isValid = true;
}

// The result is at least 1, so it can serve as a timescale and as a denominator. A rate that is
// NaN, below 1 or too large for int32_t gives 48000 instead.
int32_t KVRAudioAssetReader::sampleRateTimescale() const
{
    // Times are on the rate truncated to an integer: 44100.5 Hz counts on 44100.
    if (!(m_asbd.sampleRate >= 1) || m_asbd.sampleRate > double(INT32_MAX))
        return 48000;
    return int32_t(m_asbd.sampleRate);
}

// Never 0, so callers may divide by it.
int64_t KVRAudioAssetReader::framesPerPacket() const
{
    return m_asbd.framesPerPacket > 0 ? int64_t(m_asbd.framesPerPacket) : 1;
}

// ---- settings and information -----------------------------------------------------------

bool KVRAudioAssetReader::setFrameDuration(const platform::MediaTime &frameDuration)
{
    m_frameDuration = frameDuration;
    return true;
}

bool KVRAudioAssetReader::setDesiredDimensions(int32_t width, int32_t height)
{
    m_desiredDimensions = QSize(width, height);
    return true;
}

bool KVRAudioAssetReader::setInPoint(double seconds)
{
    // Zero, negative and NaN times are refused, and the point set earlier stays in force.
    if (!(seconds > 0))
        return false;
    m_inFramePoint = platform::MediaTime::fromSeconds(seconds, sampleRateTimescale());
    return true;
}

bool KVRAudioAssetReader::setOutPoint(double seconds)
{
    if (!(seconds > 0))
        return false;
    m_outFramePoint = platform::MediaTime::fromSeconds(seconds, sampleRateTimescale());
    return true;
}

// Only the in point needs a seek. The out point is compared with the position before each read.
void KVRAudioAssetReader::calculateInOutPoints()
{
    if (m_inFramePoint.value() > 0)
        seekToTime(m_inFramePoint.seconds(), true, false);
}

platform::MediaTime KVRAudioAssetReader::duration() const
{
    return m_duration;
}

bool KVRAudioAssetReader::isIFrameOnlyCodec() const
{
    return true;
}

int64_t KVRAudioAssetReader::numberOfAudioTracks() const
{
    // open() picks one audio stream and discards the others, so the read methods report track
    // index 0.
    return 1;
}

int64_t KVRAudioAssetReader::numberOfAudioChannels() const
{
    return m_asbd.channelsPerFrame;
}

double KVRAudioAssetReader::framerate() const
{
    // Avoids dividing by zero while no frame duration is set. A duration of 1001/30000 gives about
    // 29.97.
    if (m_frameDuration.value() == 0)
        return 0;
    return double(m_frameDuration.timescale()) / double(m_frameDuration.value());
}

platform::MediaTime KVRAudioAssetReader::frameRateAsCMTime() const
{
    // A rate is the duration turned upside down: 1001/30000 becomes 30000/1001.
    return platform::MediaTime(m_frameDuration.timescale(), int32_t(m_frameDuration.value()));
}

int32_t KVRAudioAssetReader::fieldOrder() const
{
    return KVRFieldOrderProgressive;
}

// ---- reading ----------------------------------------------------------------------------

void KVRAudioAssetReader::initReading()
{
    if (!m_isOpen || !m_stream)
        return;
    m_maxPacketSize = m_asbd.bytesPerPacket > 0 ? m_asbd.bytesPerPacket : kDefaultMaxPacketSize;
    // Packets of audio data: a container's own count, else the duration in frames over a packet's.
    const int64_t frames = m_duration.isNumeric() ? m_duration.value() : 0;
    // The container's count is not used for PCM, whose packets here are single frames. The
    // division rounds up so that a partly filled last packet counts: 441000 frames at 1024 per
    // packet make 431. With neither source, the count stays as it was.
    if (!isPCM() && m_stream->nb_frames > 0)
        m_packetCount = uint64_t(m_stream->nb_frames);
    else if (frames > 0)
        m_packetCount = uint64_t((frames + framesPerPacket() - 1) / framesPerPacket());
}

// Both flags are ignored, and the demultiplexer is not moved here. Negative or non-numeric times
// go to the start.
void KVRAudioAssetReader::seekToTime(double seconds, bool, bool)
{
    const platform::MediaTime time = platform::MediaTime::fromSeconds(seconds, sampleRateTimescale());
    int64_t frames = time.isNumeric() ? std::max<int64_t>(time.value(), 0) : 0;
    const int64_t perPacket = framesPerPacket();
    if (perPacket > 1) {
        // The packet nearest the time; halfway goes to the earlier packet.
        const int64_t remainder = frames % perPacket;
        // At 44100 Hz and 1024 frames per packet, 1 second is frame 44100, which is packet 43 with
        // 68 frames left over, so packet 43 is chosen. From a remainder of 513 on it would be
        // packet 44.
        m_nextReadStartingPacket = frames / perPacket + (remainder > perPacket / 2 ? 1 : 0);
    } else {
        m_nextReadStartingPacket = frames;
    }
    // This is what syncPTS() answers: the start of the chosen packet, which may differ from the
    // requested time. In the example above it is frame 44032. Reading on does not change it.
    m_syncFrame = m_nextReadStartingPacket * perPacket;
    // The consumer's decoder starts again from here.
    m_runUpDue = true;
}

platform::MediaTime KVRAudioAssetReader::syncPTS() const
{
    return platform::MediaTime(m_syncFrame, sampleRateTimescale());
}

// The packet held since load() goes out before anything new is read. firstFrame comes back empty
// for a packet without a timestamp, and the callers then work out its place from the one before.
KVRAudioAssetReader::ReadResult KVRAudioAssetReader::readAudioPacket(PacketPtr &packet,
                                                                     std::optional<int64_t> *firstFrame)
{
    if (m_firstPacket) {
        packet = std::move(m_firstPacket);
    } else {
        packet.reset(av_packet_alloc());
        if (!packet)
            return ReadResult::Error;
        for (;;) {
            const int result = av_read_frame(m_formatContext, packet.get());
            if (result == AVERROR_EOF)
                return ReadResult::EndOfFile;
            // A file cut off in its tail may fail with some other error than end of file; if the
            // input is exhausted, it is treated as the normal end.
            if (result < 0)
                return avio_feof(m_formatContext->pb) ? ReadResult::EndOfFile : ReadResult::Error;
            if (packet->stream_index == m_stream->index && packet->size > 0)
                break;
            // The same packet is reused for the next read, so its data must be released first or
            // it would leak.
            av_packet_unref(packet.get());
        }
    }
    firstFrame->reset();
    if (packet->pts != AV_NOPTS_VALUE)
        *firstFrame = frameOfPts(packet->pts);
    return ReadResult::Packet;
}

// Frames before m_startPts come out negative; these are the priming. With a time base of 1/1000, a
// start of 25 and a rate of 44100, pts 125 is 100 ms in, or frame 4410. Callers check for
// AV_NOPTS_VALUE first.
int64_t KVRAudioAssetReader::frameOfPts(int64_t pts) const
{
    return av_rescale_q_rnd(pts - m_startPts, m_stream->time_base, AVRational{1, sampleRateTimescale()},
                            AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

int64_t KVRAudioAssetReader::packetNumberAtFrame(int64_t frame) const
{
    // The nearest packet start, halfway going to the earlier one as seeks
    // do; priming frames (negative) count the same way.
    const int64_t perPacket = framesPerPacket();
    // With 1024 frames per packet the shift is 511: frame 512 becomes 1023 and gives packet 0,
    // frame 513 becomes 1024 and gives packet 1. For PCM the shift is 0 and the frame is its own
    // number.
    const int64_t shifted = frame + (perPacket - 1) / 2;
    // C++ division rounds towards zero, so negative values are rounded down by hand. Frame -512
    // shifts to -1 and gives packet -1; plain division would give 0.
    return shifted >= 0 ? shifted / perPacket : -((-shifted + perPacket - 1) / perPacket);
}

bool KVRAudioAssetReader::seekDemuxerToFrame(int64_t frame)
{
    // The reverse of frameOfPts: frames are turned back into the stream's time base and counted
    // from its own start.
    const int64_t target =
        m_startPts + av_rescale_q(frame, AVRational{1, sampleRateTimescale()}, m_stream->time_base);
    // At or before the frame; what comes before it is dropped as it is read.
    int result = avformat_seek_file(m_formatContext, m_stream->index, INT64_MIN, target, target, 0);
    // If that fails, go back to the first packet and let the read methods drop everything up to
    // the wanted place.
    if (result < 0)
        result = avformat_seek_file(m_formatContext, m_stream->index, INT64_MIN, m_firstPacketPts, m_firstPacketPts, 0);
    if (result < 0)
        return false;
    // The held packet belongs to the old position and would otherwise come out first after the
    // seek. When seeking fails it is kept, as nothing has moved.
    m_firstPacket.reset();
    // Used by readPCM, which can cut inside a packet; readCompressedPacket drops whole packets by
    // number instead.
    m_skipBeforeFrame = frame;
    return true;
}

std::shared_ptr<platform::SampleBuffer> KVRAudioAssetReader::nextSampleBufferForTrackIndex(int32_t *trackIndex)
{
    if (!m_isOpen || !m_stream || m_audioFormatDescriptionArray.empty())
        return nullptr;
    // The out point is in frames and the position in packets, so it is divided, rounding down. An
    // out point of 44100 frames at 1024 per packet gives 43, making packet 42 the last one read.
    if (m_outFramePoint.value() != 0 && m_nextReadStartingPacket >= m_outFramePoint.value() / framesPerPacket()) {
        m_finishedReading = true;
        return nullptr;
    }
    return isPCM() ? readPCM(trackIndex) : readCompressedPacket(trackIndex);
}

std::shared_ptr<platform::SampleBuffer> KVRAudioAssetReader::readPCM(int32_t *trackIndex)
{
    const int64_t bytesPerFrame = m_asbd.bytesPerFrame;
    const int64_t wanted = m_nextReadStartingPacket;

    // Position: within the bytes read ahead, drop up to the frame; elsewhere seek.
    const int64_t pendingFrames = m_pendingPCM.size() / bytesPerFrame;
    // m_demuxPosition is the frame number of the first byte in m_pendingPCM. With position 1000
    // and 4096 frames pending, a wanted frame 3000 just drops 2000 frames, while 6000 or anything
    // before 1000 needs a seek.
    if (wanted != m_demuxPosition) {
        if (wanted > m_demuxPosition && wanted < m_demuxPosition + pendingFrames) {
            m_pendingPCM.remove(0, qsizetype((wanted - m_demuxPosition) * bytesPerFrame));
        } else {
            m_pendingPCM.clear();
            if (!seekDemuxerToFrame(wanted))
                return nullptr;
        }
        m_demuxPosition = wanted;
    }

    const qsizetype bytesWanted = qsizetype(kPCMFramesPerRead * bytesPerFrame);
    bool endOfFile = false;
    // Demultiplexer packets can be of any size, so they are collected until a full block is there
    // or the file ends.
    while (m_pendingPCM.size() < bytesWanted) {
        PacketPtr packet;
        std::optional<int64_t> firstFrame;
        const ReadResult result = readAudioPacket(packet, &firstFrame);
        if (result == ReadResult::EndOfFile) {
            endOfFile = true;
            break;
        }
        if (result == ReadResult::Error)
            return nullptr; // what was read ahead stays for the next try
        // A packet without a time follows the bytes already there.
        const int64_t packetStart = firstFrame ? *firstFrame : m_demuxPosition + m_pendingPCM.size() / bytesPerFrame;
        // Rounds down, so an incomplete frame at the end of a packet is not appended and the
        // buffer stays aligned to frames.
        const int64_t packetFrames = packet->size / bytesPerFrame;
        if (packetStart + packetFrames <= m_skipBeforeFrame)
            continue; // wholly before the sought frame
        // After a seek to frame 5000, a packet covering frames 4096 to 8191 loses its first 904
        // frames and adds the other 3192.
        const int64_t skipFrames = std::max<int64_t>(m_skipBeforeFrame - packetStart, 0);
        m_pendingPCM.append(reinterpret_cast<const char *>(packet->data) + skipFrames * bytesPerFrame,
                            qsizetype((packetFrames - skipFrames) * bytesPerFrame));
        // The sought frame has been reached, so later packets are appended whole.
        m_skipBeforeFrame = 0;
    }

    const qsizetype taken = std::min(bytesWanted, m_pendingPCM.size() - m_pendingPCM.size() % qsizetype(bytesPerFrame));
    // A short last block is still delivered; the end is reported only when a later call finds
    // nothing left.
    if (taken == 0) {
        if (endOfFile)
            m_finishedReading = true;
        return nullptr;
    }
    const QByteArray bytes = m_pendingPCM.left(taken);
    m_pendingPCM.remove(0, taken);
    const int64_t framesRead = taken / bytesPerFrame;
    // Taken before the position advances, because it is the block's timestamp. Both positions then
    // move by the same amount, so the next read carries on without a seek.
    const int64_t firstFrame = m_demuxPosition;
    m_demuxPosition += framesRead;
    m_nextReadStartingPacket += framesRead;

    QString error;
    auto sample = platform::SampleBuffer::createAudio(platform::BlockBuffer::fromByteArray(bytes),
                                                      m_audioFormatDescriptionArray[0], framesRead,
                                                      platform::MediaTime(firstFrame, sampleRateTimescale()), {}, &error);
    if (!sample) {
        KVRLogController::logMessage(QStringLiteral("Could not make an audio sample: %1").arg(error), 2, false);
        return nullptr;
    }
    if (trackIndex)
        *trackIndex = 0;
    return sample;
}

// Gives one packet per call, run-up packets included. For a wanted AAC packet 43 the first call
// returns 42 and leaves m_nextReadStartingPacket at 43; the second returns 43 and moves it to 44.
std::shared_ptr<platform::SampleBuffer> KVRAudioAssetReader::readCompressedPacket(int32_t *trackIndex)
{
    const int64_t perPacket = framesPerPacket();
    const int64_t wanted = m_nextReadStartingPacket;
    // After loading or a seek the packets before go first: a decoder
    // starting cold on the wanted packet would give it faded in. AAC decodes
    // each packet with the one before; an MP3 frame overlaps the one before
    // too, and its data may begin up to 511 bytes back, which at 32 kbit/s
    // is six frames. At the start these packets are the encoder's priming.
    const int64_t runUp = FourCC(m_asbd.formatID) == platform::kAudioFormatMPEGLayer3 ? 7 : 1;
    if (m_runUpDue) {
        // Never earlier than the file's first packet. A wanted packet 43 starts at 42 for AAC and
        // at 36 for MP3; a wanted packet 0 in a file whose first packet is -1 starts at -1.
        const int64_t from = std::max(wanted - runUp, m_firstPacketNumber);
        if (m_demuxPosition != from) {
            if (!seekDemuxerToFrame(from * perPacket))
                return nullptr;
            // The demultiplexer may have landed earlier than asked, so the position is unknown
            // until a packet has been read.
            m_demuxPosition = kUnknownPosition;
        }
        // Cleared only after the seek has worked, so the next call tries a failed one again.
        m_runUpDue = false;
        m_runUpFrom = from;
    }

    PacketPtr packet;
    int64_t number = 0;
    int64_t frame = 0;
    for (;;) {
        std::optional<int64_t> firstFrame;
        const ReadResult result = readAudioPacket(packet, &firstFrame);
        if (result == ReadResult::EndOfFile) {
            m_finishedReading = true;
            return nullptr;
        }
        if (result == ReadResult::Error)
            return nullptr;
        // A packet without a time follows the one before.
        number = firstFrame ? packetNumberAtFrame(*firstFrame)
                            : (m_demuxPosition != kUnknownPosition ? m_demuxPosition : m_runUpFrom);
        // The buffer is stamped with the packet's own frame, not with its number times the packet
        // length: a first packet at frame -1105 keeps that time although its number is -1.
        frame = firstFrame ? *firstFrame : number * perPacket;
        m_demuxPosition = number + 1;
        // The demultiplexer seeks to a packet at or before the one asked for.
        if (number >= m_runUpFrom)
            break;
    }
    // The run-up's packets leave the wanted packet next.
    if (number >= wanted)
        m_nextReadStartingPacket = number + 1;

    const platform::BlockBuffer block = platform::BlockBuffer::referencingPacket(*packet);
    if (block.isNull())
        return nullptr;
    // Compressed packets vary in size, so the buffer needs a description of its single packet. The
    // count passed below is therefore 1, where readPCM passes frames.
    platform::SampleBuffer::PacketDescription one;
    one.startOffset = 0;
    one.variableFramesInPacket = 0;
    one.dataByteSize = uint32_t(block.size());
    QString error;
    auto sample = platform::SampleBuffer::createAudio(block, m_audioFormatDescriptionArray[0], 1,
                                                      platform::MediaTime(frame, sampleRateTimescale()), {one}, &error);
    if (!sample) {
        KVRLogController::logMessage(QStringLiteral("Could not make an audio sample: %1").arg(error), 2, false);
        return nullptr;
    }
    if (trackIndex)
        *trackIndex = 0;
    return sample;
}

// ---- cover picture ------------------------------------------------------------------------

QByteArray KVRAudioAssetReader::artwork()
{
    if (!m_isOpen || !m_formatContext)
        return {};

    struct Picture
    {
        QByteArray data;
        bool isJPEG = false;
        QString pictureType; // the ID3 picture type's text, when the picture came from an ID3 tag
    };
    std::vector<Picture> pictures;
    // One picture with a comment is enough to have the whole set handled by the ID3 rules below.
    bool fromID3 = false;
    for (unsigned i = 0; i < m_formatContext->nb_streams; ++i) {
        const AVStream *stream = m_formatContext->streams[i];
        if (!(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            continue;
        Picture picture;
        picture.data = dataOfPacket(stream->attached_pic);
        if (picture.data.isEmpty())
            continue;
        picture.isJPEG = stream->codecpar->codec_id == AV_CODEC_ID_MJPEG;
        // ID3 pictures carry their picture type as the stream's comment.
        if (const AVDictionaryEntry *comment = av_dict_get(stream->metadata, "comment", nullptr, 0)) {
            picture.pictureType = QString::fromUtf8(comment->value);
            fromID3 = true;
        }
        pictures.push_back(std::move(picture));
    }
    if (pictures.empty())
        return {};

    if (!fromID3) {
        // The file's album artwork: JPEG as it is, anything else converted.
        const QByteArray &data = pictures.front().data;
        // Decided by the bytes themselves rather than by the stream's codec, unlike the ID3
        // pictures below.
        if (data.size() > 2 && !startsAsJPEG(data))
            return jpegDataFromImageData(data);
        return data;
    }

    auto resultOf = [](const Picture &picture) {
        return picture.isJPEG ? picture.data : jpegDataFromImageData(picture.data);
    };
    // A lone picture is used whatever its type says.
    if (pictures.size() == 1)
        return resultOf(pictures.front());
    // Several pictures: the last front cover.
    const Picture *cover = nullptr;
    // There is no early exit, so a later front cover replaces an earlier one. Several pictures
    // without any front cover give an empty result.
    for (const Picture &picture : pictures) {
        if (picture.pictureType.compare(QLatin1String("Cover (front)"), Qt::CaseInsensitive) == 0)
            cover = &picture;
    }
    return cover ? resultOf(*cover) : QByteArray();
}

QByteArray KVRAudioAssetReader::jpegDataFromImageData(const QByteArray &imageData)
{
    QBuffer source;
    source.setData(imageData);
    if (!source.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&source);
    // The format is recognised from the bytes, since no file name or format is given to the
    // reader.
    reader.setDecideFormatFromContent(true);
    // The size is asked for before decoding, so a picture whose stated side exceeds the limit is
    // refused without its pixels being unpacked.
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > kMaximumArtworkSide || size.height() > kMaximumArtworkSide))
        return {};
    QImage image = reader.read();
    if (image.isNull())
        return {};
    // Transparent areas come out black, as over a black background: the
    // premultiplied colours with the alpha made opaque.
    image.convertTo(QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return {};
    // Premultiplied colours are already scaled by their alpha, so filling in the alpha is all it
    // takes: half-transparent white 0x80808080 becomes 0xFF808080, the grey it would show over
    // black.
    for (int y = 0; y < image.height(); ++y) {
        auto *row = reinterpret_cast<uint32_t *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            row[x] |= 0xFF000000u;
    }
    // With opaque alpha the two formats have the same bit layout, so the pixels are relabelled in
    // place without a conversion.
    image.reinterpretAsFormat(QImage::Format_RGB32);

    QByteArray jpeg;
    QBuffer destination(&jpeg);
    if (!destination.open(QIODevice::WriteOnly))
        return {};
    QImageWriter writer(&destination, "jpeg");
    // A failed write gives an empty result, not the part already in the buffer.
    if (!writer.write(image))
        return {};
    return jpeg;
}
