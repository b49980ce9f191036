/*
 * Turns packets from libavformat into timed video, audio and caption samples, and sets up the read
 * buffering and the in and out points that bound the reading. initReading looks ahead at the first
 * video packets to learn the start offset and packet sizes, and sizes the ring of memory pages
 * from them. nextSampleBufferForTrackIndex then pulls packets through nextPacket, which empties
 * m_bufferedPacketList before reading from the demultiplexer, fills in missing MPEG-2 times and
 * drops what lies past the out point. Video and audio times count from m_startOffset, so
 * initReading has to run first. Reaching the end of the file also replaces m_duration and
 * recalculates the in and out frame points.
 */
#include "KVRIOLib/decoding/KVRFFmpegMovieAssetReader.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "KVRIOLib/decoding/KVRMPEG2Utilities.h"
#include "platform/AudioStreamBasicDescription.h"
#include "platform/PixelBuffer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sys/stat.h>

using platform::FourCC;
using platform::MediaTime;

namespace {

// Used when the file system reports no usable block size, for instance when fstat fails.
constexpr int64_t kDefaultBlockSize = 4096;
constexpr int64_t kMaximumBlockSize = 33554432;
constexpr int kPacketsLookedAtForReading = 10;

// value × num as a time on the scale den.
MediaTime scaledTime(int64_t value, AVRational timeBase)
{
    // AV_NOPTS_VALUE is an ordinary number to arithmetic, so it has to be caught before the
    // multiplication turns it into a plausible time.
    if (timeBase.den <= 0 || value == AV_NOPTS_VALUE)
        return MediaTime::invalid();
    // The product is formed in 128 bits because a large timestamp times the numerator can overflow
    // 64 bits; a result that doesn't fit becomes an invalid time instead of wrapping.
    const __int128 product = __int128(value) * timeBase.num;
    if (product > INT64_MAX || product < INT64_MIN)
        return MediaTime::invalid();
    return MediaTime(int64_t(product), timeBase.den);
}

} // namespace

// ---- in and out points ---------------------------------------------------------

bool KVRFFmpegMovieAssetReader::setInPoint(double seconds)
{
    // Written as a negated comparison so that NaN is refused along with zero and negative values.
    // Zero stays reserved for "no point set", which the calculations below test for.
    if (!(seconds > 0))
        return false;
    m_inPoint = seconds;
    return true;
}

bool KVRFFmpegMovieAssetReader::setOutPoint(double seconds)
{
    if (!(seconds > 0))
        return false;
    m_outPoint = seconds;
    return true;
}

// Turns the points in seconds into times in units of 1/den second, rounded to the nearest unit.
// With den 25, an in point of 1.5 s gives 37.5 and so 38/25. Runs again at the end of the file,
// because a new duration can change which points lie inside the clip.
void KVRFFmpegMovieAssetReader::calculateInOutCMTimes()
{
    if (!m_videoStream)
        return;
    // endOfFile writes m_duration under the same mutex and releases it before calling this method,
    // which takes it again.
    std::lock_guard lock(m_pointsMutex);
    const int32_t den = m_videoStream->time_base.den;
    const double durationSeconds = m_duration.seconds();
    // Only a point strictly inside the clip counts; the clip's end stays its duration.
    if (m_inPoint != 0 && durationSeconds > m_inPoint)
        m_inFramePoint = MediaTime(std::lround(den * m_inPoint), den);
    else
        m_inFramePoint = MediaTime(0, den);
    if (m_outPoint != 0 && durationSeconds > m_outPoint)
        m_outFramePoint = MediaTime(std::lround(den * m_outPoint), den);
    else
        m_outFramePoint = m_duration;
}

