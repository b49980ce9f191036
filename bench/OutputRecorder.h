#pragma once

// Stands between a device output and the engine that feeds it, passes every
// pull on and tallies what it carried, for the playout benchmarks that play
// the index clips of the fixtures (scripts/make-fixtures.sh): each picture
// carries its clip and frame number as bars across its middle rows, its
// sound (two channels of 24 bits here) a level per frame, 64 x (n + 1) in
// 16 bits for frame n.

#include "KVRIOLib/devices/KVRDeviceOutputDelegate.h"
#include "platform/PixelBuffer.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

namespace bench {

// The bars of an index clip's band along one '2vuy' row: {clip, frame}, the
// clip's number from x = 160 (3 bits) and the frame's from x = 480 (8 bits),
// 80 pixels a bit, each -1 where a bar is neither clearly above nor clearly
// below the grey beside them (at x = 1800). Read against that grey, so that
// a half-transparent logo over the whole picture, which shifts both alike,
// does not change them.
inline std::pair<int, int> indexBarsOf(const uint8_t *line)
{
    const int grey = line[1800 * 2 + 1];
    const auto bits = [&](int x0, int count) {
        int value = 0;
        for (int b = 0; b < count; ++b) {
            const int luma = line[(x0 + 80 * b + 40) * 2 + 1];
            if (luma > grey + 20)
                value |= 1 << b;
            else if (luma > grey - 20)
                return -1;
        }
        return value;
    };
    return {bits(160, 3), bits(480, 8)};
}

// The (clip, frame) a '2vuy' 1920 x 1080 picture carries in its top field's
// middle row; {0, -1} for black or another picture.
inline std::pair<int, int> indexCodesOf(const uint8_t *picture, std::size_t bytesPerRow, int height)
{
    constexpr int row = 540;
    if (!picture || height <= row)
        return {0, -1};
    const uint8_t *line = picture + std::size_t(row) * bytesPerRow;
    if (line[1800 * 2 + 1] < 60)
        return {0, -1};
    const auto [clip, frame] = indexBarsOf(line);
    if (clip <= 0 || frame < 0)
        return {0, -1};
    return {clip, frame};
}

class OutputRecorder : public KVRDeviceOutputDelegate
{
public:
    explicit OutputRecorder(KVRDeviceOutputDelegate *engine) : m_engine(engine) {}

    void copyNextPixelBuffer(std::shared_ptr<platform::PixelBuffer> *pixelBuffer, const void **audioSamples,
                             uint64_t numberOfSamples, std::shared_ptr<platform::SampleBuffer> *closedCaptionBuffer,
                             bool preroll) override
    {
        m_engine->copyNextPixelBuffer(pixelBuffer, audioSamples, numberOfSamples, closedCaptionBuffer, preroll);
        std::pair<int, int> codes{0, -1};
        if (pixelBuffer && *pixelBuffer) {
            platform::PixelBuffer &picture = **pixelBuffer;
            if (picture.lockBaseAddress(platform::PixelBuffer::LockReadOnly) == platform::PixelBufferResult::Success) {
                codes = indexCodesOf(picture.baseAddress(), picture.bytesPerRow(), int(picture.height()));
                picture.unlockBaseAddress(platform::PixelBuffer::LockReadOnly);
            }
        }
        // Two channels of 24 bits, packed: the first channel's middle sample.
        int level = -1;
        if (audioSamples && *audioSamples && numberOfSamples > 0) {
            const auto *bytes = static_cast<const uint8_t *>(*audioSamples) + (numberOfSamples / 2) * 6;
            const int32_t value =
                int32_t((uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16) << 8) >> 8;
            level = value / (64 * 256) - 1; // the frame whose sound it is
        }
        std::lock_guard lock(m_mutex);
        ++pulls;
        samples += numberOfSamples;
        if (codes.first == 0) {
            ++black;
        } else if (codes == m_last) {
            ++repeated;
        } else if (codes.first == m_last.first && codes.second > m_last.second + 1) {
            lost += codes.second - m_last.second - 1;
        }
        if (codes.first > 0 && codes != m_last && level >= 0)
            ++offsets[level - codes.second];
        clips[codes.first] += 1;
        m_last = codes;
    }
    void logMessage(const QString &message, int32_t level, bool show) override
    {
        m_engine->logMessage(message, level, show);
    }

    // Forgets what was tallied (the picture last seen stays).
    void reset()
    {
        std::lock_guard lock(m_mutex);
        pulls = samples = black = repeated = lost = 0;
        offsets.clear();
        clips.clear();
    }

    std::mutex m_mutex; // guards the tallies
    long long pulls = 0;
    long long samples = 0;
    long long black = 0;
    long long repeated = 0;
    long long lost = 0;
    std::map<int, long long> offsets; // sound frame - picture frame: count
    std::map<int, long long> clips;   // clip number (0 black): pulls

private:
    KVRDeviceOutputDelegate *const m_engine;
    std::pair<int, int> m_last{0, -1};
};

} // namespace bench
