/*
 * Opens a movie file with libavformat through its own descriptor and read callbacks, then works
 * out what streams it holds and how they are to be described. A load runs on a queue of its own:
 * it clears the earlier results, opens the file if needed, describes audio, captions, time code
 * and video in that order, and marks the reader valid only at the end. Packets read ahead during
 * this go into one list, which later searches look through before they read on. Loads take turns
 * on one mutex, while a second one guards the duration, which a player may ask for meanwhile.
 * Closing frees the libav objects and file, but not the descriptions already loaded.
 */
#include "KVRIOLib/decoding/KVRFFmpegMovieAssetReader.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "KVRIOLib/decoding/KVRMutex.h"
#include "platform/Dispatch.h"
#include "platform/RegularFile.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
}

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Accepted whatever the MIME database says of them. The suffix is lower-cased before the look-up,
// so entries must be lower case and without a dot.
const QStringList kMovieExtensions{QStringLiteral("dv"),  QStringLiteral("mxf"), QStringLiteral("m2t"),
                                   QStringLiteral("avi"), QStringLiteral("ts"),  QStringLiteral("m2ts")};

// value × num / den seconds as a time on the scale den; invalid when the
// product leaves 64 bits or the scale is not usable.
platform::MediaTime timeOnScale(int64_t value, AVRational timeBase)
{
    if (timeBase.den <= 0)
        return platform::MediaTime::invalid();
    // A 64-bit value times a 32-bit numerator always fits in 128 bits, so the range can be tested
    // after multiplying. With a time base of 1001/30000, the value 300 gives 300300 on the scale
    // 30000, which is 10.01 seconds.
    const __int128 product = __int128(value) * timeBase.num;
    if (product > INT64_MAX || product < INT64_MIN)
        return platform::MediaTime::invalid();
    return platform::MediaTime(int64_t(product), timeBase.den);
}

} // namespace

void KVRFFmpegMovieAssetReader::PacketDeleter::operator()(AVPacket *packet) const
{
    // Frees the packet and its reference to the data; the pointer set to null is only this
    // function's copy.
    av_packet_free(&packet);
}

void KVRFFmpegMovieAssetReader::initializeFFmpeg()
{
    // Shared by all readers, so the set-up runs once per process however many are constructed.
    static platform::DispatchOnceFlag once;
    // Formats and codecs register themselves in this FFmpeg; its own log stays quiet.
    platform::Dispatch::once(once, []() { av_log_set_level(AV_LOG_QUIET); });
}

std::shared_ptr<KVRFFmpegMovieAssetReader> KVRFFmpegMovieAssetReader::create(const QUrl &fileURL)
{
    // A reader must be held by a shared pointer: open() takes a weak pointer to it and loading a
    // shared one, which throws when no shared owner exists.
    return std::shared_ptr<KVRFFmpegMovieAssetReader>(new KVRFFmpegMovieAssetReader(fileURL));
}

KVRFFmpegMovieAssetReader::KVRFFmpegMovieAssetReader(const QUrl &fileURL)
    : KVRAssetReader(fileURL)
{
    initializeFFmpeg();
}

KVRFFmpegMovieAssetReader::~KVRFFmpegMovieAssetReader()
{
    // Does nothing when the file never opened: a failed opening has already released its own
    // pieces.
    close();
}

bool KVRFFmpegMovieAssetReader::canOpenAssetWithFileURL(const QUrl &fileURL)
{
    // A URL that is not a local file is still judged, by the name in its path.
    const QString path = fileURL.isLocalFile() ? fileURL.toLocalFile() : fileURL.path();
    if (path.isEmpty())
        return false;
    // The type by name only, as the file's type identifier is: no byte is read.
    static const QMimeDatabase database;
    if (mimeTypeIsOfMediaType(database.mimeTypeForFile(path, QMimeDatabase::MatchExtension), QLatin1String("video/")))
        return true;
    // "CLIP.MXF" has the suffix "MXF", becomes "mxf" and is accepted.
    return kMovieExtensions.contains(QFileInfo(path).suffix().toLower());
}

bool KVRFFmpegMovieAssetReader::isMXF() const
{
    // Meaningful only once open() has named the container; open() itself relies on it when it
    // looks for captions.
    return m_assetType == KVRAssetTypeMXF;
}

// ---- opening and closing ------------------------------------------------------