// Seeks to where reading should begin, then sets the frame points. The start position counts from
// the in point: with a 60 s clip, start 10 and in point 5 the target is 15 s. With start 58 the
// sum of 63 lies outside the clip, so the in point alone, 5 s, is used.
void KVRFFmpegMovieAssetReader::calculateInOutPoints()
{
    if (!m_videoStream)
        return;
    const double durationSeconds = m_duration.seconds();
    // A negative target means that neither point applies; no seek is made and the buffered packets
    // stay as they are.
    double target = -1;
    if (m_startPosition != 0 && durationSeconds > m_startPosition + m_inPoint)
        target = m_startPosition + m_inPoint;
    else if (m_inPoint != 0 && durationSeconds > m_inPoint)
        target = m_inPoint;

    if (target >= 0) {
        // MPEG-1/2 needs its sequence header, which the clip's first video
        // packet carries: it goes in front of what the seek buffers, unless
        // the seek buffered that very packet (an in point in the first GOP).
        // Decoded twice, its picture would come out twice, and the second
        // one, no longer known to the decoder as not to be shown, before the
        // in frame.
        Packet first;
        // Has to happen before the seek, while the clip's first packets are still at the front of
        // the buffer.
        if (isVideoCodec("mp1v") || isVideoCodec("mp2v"))
            first = nextBufferedVideoPacket();
        seekToTime(target, true, false);
        if (first && first->data && first->size > 0 && !buffersVideoPacketLike(*first)) {
            // Putting a packet back must add its size again, because nextBufferedPacket subtracted
            // it on the way out.
            m_bufferedBytes += std::size_t(first->size);
            m_bufferedPacketList.push_front(std::move(first));
        }
    }
    calculateInOutCMTimes();
}

bool KVRFFmpegMovieAssetReader::buffersVideoPacketLike(const AVPacket &packet) const
{
    // Known by its place in the file; its decoding time is no help, as some
    // demultiplexers (MXF) time the first packet differently after a seek.
    return std::any_of(m_bufferedPacketList.begin(), m_bufferedPacketList.end(), [&](const Packet &buffered) {
        if (buffered->stream_index != packet.stream_index || buffered->size != packet.size)
            return false;
        // The file position decides only when both packets have one. Without it, equal
        // presentation times are not enough and the bytes are compared as well.
        if (buffered->pos >= 0 && packet.pos >= 0)
            return buffered->pos == packet.pos;
        return buffered->pts == packet.pts && buffered->data && packet.data
               && std::memcmp(buffered->data, packet.data, std::size_t(packet.size)) == 0;
    });
}

// ---- preparing reading ----------------------------------------------------------

int64_t KVRFFmpegMovieAssetReader::usableBlockSize(int64_t reportedBlockSize)
{
    // The page sizes are rounded to multiples of this value, so zero would mean a division by
    // zero. A reported 1000 is no multiple of 512 and gives 4096, while 65536 is kept.
    if (reportedBlockSize <= 0 || reportedBlockSize % 512 != 0 || reportedBlockSize > kMaximumBlockSize)
        return kDefaultBlockSize;
    return reportedBlockSize;
}

// Rounds up to the next block boundary, going one block further when the chunk already ends on
// one. With 4096-byte blocks, 10000 and 8192 both give 12288, and 0 gives 4096, so an unknown
// frame size still yields a page.
uint64_t KVRFFmpegMovieAssetReader::memoryPageSizeForChunk(int64_t chunk, int64_t blockSize)
{
    blockSize = usableBlockSize(blockSize);
    chunk = std::max<int64_t>(chunk, 0);
    // The cap is itself cut down to a whole number of blocks, so a capped page keeps the block
    // alignment. Comparing with it first also keeps the addition below from overflowing on a huge
    // chunk.
    const uint64_t cap = kMaximumMemoryPageSize - kMaximumMemoryPageSize % uint64_t(blockSize);
    if (uint64_t(chunk) >= cap)
        return cap;
    return std::min(uint64_t(chunk + blockSize - chunk % blockSize), cap);
}

// Limits the page size so that all pages together fit kMaximumMemoryRingSize. Each page's share is
// rounded down to whole blocks: a share of 10000 with 4096-byte blocks becomes 8192. One block is
// the floor, even if that takes the ring over its limit.
uint64_t KVRFFmpegMovieAssetReader::memoryPageSizeForRing(int64_t chunk, int64_t blockSize, int32_t pageCount)
{
    blockSize = usableBlockSize(blockSize);
    const uint64_t pageSize = memoryPageSizeForChunk(chunk, blockSize);
    if (pageCount <= 0)
        return pageSize;
    uint64_t share = kMaximumMemoryRingSize / uint64_t(pageCount);
    share -= share % uint64_t(blockSize);
    return std::max<uint64_t>(std::min(pageSize, share), uint64_t(blockSize));
}

