#include "KVRIOLib/decoding/KVRFFmpegMovieAssetReader.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "KVRIOLib/decoding/KVRMPEG2Utilities.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cmath>

using platform::MediaTime;

void KVRFFmpegMovieAssetReader::checkFrameType(AVPacket *packet)
{
    const uint8_t *data = packet->data;
    const int size = packet->size;
    if (!data || size < 5 || !(data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1))
        return;
    // The first slice decides: an IDR slice is a key frame.
    for (int i = 0; i + 6 <= size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1)
            continue;
        const int type = data[i + 3] & 0x1F;
        if (type == 5) {
            packet->flags |= AV_PKT_FLAG_KEY;
            return;
        }
        if (type >= 1 && type <= 4)
            return;
    }
}

void KVRFFmpegMovieAssetReader::seekVideoStream(int64_t timestamp, int flags)
{
    if (av_seek_frame(m_formatContext, m_videoStream->index, timestamp, flags) < 0
        && av_seek_frame(m_formatContext, m_videoStream->index, timestamp, AVSEEK_FLAG_BACKWARD) < 0)
        KVRLogController::logMessage(QStringLiteral("Could not seek to %1").arg(timestamp), 2, false);
}

void KVRFFmpegMovieAssetReader::seekToTime(double seconds, bool precisely, bool backwards)
{
    if (!m_videoStream || !m_formatContext)
        return;
    const AVRational timeBase = m_videoStream->time_base;
    const int64_t den = timeBase.den;
    const int64_t num = std::max(timeBase.num, 1);
    const int64_t startOffset = startOffsetOnVideoScale();

    // The target on the stream's time base, inside the clip. A time
    // that is no number is the clip's start; no time is beyond its end.
    if (std::isnan(seconds))
        seconds = -1;
    seconds = std::clamp(seconds, -1.0, 1e9);
    int64_t target = std::llround(seconds * double(den)) + startOffset;
    if (!(target >= startOffset)) { // also a time that is not a number
        target = startOffset;
        precisely = true;
    }
    target /= num;
    // The out point counts from the clip's first frame, as the target does.
    const MediaTime end = (m_outFramePoint + m_startOffset).convertScale(int32_t(den), MediaTime::Rounding::QuickTime);
    if (end.isNumeric() && target >= end.value() / num) {
        int64_t frame = num;
        if (m_videoStream->nb_frames > 0 && m_videoStream->duration != AV_NOPTS_VALUE && m_videoStream->duration > 0)
            frame = num * m_videoStream->duration / m_videoStream->nb_frames;
        target = end.value() / num - std::max<int64_t>(frame, 1);
    }

    // Reading starts over: no packet held from before the seek, no stream past
    // its out point.
    m_finishedReading = false;
    clearPacketBuffer();
    for (auto &entry : m_streamDictionaries)
        entry.second.isBeyondOutPoint = false;

    // The demultiplexer jumps near the target; the read-ahead below finds the
    // frame to decode from. A precise seek takes any frame at or before the
    // target: demultiplexers that place each stream on its own (QuickTime)
    // then start the sound at or before it too. At or after it, an
    // intra-frame clip's sound would start at the first sound packet after
    // the target, and the samples before that packet would be missing.
    seekVideoStream(target, precisely ? AVSEEK_FLAG_ANY | AVSEEK_FLAG_BACKWARD
                                      : (backwards ? AVSEEK_FLAG_BACKWARD : 0));
    m_seekContext.seekPoint = MediaTime(target, int32_t(den));
    m_seekContext.justSeeked = true;
    m_seekContext.checkForOpenGOP = false;

    // Read ahead from a usable key frame up to the target.
    const bool outsideQuickTime = m_assetType != KVRAssetTypeQuickTime;
    const bool checksH264 = outsideQuickTime && isVideoCodec("avc1");
    const bool repairsMPEG2 = needsMPEG2TimeRepair();
    const bool isMPEG = isVideoCodec("mp1v") || isVideoCodec("mp2v");
    int steps = 0;
    int64_t openGOPKeyFrameDts = AV_NOPTS_VALUE;
    bool fileEnded = false;
    auto stepBack = [&](int64_t to) {
        ++steps;
        seekVideoStream(to, AVSEEK_FLAG_BACKWARD);
        clearPacketBuffer();
    };
    for (;;) {
        Packet packet(av_packet_alloc());
        if (!packet || av_read_frame(m_formatContext, packet.get()) < 0) {
            fileEnded = true;
            break;
        }
        if (packet->stream_index != m_videoStream->index) {
            const AVStream *stream = m_formatContext->streams[packet->stream_index];
            if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO || (m_ccStream && stream == m_ccStream))
                bufferPacket(std::move(packet));
            continue;
        }
        if (checksH264)
            checkFrameType(packet.get());
        if (repairsMPEG2)
            extractPtsFromMPEG2Header(packet.get());
        const bool isKey = packet->flags & AV_PKT_FLAG_KEY;
        // A file whose first frames are no key frames would step back for
        // ever: after enough steps a frame is taken as it comes.
        const bool maySteps = steps < kMaximumSeekSteps;

        if (m_seekContext.justSeeked && maySteps) {
            int64_t duration = packet->duration;
            if (duration == 0) {
                MediaTime frameDuration;
                if (m_codecContext && m_codecContext->extradata && m_codecContext->extradata_size > 0
                    && KVRMPEG2Utilities::parseBuffer(m_codecContext->extradata,
                                                      std::size_t(m_codecContext->extradata_size), &frameDuration))
                    duration = frameDuration.convertScale(int32_t(den), MediaTime::Rounding::QuickTime).value();
                else
                    duration = MediaTime(1, 25).convertScale(int32_t(den), MediaTime::Rounding::QuickTime).value();
            }
            if (!isKey) {
                // Landed inside a GOP: one frame further back.
                stepBack(packet->dts - duration);
                m_seekContext.checkForOpenGOP = true;
                continue;
            }
            // A key frame past the target: the one before it is needed.
            if (precisely && packet->dts > m_seekContext.seekPoint.value()) {
                stepBack(packet->dts - duration);
                continue;
            }
        }
        bool landedOnKeyFrame = false;
        if (m_seekContext.justSeeked) {
            m_seekContext.justSeeked = false;
            landedOnKeyFrame = true;
            if (!precisely)
                m_seekContext.seekPoint = MediaTime(packet->pts, int32_t(den));
        }
        // An open GOP's leading frames need the GOP before. So does any
        // target shown before the key frame the seek found, also when the
        // demultiplexer went straight to that key frame: it is one of the
        // frames before it in presentation order.
        if (m_seekContext.checkForOpenGOP || landedOnKeyFrame) {
            m_seekContext.checkForOpenGOP = false;
            if (maySteps && packet->pts > m_seekContext.seekPoint.value() && precisely && packet->dts > 0
                && packet->dts != openGOPKeyFrameDts) {
                // Landing on this key frame again (nothing before it) takes it.
                openGOPKeyFrameDts = packet->dts;
                stepBack(m_seekContext.seekPoint.value() - m_maxPtsDtsDelta);
                m_seekContext.justSeeked = true;
                continue;
            }
        }
        // B frames show as a presentation time after the decoding time; the
        // look ends at the first frame that is not a key frame.
        if (m_needsToCheckForBFrames) {
            if (packet->pts != AV_NOPTS_VALUE && packet->dts != AV_NOPTS_VALUE && packet->pts > packet->dts)
                m_hasBFrames = true;
            if (!isKey)
                m_needsToCheckForBFrames = false;
        }
        // Frames before the target that no later frame refers to are skipped.
        // MPEG-1/2 pictures say themselves whether they are B pictures: their
        // times do not (MXF times the first picture after a seek as though it
        // were one). Elsewhere a key frame is never taken for one.
        bool isBFrame = m_hasBFrames && packet->pts == packet->dts && !isKey;
        if (isMPEG && packet->data && packet->size > 0) {
            uint64_t pictureType = 0;
            int32_t temporalReference = 0;
            if (KVRMPEG2Utilities::parseBuffer(packet->data, std::size_t(packet->size), &pictureType,
                                               &temporalReference))
                isBFrame = pictureType == 3;
        }
        if (packet->pts >= 0 && packet->pts < m_seekContext.seekPoint.value() && (m_isIFrameOnlyCodec || isBFrame))
            continue;
        // Kept for decoding. The first frame whose decoding time reaches the
        // target ends the read-ahead; a precise seek then aims at that time.
        const int64_t dts = packet->dts;
        bufferPacket(std::move(packet));
        if (dts != AV_NOPTS_VALUE && dts >= m_seekContext.seekPoint.value()) {
            if (precisely)
                m_seekContext.seekPoint = MediaTime(dts, int32_t(den));
            break;
        }
    }

    // Past the last frame: the last frame is the one shown. That is the
    // one shown last (the largest presentation time), and only when the
    // target lies beyond it: with B frames the decoding times of the last
    // frames stay below their presentation times, so the file can end before
    // a decoding time reaches a target that is still a frame of the clip.
    if (fileEnded) {
        int64_t lastShown = AV_NOPTS_VALUE;
        for (const Packet &packet : m_bufferedPacketList) {
            if (packet->stream_index == m_videoStream->index && packet->pts != AV_NOPTS_VALUE)
                lastShown = std::max(lastShown, packet->pts);
        }
        if (lastShown != AV_NOPTS_VALUE && lastShown < m_seekContext.seekPoint.value())
            m_seekContext.seekPoint = MediaTime(lastShown, int32_t(den));
    }
}

MediaTime KVRFFmpegMovieAssetReader::syncPTS() const
{
    if (!m_videoStream)
        return MediaTime(0, 1);
    const AVRational timeBase = m_videoStream->time_base;
    if (m_seekContext.seekPoint.timescale() == 0)
        return MediaTime(0, timeBase.den);
    return MediaTime(m_seekContext.seekPoint.value() * timeBase.num, timeBase.den) - m_startOffset;
}