bool KVRFFmpegMovieAssetReader::open()
{
    if (m_isOpen) {
        // A file opened without a video stream stays open and keeps failing.
        if (!m_videoStream) {
            m_validationError = KVRAssetValidationErrorNoVideoTrack;
            return false;
        }
        return true;
    }

    const QByteArray path = QFile::encodeName(filePath());
    // Only a regular file, opened without waiting on a pipe.
    QString why;
    const int fd = platform::RegularFile::openDescriptor(filePath(), &why);
    if (fd < 0) {
        // Copied at once, before logging or any other call can change errno.
        const int number = errno;
        if (number != ENOENT)
            KVRLogController::logMessage(QStringLiteral("Could not open file... (error %1: %2)").arg(AVERROR(number)).arg(why),
                                         0, false);
        // A missing file gets its own error and no log line; every other failure gets both a log
        // line and the general error.
        m_validationError = number == ENOENT ? KVRAssetValidationErrorFileMissing : KVRAssetValidationErrorCannotOpen;
        return false;
    }

    m_fileContext.fd = fd;
    m_fileContext.pos = 0;
    m_fileContext.assetReader = this;
    m_fileContext.watchedAssetReader = weak_from_this();
    m_fileContext.allocateMemoryPages(kOpeningPageCount, kOpeningPageSize, kOpeningPageAlignment);

    // Undoes a half-finished opening. close() can't do it, since it returns at once while m_isOpen
    // is false. It returns false so that callers can pass its result straight on.
    auto failOpening = [this](int32_t validationError) {
        if (m_formatContext)
            avformat_free_context(m_formatContext);
        m_formatContext = nullptr;
        if (m_ioContext) {
            // libavformat may have replaced the buffer it was given, so the one the context holds
            // now is freed, not the pointer first allocated.
            av_freep(&m_ioContext->buffer);
            avio_context_free(&m_ioContext);
        }
        m_fileContext.freeMemoryPages();
        ::close(m_fileContext.fd);
        m_fileContext.fd = -1;
        m_validationError = validationError;
        return false;
    };

    m_formatContext = avformat_alloc_context();
    auto *ioBuffer = static_cast<uint8_t *>(av_malloc(kIOBufferSize));
    // The zero and the null pointer make this a read-only context: reads and seeks go through the
    // file context, and there is no write callback.
    if (ioBuffer)
        m_ioContext = avio_alloc_context(ioBuffer, kIOBufferSize, 0, &m_fileContext, &KVRFileContext::fileContextRead,
                                         nullptr, &KVRFileContext::fileContextSeek);
    if (!m_formatContext || !m_ioContext) {
        // Without an I/O context nothing else owns the buffer. With one, failOpening frees it
        // through the context, so freeing it here too would free it twice.
        if (!m_ioContext)
            av_free(ioBuffer);
        return failOpening(KVRAssetValidationErrorCannotOpen);
    }
    // Both are set before the open call, so that libavformat reads through our callbacks and
    // leaves closing the I/O context to us.
    m_formatContext->pb = m_ioContext;
    m_formatContext->flags |= AVFMT_FLAG_CUSTOM_IO;

    // Not fatal: the file is read all the same, only through the cache.
    if (!m_fileContext.disableFileCache())
        KVRLogController::logMessage(QStringLiteral("Error: could not disable file cache"), 1, false);

    // The format context is freed by a failed open; the I/O context is ours.
    const int error = avformat_open_input(&m_formatContext, path.constData(), nullptr, nullptr);
    if (error < 0) {
        KVRLogController::logMessage(QStringLiteral("Could not open file... (error %1)").arg(error), 0, false);
        int32_t validationError = KVRAssetValidationErrorCannotOpen;
        // Bytes that no demultiplexer accepts mean an unsupported file, which is told apart from a
        // file that can't be opened.
        if (error == AVERROR_INVALIDDATA || error == AVERROR_DEMUXER_NOT_FOUND)
            validationError = KVRAssetValidationErrorUnsupportedFile;
        else if (error == AVERROR(ENOENT))
            validationError = KVRAssetValidationErrorFileMissing;
        m_formatContext = nullptr;
        return failOpening(validationError);
    }
    // From here on close() does the cleaning up, so the flag must be set before the first failure
    // that calls it.
    m_isOpen = true;

    // Probing runs outside KVRMutex: it needs no process-wide lock, and a
    // file whose reads stall here must not hold up every other clip's set-up.
    const int streamInfoResult = avformat_find_stream_info(m_formatContext, nullptr);
    if (streamInfoResult < 0) {
        KVRLogController::logMessage(QStringLiteral("Could not find stream informations"), 0, true);
        m_validationError = KVRAssetValidationErrorNoStreamInformation;
        close();
        return false;
    }

    const int videoIndex = av_find_best_stream(m_formatContext, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (videoIndex < 0) {
        KVRLogController::logMessage(QStringLiteral("No video track"), 0, false);
        m_validationError = KVRAssetValidationErrorNoVideoTrack;
        return false;
    }
    m_videoStream = m_formatContext->streams[videoIndex];
    // A context of the reader's own, filled from a copy of the stream's parameters. The decoder
    // opens this one later, and corrections made to it leave the stream's parameters as the file
    // gave them.
    m_codecContext = avcodec_alloc_context3(nullptr);
    if (!m_codecContext || avcodec_parameters_to_context(m_codecContext, m_videoStream->codecpar) < 0) {
        avcodec_free_context(&m_codecContext);
        // Clearing the stream makes a later open() fail too, instead of returning true with no
        // codec context.
        m_videoStream = nullptr;
        m_validationError = KVRAssetValidationErrorCannotOpen;
        return false;
    }
    // Tells the codec the unit of the packets' timestamps, which the copied parameters don't
    // carry.
    m_codecContext->pkt_timebase = m_videoStream->time_base;

    // load() uses this stream only as a sign that there is audio; it then goes through every audio
    // stream itself.
    const int audioIndex = av_find_best_stream(m_formatContext, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (audioIndex >= 0)
        m_audioStream = m_formatContext->streams[audioIndex];

    // The container is recognised by the demultiplexer's descriptive name, and the first match
    // wins. "MPEG-PS (MPEG-2 Program Stream)", for instance, fails the MPEG-TS test and is taken
    // by the MPEG-2 one. A name that matches nothing leaves the type as it was.
    const QString formatName = m_formatContext->iformat && m_formatContext->iformat->long_name
                                   ? QString::fromUtf8(m_formatContext->iformat->long_name)
                                   : QString();
    if (formatName.contains(QLatin1String("QuickTime")))
        m_assetType = KVRAssetTypeQuickTime;
    else if (formatName.startsWith(QLatin1String("MXF")))
        m_assetType = KVRAssetTypeMXF;
    else if (formatName.contains(QLatin1String("DV")))
        m_assetType = KVRAssetTypeDV;
    else if (formatName.contains(QLatin1String("MPEG-TS")))
        m_assetType = KVRAssetTypeMPEG;
    else if (formatName.contains(QLatin1String("MPEG-2")))
        m_assetType = KVRAssetTypeMPEG;
    else if (formatName.contains(QLatin1String("AVI")))
        m_assetType = KVRAssetTypeAVI;

    // MXF captions are looked for among the data streams, those of other containers among the
    // subtitle streams. The asset type must therefore be settled before this line.
    const int captionIndex = av_find_best_stream(m_formatContext, isMXF() ? AVMEDIA_TYPE_DATA : AVMEDIA_TYPE_SUBTITLE,
                                                 -1, -1, nullptr, 0);
    if (captionIndex >= 0)
        m_ccStream = m_formatContext->streams[captionIndex];

    for (unsigned i = 0; i < m_formatContext->nb_streams; ++i) {
        AVStream *stream = m_formatContext->streams[i];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_DATA
            && stream->codecpar->codec_tag == MKTAG('t', 'm', 'c', 'd')) {
            // The first time-code stream is taken and any further ones are ignored.
            m_tmcdStream = stream;
            break;
        }
    }
    return true;
}

void KVRFFmpegMovieAssetReader::close()
{
    if (!m_isOpen)
        return;
    // The entries are keyed by stream index, which means nothing once another opening numbers the
    // streams anew.
    m_streamDictionaries.clear();
    clearPacketBuffer();
    // A decoder working on this context must be gone by now: its destructor still looks at the
    // context.
    if (m_codecContext) {
        // A context the decoder opened is a codec to close, which the shared lock guards.
        if (avcodec_is_open(m_codecContext)) {
            KVRMutex::Locker lock;
            avcodec_free_context(&m_codecContext);
        } else {
            avcodec_free_context(&m_codecContext);
        }
    }
    // The demultiplexer goes before the I/O it may still touch while closing.
    avformat_close_input(&m_formatContext);
    if (m_ioContext) {
        av_freep(&m_ioContext->buffer);
        avio_context_free(&m_ioContext);
    }
    ::close(m_fileContext.fd);
    m_fileContext.fd = -1;
    freeFileContextMemoryPages();
    // The streams belonged to the format context and went with it, so these pointers would dangle.
    // Getters test the video stream for null and fall back to defaults.
    m_videoStream = nullptr;
    m_audioStream = nullptr;
    m_ccStream = nullptr;
    m_tmcdStream = nullptr;
    m_isOpen = false;
}

void KVRFFmpegMovieAssetReader::freeFileContextMemoryPages()
{
    m_fileContext.freeMemoryPages();
}

// ---- packet buffer --------------------------------------------------------------

AVPacket *KVRFFmpegMovieAssetReader::nextPacketAndBufferIt()
{
    if (!m_formatContext)
        return nullptr;
    // End of file, a read error and a lack of memory all give null, and callers simply stop
    // searching. The packet may belong to any stream.
    Packet packet(av_packet_alloc());
    if (!packet || av_read_frame(m_formatContext, packet.get()) < 0)
        return nullptr;
    AVPacket *raw = packet.get();
    bufferPacket(std::move(packet));
    return raw;
}

void KVRFFmpegMovieAssetReader::bufferPacket(Packet packet)
{
    // Buffered data must outlive the demultiplexer's next read.
    if (!packet->buf && av_packet_make_refcounted(packet.get()) < 0)
        return;
    // Kept in step with the list, because firstPacketOfStream stops on this sum. A negative size
    // counts as zero, as it would otherwise turn into a huge unsigned number.
    m_bufferedBytes += std::size_t(std::max(packet->size, 0));
    m_bufferedPacketList.push_back(std::move(packet));
}

void KVRFFmpegMovieAssetReader::clearPacketBuffer()
{
    m_bufferedPacketList.clear();
    m_bufferedBytes = 0;
}

const AVPacket *KVRFFmpegMovieAssetReader::firstPacketOfStream(int streamIndex)
{
    // Packets already read won't come from the demultiplexer again, so the list is searched first.
    // It is in reading order, which makes the first match the stream's earliest buffered packet.
    for (const Packet &packet : m_bufferedPacketList) {
        if (packet->stream_index == streamIndex)
            return packet.get();
    }
    // Both limits apply to the whole list, including packets buffered by earlier calls. The bytes
    // are tested before each read, so the last packet may carry the sum past the limit.
    while (m_bufferedPacketList.size() < std::size_t(kMaximumProbePackets) && m_bufferedBytes < kMaximumProbeBytes) {
        const AVPacket *packet = nextPacketAndBufferIt();
        if (!packet)
            return nullptr;
        if (packet->stream_index == streamIndex)
            return packet;
    }
    return nullptr;
}

const KVRFFmpegMovieAssetReader::StreamDictionary *KVRFFmpegMovieAssetReader::streamDictionary(int streamIndex) const
{
    // Null for a stream that no load has registered, such as an audio track found incompatible.
    // The result points into the map, so it must not be kept across close() or another load.
    const auto it = m_streamDictionaries.find(streamIndex);
    return it == m_streamDictionaries.end() ? nullptr : &it->second;
}

// ---- loading ----------------------------------------------------------------

void KVRFFmpegMovieAssetReader::loadInfoWithMetadata(bool withMetadata, CompletionHandler completionHandler)
{
    // Held by the block, so the reader stays alive until the load has ended even if its owner lets
    // go of it.
    auto self = std::static_pointer_cast<KVRFFmpegMovieAssetReader>(shared_from_this());
    const platform::DispatchQueuePtr queue =
        platform::Dispatch::createSerialQueue(QStringLiteral("com.kelvramedia.loadInfoQueue"));
    queue->async([self, withMetadata, completionHandler = std::move(completionHandler)]() {
        self->load(withMetadata);
        // Called on the loading queue, and after a failed load as well: the handler has to look at
        // the validity and the validation error.
        if (completionHandler)
            completionHandler();
    });
}

void KVRFFmpegMovieAssetReader::resetLoadedInformation()
{
    // A reader loads again each time it is asked: nothing of an earlier load counts twice.
    m_isIFrameOnlyCodec = false;
    // The caller holds the load mutex. The file, its streams and the buffered packets are left
    // alone; only what a load works out is cleared.
    m_isUncompressed = false;
    m_audioFormatDescriptionArray.clear();
    m_numberOfAudioStreams = 0;
    m_numberOfAudioChannels = 0;
    m_closedCaptionFormatDescription.reset();
    m_timeCodeFormatDescription.reset();
    m_videoFormatDescription.reset();
    m_isValid = false;
    m_validationError = KVRAssetValidationErrorNone;
    m_firstFrameNumber = 0;
    m_metadata.clear();
    m_hasMetadata = false;
}

void KVRFFmpegMovieAssetReader::load(bool withMetadata)
{
    // Each load has a queue of its own: two loads of one reader take turns.
    std::lock_guard lock(m_loadMutex);
    // Comes before open(), which sets the validation error when it fails; clearing afterwards
    // would wipe that out.
    resetLoadedInformation();
    // Must be read before open() changes it. A file opened just now has fresh codec parameters,
    // and only one open from before needs them copied again.
    const bool wasOpen = m_isOpen;
    if (!open())
        return;
    // Describing the video corrects its codec parameters (IMX heights, field
    // orders); a new load starts again from the file's own, unless a decoder
    // already works on them.
    if (wasOpen && m_codecContext && !avcodec_is_open(m_codecContext))
        avcodec_parameters_to_context(m_codecContext, m_videoStream->codecpar);

    if (m_audioStream) {
        // The number of all streams is an upper bound for the audio tracks. Descriptions fill the
        // array from the front and the rest stays null. With video, audio, incompatible audio and
        // audio, the array has four places; streams 1 and 3 become tracks 0 and 1.
        m_audioFormatDescriptionArray.assign(m_formatContext->nb_streams, nullptr);
        int32_t trackIndex = 0;
        for (unsigned i = 0; i < m_formatContext->nb_streams; ++i) {
            AVStream *stream = m_formatContext->streams[i];
            if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
                continue;
            // Drops the entry of an earlier load, so that a track refused this time isn't found
            // under its old track number.
            m_streamDictionaries.erase(stream->index);
            if (auto description = createAudioFormatDescriptionFromAudioStream(stream)) {
                m_audioFormatDescriptionArray[std::size_t(trackIndex)] = std::move(description);
                m_streamDictionaries[stream->index] = StreamDictionary{false, trackIndex};
                ++trackIndex;
                ++m_numberOfAudioStreams;
                m_numberOfAudioChannels += stream->codecpar->ch_layout.nb_channels;
            } else {
                KVRLogController::logMessage(
                    QStringLiteral("%1 has incompatible audio track").arg(QFileInfo(filePath()).fileName()), 2, false);
            }
        }
    }

    if (m_ccStream) {
        m_closedCaptionFormatDescription = createClosedCaptionFormatDescriptionFromCCStream(m_ccStream);
        // Later loads on the same opening don't try this stream again; only a new opening looks
        // for it afresh.
        if (!m_closedCaptionFormatDescription)
            m_ccStream = nullptr;
    }

    if (m_tmcdStream)
        m_timeCodeFormatDescription = createTimeCodeFormationDescriptionFromTimeCodeStream(m_tmcdStream);

    // One of the two durations is enough; the code below prefers the stream's own and falls back
    // to the container's.
    if (m_videoStream->duration == AV_NOPTS_VALUE && m_formatContext->duration == AV_NOPTS_VALUE) {
        m_validationError = KVRAssetValidationErrorNoUsableFormat;
        return;
    }

    // Kept in a local variable until the end, so a load that fails further down leaves no video
    // description behind.
    auto videoDescription = createVideoFormatDescriptionFromVideoStream(m_videoStream);
    if (!videoDescription) {
        m_validationError = KVRAssetValidationErrorNoUsableFormat;
        return;
    }

    const AVRational timeBase = m_videoStream->time_base;
    {
        // A player asks a clip still loading how long it plays.
        std::lock_guard lock(m_pointsMutex);
        if (m_videoStream->duration != AV_NOPTS_VALUE) {
            m_duration = timeOnScale(m_videoStream->duration, timeBase);
        } else if (timeBase.den > 0) {
            // The container counts in microseconds, so its duration is rescaled to the stream's
            // denominator. 2,500,000 on a scale of 90000 becomes 225000, which is 2.5 seconds.
            m_duration = platform::MediaTime(
                av_rescale_rnd(m_formatContext->duration, timeBase.den, AV_TIME_BASE, AV_ROUND_NEAR_INF), timeBase.den);
        } else {
            m_duration = platform::MediaTime::invalid();
        }
        if (!m_duration.isNumeric()) {
            // A time base or duration no time can hold is no usable duration.
            m_validationError = KVRAssetValidationErrorNoUsableFormat;
            return;
        }
        // Each load sets the out point back to the full length of the clip. A stream without a
        // start time starts at zero.
        m_outFramePoint = m_duration;
        m_startOffset = m_videoStream->start_time != AV_NOPTS_VALUE ? timeOnScale(m_videoStream->start_time, timeBase)
                                                                     : platform::MediaTime(0, timeBase.den);
    }
    // Video has no place in the audio array, hence the track index -1.
    m_streamDictionaries[m_videoStream->index] = StreamDictionary{false, -1};

    // Some files give a uselessly low average rate; the real base rate is better then.
    const AVRational average = m_videoStream->avg_frame_rate;
    const AVRational realBase = m_videoStream->r_frame_rate;
    // A numerator of zero means the average is unknown. An average of 5 with a base rate of 25
    // becomes 25, while 12 stays, and so does 8 when the base rate is 8 as well. The result is
    // written to the stream, where framerate() reads it.
    if (average.num == 0) {
        m_videoStream->avg_frame_rate = realBase;
    } else if (average.den != 0 && av_q2d(average) <= 10 && realBase.den != 0 && av_q2d(realBase) > 10) {
        m_videoStream->avg_frame_rate = realBase;
    }

    // A time-code description exists only when there is a time-code stream, which the search uses
    // without a test of its own.
    if (m_timeCodeFormatDescription)
        findFirstFrameNumber();
    if (withMetadata && m_assetType == KVRAssetTypeQuickTime)
        loadMetadata();

    // Published last, after every check has passed; each early return above leaves the reader
    // invalid.
    m_videoFormatDescription = std::move(videoDescription);
    m_isValid = true;
}

void KVRFFmpegMovieAssetReader::findFirstFrameNumber()
{
    const int streamIndex = m_tmcdStream->index;
    // Counts buffered and newly read packets together. If the limit were 10 and 3 packets were
    // buffered, at most 7 more would be read. When nothing is found, the frame number stays at the
    // zero set by the reset.
    int looked = 0;
    // The bytes 00 01 51 80 give frame 86400. Four bytes are read, so a shorter packet is passed
    // over and the number stays zero.
    auto takeFrameNumber = [this](const AVPacket *packet) {
        // A time-code sample is one big-endian frame number.
        if (packet->data && packet->size >= 4)
            m_firstFrameNumber = int32_t(AV_RB32(packet->data));
    };
    for (const Packet &packet : m_bufferedPacketList) {
        if (looked++ >= kTimeCodeSearchPackets)
            return;
        if (packet->stream_index == streamIndex) {
            takeFrameNumber(packet.get());
            return;
        }
    }
    while (looked++ < kTimeCodeSearchPackets) {
        // Packets of other streams met on the way go into the list too, so that later searches
        // still find them.
        const AVPacket *packet = nextPacketAndBufferIt();
        if (!packet)
            return;
        if (packet->stream_index == streamIndex) {
            takeFrameNumber(packet);
            return;
        }
    }
}

void KVRFFmpegMovieAssetReader::loadMetadata()
{
    // The file's own metadata as the demultiplexer reads it: key, text value.
    QVariantMap metadata;
    const AVDictionaryEntry *entry = nullptr;
    // The empty key with the ignore-suffix flag matches every entry, and passing the previous
    // entry back moves on to the next, until null ends the loop.
    while ((entry = av_dict_get(m_formatContext->metadata, "", entry, AV_DICT_IGNORE_SUFFIX))) {
        const QString key = QString::fromUtf8(entry->key);
        if (key == QLatin1String("meta"))
            continue;
        // A key that occurs twice keeps its last value.
        metadata.insert(key, QString::fromUtf8(entry->value));
    }
    m_metadata = metadata;
    m_hasMetadata = true;
}

// ---- getters ------------------------------------------------------------------

platform::MediaTime KVRFFmpegMovieAssetReader::duration() const
{
    // The same mutex is held while load() writes the duration, so a caller never sees a
    // half-written time.
    std::lock_guard lock(m_pointsMutex);
    return m_duration;
}

bool KVRFFmpegMovieAssetReader::isIFrameOnlyCodec() const
{
    return m_isIFrameOnlyCodec;
}

int64_t KVRFFmpegMovieAssetReader::numberOfAudioTracks() const
{
    return m_numberOfAudioStreams;
}

int64_t KVRFFmpegMovieAssetReader::numberOfAudioChannels() const
{
    return m_numberOfAudioChannels;
}

QSizeF KVRFFmpegMovieAssetReader::decodedFrameSize() const
{
    // Before a successful load, the size stored here isn't settled and the base class answers
    // instead.
    return m_videoFormatDescription ? m_decodedFrameSize : KVRAssetReader::decodedFrameSize();
}

QSizeF KVRFFmpegMovieAssetReader::displaySize() const
{
    const QSizeF decoded = decodedFrameSize();
    if (!m_videoStream || !m_codecContext)
        return decoded;
    double width = decoded.width();
    const AVRational codecAspect = m_codecContext->sample_aspect_ratio;
    const AVRational streamAspect = m_videoStream->sample_aspect_ratio;
    // The codec's pixel shape goes before the stream's. A numerator of 0 means unknown and 1/1
    // means square, so values below 2 are passed over. Only the width is stretched: 720×576 with
    // pixels of 16/15 is shown as 768×576.
    if (codecAspect.num >= 2 && codecAspect.den > 0) {
        width = decoded.width() * av_q2d(codecAspect);
    } else if (streamAspect.num >= 2 && streamAspect.den > 0) {
        width = decoded.width() * av_q2d(streamAspect);
    } else if (m_codecContext->codec_id == AV_CODEC_ID_MPEG2VIDEO && m_codecContext->extradata
               && m_codecContext->extradata_size >= 8) {
        // A 16:9 sequence header on a picture whose own shape is not 16:9.
        const uint8_t *header = m_codecContext->extradata;
        // The first four bytes are the MPEG-2 sequence start code, and the upper half of the
        // eighth holds the aspect code, where 3 is 16:9. For 720×576, 720 × 9 / 16 is 405 and not
        // 576, so the width becomes 1024. 1920×1080 already fits and is kept.
        if (header[0] == 0 && header[1] == 0 && header[2] == 1 && header[3] == 0xB3 && (header[7] >> 4) == 3
            && m_codecContext->width * 9 / 16 != m_codecContext->height)
            width = m_codecContext->height * 16 / 9;
    }
    return QSizeF(width, decoded.height());
}

double KVRFFmpegMovieAssetReader::framerate() const
{
    // Zero stands for an unknown rate and also avoids a division by zero.
    if (!m_videoStream || m_videoStream->avg_frame_rate.den == 0)
        return 0;
    return av_q2d(m_videoStream->avg_frame_rate);
}

platform::MediaTime KVRFFmpegMovieAssetReader::frameRateAsCMTime() const
{
    if (!m_videoStream)
        return platform::MediaTime(1, 1);
    // Holds the rate itself and not the length of a frame: 30000/1001 becomes the value 30000 on
    // the scale 1001, about 29.97. Without a stream the answer is 1.
    return platform::MediaTime(m_videoStream->avg_frame_rate.num, m_videoStream->avg_frame_rate.den);
}

bool KVRFFmpegMovieAssetReader::isInterlaced() const
{
    // Relies on libavcodec's numbering, where unknown is 0, progressive is 1 and the interlaced
    // orders come after. An unknown order therefore counts as not interlaced.
    return fieldOrder() > KVRFieldOrderProgressive;
}

int32_t KVRFFmpegMovieAssetReader::fieldOrder() const
{
    // Read from the codec context and not from the stream, because describing the video may
    // correct the order there.
    return m_codecContext ? int32_t(m_codecContext->field_order) : KVRAssetReader::fieldOrder();
}

bool KVRFFmpegMovieAssetReader::hasBFrames() const
{
    return m_hasBFrames;
}

QVariantMap KVRFFmpegMovieAssetReader::metadata() const
{
    // Empty unless the last load was asked for metadata and the file is a QuickTime one.
    return m_hasMetadata ? m_metadata : QVariantMap();
}