int32_t KVRFFmpegMovieAssetReader::memoryPageCountForAudioTracks(int64_t audioTracks)
{
    // One page for each audio track and one more, within 3 to 20: no track or one track gives 3,
    // five tracks give 6, and 19 or more give 20.
    return int32_t(std::clamp<int64_t>(audioTracks + 1, 3, 20));
}

// Needs the video stream and the open format context. The look-ahead comes first because both the
// start offset and the page size depend on it, and the ring is allocated last, once its size is
// known.
void KVRFFmpegMovieAssetReader::initReading()
{
    if (!m_videoStream || !m_formatContext)
        return;
    const AVRational timeBase = m_videoStream->time_base;
    const int videoIndex = m_videoStream->index;
    const bool repairsMPEG2 = needsMPEG2TimeRepair();

    // The first video packets: the start offset, B-frame distance and sizes.
    m_maxPtsDtsDelta = 0;
    int looked = 0;
    int64_t smallestPts = AV_NOPTS_VALUE;
    int64_t largestSize = 0;
    int64_t sumOfSizes = 0;
    int64_t lastDuration = 0;
    // Gathers from one video packet everything the later steps need. In MPEG-2 it also changes the
    // packet, filling in a missing presentation time.
    auto lookAt = [&](AVPacket *packet) {
        // The clip's first decoding time, for the duration read at its end.
        if (m_firstVideoDts == INT64_MIN && packet->dts != AV_NOPTS_VALUE)
            m_firstVideoDts = packet->dts;
        if (repairsMPEG2) {
            // Kept from before the call, since extractPtsFromMPEG2Header may fill in the time.
            // Only a time given by the container can show how far the container's times lie from
            // the calculated ones.
            const int64_t ptsBefore = packet->pts;
            const int32_t temporalReference = extractPtsFromMPEG2Header(packet);
            if (temporalReference != -1 && m_temporalOrderPtsOffset == 0 && ptsBefore != AV_NOPTS_VALUE) {
                // If the group starts at decoding time 0 and its picture with temporal reference 0
                // is shown at 3600, 0 was expected and the offset becomes 3600. The first
                // difference that isn't zero is kept for the packets that follow.
                const int64_t expected = int64_t(temporalReference) * packet->duration + m_gopStartPTS;
                if (packet->pts != expected)
                    m_temporalOrderPtsOffset = packet->pts - expected;
            }
        }
        // With B-frames the first packet in the file need not be the first one shown, so the
        // smallest time is searched for: 3, 1, 2 gives 1.
        if (packet->pts != AV_NOPTS_VALUE && (smallestPts == AV_NOPTS_VALUE || packet->pts < smallestPts))
            smallestPts = packet->pts;
        if (packet->pts != AV_NOPTS_VALUE && packet->dts != AV_NOPTS_VALUE)
            m_maxPtsDtsDelta = std::max(m_maxPtsDtsDelta, packet->pts - packet->dts);
        largestSize = std::max<int64_t>(largestSize, packet->size);
        sumOfSizes += packet->size;
        lastDuration = packet->duration;
        ++looked;
    };
    // Packets already buffered are examined in place and stay in the list, so nextPacket still
    // delivers them. Only if they hold fewer than ten video packets is more read from the file.
    for (const Packet &packet : m_bufferedPacketList) {
        if (looked >= kPacketsLookedAtForReading)
            break;
        if (packet->stream_index == videoIndex)
            lookAt(packet.get());
    }
    // Packets of other streams don't count towards the ten, so this may buffer many more packets
    // than that. A short clip ends the loop early with no packet.
    while (looked < kPacketsLookedAtForReading) {
        AVPacket *packet = nextPacketAndBufferIt();
        if (!packet)
            break;
        if (packet->stream_index == videoIndex)
            lookAt(packet);
    }

    // Samples count from the first frame shown. Without any presentation
    // time the clip starts at 0.
    m_startOffset = smallestPts != AV_NOPTS_VALUE ? scaledTime(smallestPts, timeBase) : MediaTime(0, timeBase.den);
    // A start time that overflowed is treated like a missing one, so the subtractions made for
    // each sample always have a valid offset.
    if (!m_startOffset.isNumeric())
        m_startOffset = MediaTime(0, timeBase.den);

    // Reading starts with no seek in progress.
    m_seekContext = SeekContext();

    // The file system's block size.
    struct stat status;
    // A failed fstat is reported as 0, which usableBlockSize turns into the default.
    const int64_t reported = ::fstat(m_fileContext.fd, &status) == 0 ? int64_t(status.st_blksize) : 0;
    const int64_t blockSize = usableBlockSize(reported);
    KVRLogController::logMessage(
        QStringLiteral("Using block size: %1 (block size given by fstat: %2)").arg(blockSize).arg(reported), 3, false);

    // Average frame size from the file size.
    int64_t average = 0;
    {
        // The frame count is the duration divided by one frame's length, taken from the last
        // packet looked at or, failing that, from the frame rate. If neither is known the average
        // stays 0.
        int64_t frameDuration = lastDuration;
        const AVRational realBase = m_videoStream->r_frame_rate;
        bool known = true;
        if (frameDuration == 0 && realBase.num == 0) {
            known = false;
        } else if (frameDuration <= 0) {
            frameDuration = realBaseFrameDuration();
        }
        const int64_t perFrame = int64_t(timeBase.num) * frameDuration;
        if (known && perFrame > 0 && m_duration.isNumeric()) {
            const int64_t frames = m_duration.value() / perFrame;
            // The whole file is counted, audio and container data included. A file of 50,000,000
            // bytes with 250 frames gives an average of 200,000.
            const int64_t fileSize = ::fstat(m_fileContext.fd, &status) == 0 ? int64_t(status.st_size) : 0;
            if (frames > 0)
                average = fileSize / frames;
        }
    }

    // Ten frames a page: of the average, or of the largest packet when
    // the sizes vary a lot (long GOP).
    int64_t chunk;
    // With a largest packet of 400,000 bytes, 300,000 is compared: an average of 100,000 loses and
    // the chunk is 4,000,000, while an average of 350,000 wins and gives 3,500,000. An unknown
    // average of 0 loses to any packet that has data.
    if (0.75 * double(largestSize) > double(average)) {
        KVRLogController::logMessage(
            QStringLiteral("Using max packet size! (average from file size: %1 vs average 10 first: %2 vs max: %3)")
                .arg(average)
                .arg(sumOfSizes / kPacketsLookedAtForReading)
                .arg(largestSize),
            2, false);
        chunk = 10 * largestSize;
    } else {
        KVRLogController::logMessage(
            QStringLiteral("Using average packet size! (average from file size: %1 vs average 10 first: %2 vs max: %3)")
                .arg(average)
                .arg(sumOfSizes / kPacketsLookedAtForReading)
                .arg(largestSize),
            2, false);
        chunk = 10 * average;
    }

    // The ring: the demultiplexer goes on from the same logical position.
    const int32_t pageCount = memoryPageCountForAudioTracks(m_numberOfAudioStreams);
    const uint64_t pageSize = memoryPageSizeForRing(chunk, blockSize, pageCount);
    m_fileContext.assetReader = this;
    m_fileContext.allocateMemoryPages(pageCount, pageSize, std::size_t(blockSize));
}

// ---- packet source --------------------------------------------------------------

KVRFFmpegMovieAssetReader::Packet KVRFFmpegMovieAssetReader::nextBufferedPacket()
{
    if (m_bufferedPacketList.empty())
        return nullptr;
    Packet packet = std::move(m_bufferedPacketList.front());
    m_bufferedPacketList.pop_front();
    // The subtraction is limited to the current count, because an unsigned count that went below
    // zero would wrap to a huge value.
    m_bufferedBytes -= std::min(m_bufferedBytes, std::size_t(std::max(packet->size, 0)));
    return packet;
}

// Packets of other streams met on the way are taken out and dropped, and without a video packet
// the whole list is emptied. Its caller here goes on to seek, so it is no general way to peek at
// the video.
KVRFFmpegMovieAssetReader::Packet KVRFFmpegMovieAssetReader::nextBufferedVideoPacket()
{
    while (Packet packet = nextBufferedPacket()) {
        if (m_videoStream && packet->stream_index == m_videoStream->index)
            return packet;
    }
    return nullptr;
}

bool KVRFFmpegMovieAssetReader::isVideoCodec(FourCC code) const
{
    return m_videoFormatDescription && m_videoFormatDescription->mediaSubType() == code;
}

bool KVRFFmpegMovieAssetReader::needsMPEG2TimeRepair() const
{
    // initReading and nextPacket both ask this, so the offset learned during the look-ahead is
    // applied under the same condition.
    return isVideoCodec("mp2v") && m_assetType != KVRAssetTypeQuickTime;
}

// The length of a frame in units of 1/den second. With den 90000 and a rate of 30000/1001 it is
// 3003; without a known rate 25 frames per second are assumed, which gives 3600.
int64_t KVRFFmpegMovieAssetReader::realBaseFrameDuration() const
{
    const AVRational rate = m_videoStream->r_frame_rate;
    const int64_t den = m_videoStream->time_base.den;
    if (rate.num == 0 || rate.den == 0)
        return den / 25;
    return av_rescale_rnd(den, rate.den, rate.num, AV_ROUND_NEAR_INF);
}

int64_t KVRFFmpegMovieAssetReader::startOffsetOnVideoScale() const
{
    return m_startOffset.convertScale(m_videoStream->time_base.den, MediaTime::Rounding::QuickTime).value();
}

// Ends the reading and replaces the duration with the span of video decoding times seen. Since
// m_currentVideoDts includes the last packet's duration, 250 packets of length 1 from 0 on a scale
// of 25 give 250/25, or 10 s. Without any video decoding time the earlier duration stays.
void KVRFFmpegMovieAssetReader::endOfFile()
{
    m_finishedReading = true;
    // What was read is the clip, whatever the container said.
    if (m_firstVideoDts != INT64_MIN && m_currentVideoDts != INT64_MIN) {
        const MediaTime span = scaledTime(m_currentVideoDts - m_firstVideoDts, m_videoStream->time_base);
        if (span.isNumeric()) {
            std::lock_guard lock(m_pointsMutex);
            m_duration = span;
        }
    }
    calculateInOutCMTimes();
}

bool KVRFFmpegMovieAssetReader::isBeyondOutPoint(const AVPacket *packet)
{
    // Compares decoding times because packets arrive in that order. nextPacket has already dealt
    // with packets that have none.
    return isAtOrBeyondOutPoint(packet, packet->dts);
}

bool KVRFFmpegMovieAssetReader::isAtOrBeyondOutPoint(const AVPacket *packet, int64_t time)
{
    AVStream *stream = m_formatContext->streams[packet->stream_index];
    // The out point counts from the first frame shown but packet times don't, so the start offset
    // is added back. An out point of 10 s with an offset of 0.08 s on a 1/25 time base gives 252:
    // a packet at 251 is inside, one at 252 is not.
    const MediaTime end = (m_outFramePoint + m_startOffset).convertScale(stream->time_base.den,
                                                                         MediaTime::Rounding::QuickTime);
    // Without a usable end nothing counts as beyond it, and reading runs to the end of the file.
    if (!end.isNumeric())
        return false;
    return __int128(time) * stream->time_base.num >= end.value();
}

// Returns 0 with a packet that has a decoding time before the out point, or 1 when reading is
// over. Once m_finishedReading is set, further calls return 1 straight away.
int KVRFFmpegMovieAssetReader::nextPacket(Packet *packet)
{
    for (;;) {
        if (m_finishedReading || !m_formatContext)
            return 1;
        Packet next = nextBufferedPacket();
        if (!next) {
            next.reset(av_packet_alloc());
            // Any failure to read counts as the end of the file, a read error included.
            if (!next || av_read_frame(m_formatContext, next.get()) < 0) {
                endOfFile();
                return 1;
            }
        }
        const bool isVideo = next->stream_index == m_videoStream->index;
        // Packets from the look-ahead pass through here a second time. A time filled in then is
        // kept, and m_gopStartPTS, which the look-ahead had moved forward, follows the reading
        // order again.
        if (isVideo && needsMPEG2TimeRepair())
            extractPtsFromMPEG2Header(next.get());
        // A packet with data but no decoding time is skipped, as it can't be placed against the
        // out point. One without data is taken as the end of the file.
        if (next->dts == AV_NOPTS_VALUE) {
            if (next->size > 0 && next->data)
                continue;
            KVRLogController::logMessage(QStringLiteral("av_read_frame was successfull but returned an empty packet"),
                                         3, false);
            endOfFile();
            return 1;
        }
        if (isVideo) {
            if (m_firstVideoDts == INT64_MIN)
                m_firstVideoDts = next->dts;
            // Holds the end of the packet, not its start, so that the last frame's length is part
            // of the duration that endOfFile calculates.
            m_currentVideoDts = next->dts + std::max<int64_t>(next->duration, 0);
        }
        if (!isBeyondOutPoint(next.get())) {
            *packet = std::move(next);
            return 0;
        }
        // At or beyond the out point: reading ends when the video and every
        // audio stream we deliver are past it.
        const auto it = m_streamDictionaries.find(next->stream_index);
        if (it != m_streamDictionaries.end())
            it->second.isBeyondOutPoint = true;
        // Streams are interleaved, so one of them passing the out point says nothing about the
        // others. Caption and other data streams don't hold up the end, since they may have no
        // further packet to get past it.
        bool allBeyond = true;
        for (const auto &[index, dictionary] : m_streamDictionaries) {
            const AVStream *stream = m_formatContext->streams[index];
            if ((stream == m_videoStream || stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
                && !dictionary.isBeyondOutPoint)
                allBeyond = false;
        }
        // endOfFile is not called here: the clip itself goes on after the out point, so its
        // duration must not be cut to what was read.
        if (allBeyond)
            m_finishedReading = true;
    }
}

// Passes over packets that yield no sample, so a null result means that reading is over.
// trackIndex is written only for audio; after a video or caption sample it still holds the
// caller's value.
std::shared_ptr<platform::SampleBuffer> KVRFFmpegMovieAssetReader::nextSampleBufferForTrackIndex(int32_t *trackIndex)
{
    Packet packet;
    while (nextPacket(&packet) == 0) {
        std::shared_ptr<platform::SampleBuffer> sample;
        const AVStream *stream = m_formatContext->streams[packet->stream_index];
        if (stream == m_videoStream) {
            sample = createCMSampleBufferWithVideoPacket(packet.get());
        } else if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            const StreamDictionary *dictionary = streamDictionary(packet->stream_index);
            if (dictionary && audioFormatDescriptionForTrackIndex(dictionary->index)) {
                sample = createCMSampleBufferWithAudioPacket(packet.get());
                if (sample && trackIndex)
                    *trackIndex = dictionary->index;
            }
        } else if (m_closedCaptionFormatDescription && stream == m_ccStream) {
            sample = createCMSampleBufferWithCCPacket(packet.get());
        }
        if (sample)
            return sample;
    }
    return nullptr;
}

// ---- sample buffers -------------------------------------------------------------

std::shared_ptr<platform::SampleBuffer> KVRFFmpegMovieAssetReader::createCMSampleBufferWithVideoPacket(AVPacket *packet)
{
    if (!packet->data || packet->size <= 0 || !m_videoFormatDescription)
        return nullptr;
    const AVRational timeBase = m_videoStream->time_base;
    // Written into the packet itself, so the sample's duration below is calculated from the
    // filled-in value.
    if (packet->duration == 0)
        packet->duration = realBaseFrameDuration();

    // Brought to the video scale so it can be subtracted directly. On a 1/25 time base with offset
    // 2, a packet with presentation time 2 and decoding time 0 gets 0/25 and -2/25: negative
    // decoding times are normal when pictures are reordered.
    const int64_t startOffset = startOffsetOnVideoScale();
    platform::SampleBuffer::Timing timing;
    timing.presentationTime = packet->pts == AV_NOPTS_VALUE
                                  ? MediaTime::invalid()
                                  : MediaTime(packet->pts * timeBase.num - startOffset, timeBase.den);
    timing.decodeTime = MediaTime(packet->dts * timeBase.num - startOffset, timeBase.den);
    timing.duration = MediaTime(packet->duration * timeBase.num, timeBase.den);

    // DV packets may lie in the demultiplexer's own memory: the reference copies them.
    const platform::BlockBuffer block = platform::BlockBuffer::referencingPacket(*packet);
    if (block.isNull())
        return nullptr;

    std::shared_ptr<platform::SampleBuffer> sample;
    QString error;
    if (m_isUncompressed) {
        const QSize size = m_videoFormatDescription->dimensions();
        if (size.height() <= 0)
            return nullptr;
        // The row length comes from the data, not from the format: 4,147,200 bytes in 1080 rows
        // give 3840 bytes per row.
        auto pixelBuffer = platform::PixelBuffer::wrapBlock(m_videoFormatDescription->mediaSubType(), size.width(),
                                                            size.height(), block.size() / std::size_t(size.height()),
                                                            block);
        if (!pixelBuffer)
            return nullptr;
        // Made from the first picture and reused for those that follow.
        if (!m_uncompressedVideoFormatDescription)
            m_uncompressedVideoFormatDescription = platform::FormatDescription::createForImageBuffer(*pixelBuffer);
        sample = platform::SampleBuffer::createWithPixelBuffer(std::move(pixelBuffer),
                                                               m_uncompressedVideoFormatDescription, timing, &error);
    } else {
        sample = platform::SampleBuffer::createWithBlock(block, m_videoFormatDescription, 1, timing,
                                                         {std::size_t(packet->size)}, {}, &error);
    }
    if (!sample) {
        KVRLogController::logMessage(QStringLiteral("Could not make a video sample: %1").arg(error), 2, false);
        return nullptr;
    }
    // After a seek, the frames before its point are decoded for the ones that
    // follow but not shown.
    if (m_seekContext.seekPoint.timescale() != 0 && packet->pts != AV_NOPTS_VALUE
        && packet->pts < m_seekContext.seekPoint.value())
        sample->setDoNotDisplay(true);
    // Reading stops at the out point by decoding time, so a decoder that
    // reorders pictures (B-frames) also gets pictures shown at or after it:
    // they are decoded for the others and not shown either.
    if (packet->pts != AV_NOPTS_VALUE && isAtOrBeyondOutPoint(packet, packet->pts))
        sample->setDoNotDisplay(true);
    return sample;
}

std::shared_ptr<platform::SampleBuffer> KVRFFmpegMovieAssetReader::createCMSampleBufferWithAudioPacket(const AVPacket *packet)
{
    if (!packet->data || packet->size <= 0)
        return nullptr;
    const StreamDictionary *dictionary = streamDictionary(packet->stream_index);
    const auto description = dictionary ? audioFormatDescriptionForTrackIndex(dictionary->index) : nullptr;
    const platform::AudioStreamBasicDescription *asbd =
        description ? description->audioStreamBasicDescription() : nullptr;
    if (!asbd)
        return nullptr;
    const AVStream *stream = m_formatContext->streams[packet->stream_index];

    platform::BlockBuffer block = platform::BlockBuffer::referencingPacket(*packet);
    if (block.isNull())
        return nullptr;
    if (stream->codecpar->codec_id == AV_CODEC_ID_PCM_DVD) {
        // The samples follow the packet's 3-byte LPCM header.
        if (block.size() <= 3)
            return nullptr;
        block = block.window(3);
    }

    // Audio that starts before the first frame shown gets a negative time, which keeps it in step
    // with the video.
    const MediaTime presentationTime = scaledTime(packet->pts, stream->time_base) - m_startOffset;
    const FourCC format(asbd->formatID);
    QString error;
    std::shared_ptr<platform::SampleBuffer> sample;
    if (format == FourCC(".mp1") || format == FourCC(".mp2") || format == FourCC(".mp3") || format == FourCC("aac ")
        || format == FourCC("alac")) {
        // These formats have packets of varying size, so the sample needs a description; one entry
        // covers the whole block, with the DVD header case already cut off above.
        platform::SampleBuffer::PacketDescription one;
        one.startOffset = 0;
        one.variableFramesInPacket = 0;
        one.dataByteSize = uint32_t(block.size());
        sample = platform::SampleBuffer::createAudio(block, description, 1, presentationTime, {one}, &error);
    } else if (format == FourCC("ima4") || format == FourCC("lpcm") || format == FourCC("ulaw")
               || format == FourCC("alaw")) {
        // The number of samples below is a division by this value. With 4 bytes per packet a block
        // of 4096 bytes holds 1024 samples; leftover bytes are not counted.
        if (asbd->bytesPerPacket == 0)
            return nullptr;
        sample = platform::SampleBuffer::createAudio(block, description, int64_t(block.size() / asbd->bytesPerPacket),
                                                     presentationTime, {}, &error);
    } else {
        sample = platform::SampleBuffer::createAudio(block, description, 1, presentationTime, {}, &error);
    }
    if (!sample)
        KVRLogController::logMessage(QStringLiteral("Could not make an audio sample: %1").arg(error), 2, false);
    return sample;
}

std::shared_ptr<platform::SampleBuffer> KVRFFmpegMovieAssetReader::createCMSampleBufferWithCCPacket(const AVPacket *packet)
{
    if (!packet->data || packet->size <= 0 || !m_closedCaptionFormatDescription)
        return nullptr;
    platform::BlockBuffer block = platform::BlockBuffer::referencingPacket(*packet);
    if (block.isNull())
        return nullptr;
    const AVStream *stream = m_formatContext->streams[packet->stream_index];
    // MXF: the payload's length at byte 18, the payload from 19. Others: the
    // payload after the caption atom's 8-byte header. Both within the packet.
    std::size_t offset;
    std::size_t length;
    const uint8_t *data = block.data();
    // An atom starts with a 4-byte size followed by its 4-byte type. Requiring more than 8 bytes
    // keeps the comparison inside the block and leaves at least one byte of payload.
    const bool startsWithAtom = block.size() > 8
                                && (std::memcmp(data + 4, "cdat", 4) == 0 || std::memcmp(data + 4, "cdt2", 4) == 0);
    if (isMXF()) {
        if (block.size() < 19)
            return nullptr;
        offset = 19;
        length = data[18];
        // The length byte comes from the file, so it is checked against the real size before the
        // window is cut.
        if (offset + length > block.size())
            return nullptr;
    } else if (startsWithAtom) {
        offset = 8;
        length = block.size() - 8;
    } else if (stream->codecpar->codec_id == AV_CODEC_ID_EIA_608 && block.size() % 3 == 0) {
        // This demultiplexer hands out a QuickTime caption atom as caption
        // data triplets (marker, two bytes): the byte pairs of field 1 are
        // the atom's payload again.
        QByteArray pairs;
        for (std::size_t i = 0; i + 3 <= block.size(); i += 3) {
            // Bit 2 marks the triplet as valid and the low two bits name the field, 0 being field
            // 1. A marker of 0xFC is kept, 0xFD belongs to field 2 and is dropped, and 0xF8 is not
            // valid.
            if ((data[i] & 0x04) && (data[i] & 0x03) == 0)
                pairs.append(char(data[i + 1])).append(char(data[i + 2]));
        }
        // The collected pairs replace the packet's data, so the offset starts again at 0. If no
        // triplet was kept the length is 0 and no sample is made.
        block = platform::BlockBuffer::fromByteArray(pairs);
        offset = 0;
        length = block.size();
    } else {
        return nullptr;
    }
    if (length == 0)
        return nullptr;
    platform::SampleBuffer::Timing timing;
    timing.duration = scaledTime(packet->duration, stream->time_base);
    timing.presentationTime = scaledTime(packet->pts, stream->time_base);
    timing.decodeTime = MediaTime::invalid();
    QString error;
    auto sample = platform::SampleBuffer::createWithBlock(block.window(offset, length), m_closedCaptionFormatDescription,
                                                          1, timing, {length}, {}, &error);
    if (!sample)
        KVRLogController::logMessage(QStringLiteral("Could not make a caption sample: %1").arg(error), 2, false);
    return sample;
}

// ---- MPEG-2 times ---------------------------------------------------------------

int32_t KVRFFmpegMovieAssetReader::extractPtsFromMPEG2Header(AVPacket *packet)
{
    // Returns the picture's temporal reference, or -1 if the packet has no data or can't be
    // parsed, in which case neither the packet nor the group start is changed.
    if (!packet->data || packet->size <= 0)
        return -1;
    uint64_t frameType = 0;
    int32_t temporalReference = 0;
    if (!KVRMPEG2Utilities::parseBuffer(packet->data, std::size_t(packet->size), &frameType, &temporalReference))
        return -1;
    // Frame type 1 makes the packet a key packet even if the demultiplexer didn't flag it; the
    // assignment clears its other flags. Either kind of key packet starts a new group, from whose
    // decoding time the temporal references count.
    if (frameType == 1) {
        packet->flags = AV_PKT_FLAG_KEY;
        m_gopStartPTS = packet->dts;
    } else if (packet->flags & AV_PKT_FLAG_KEY) {
        m_gopStartPTS = packet->dts;
    }
    // A time from the container is left alone. Otherwise, with duration 3600, temporal reference
    // 2, group start 90000 and offset 3600, the result is 7200 + 90000 + 3600 = 100800.
    if (packet->pts == AV_NOPTS_VALUE)
        packet->pts = packet->duration * temporalReference + m_gopStartPTS + m_temporalOrderPtsOffset;
    return temporalReference;
}
