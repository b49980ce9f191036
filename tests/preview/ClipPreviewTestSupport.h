#pragma once

// Helpers of the tests of the clip players (the asset preview view and the
// clip preview layer) on the preview clips of scripts/make-fixtures.sh
// (preview_clip): each frame carries its number n in its luma (left half
// 32 + 12 × (n mod 16), right half 32 + 12 × floor(n / 16)) and its sound
// the level (n + 1) × 300 on both channels.

#include "platform/PixelBuffer.h"

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace vantelo::test {

// The number a '2vuy' picture of a preview clip shows; -1 for a picture
// that shows none (black, a sound file's picture).
int frameNumberOfPicture(platform::PixelBuffer &picture);
// The same read from an RGB image of the picture drawn into `area`.
int frameNumberOfImage(const QImage &image, const QRect &area);

// The frame a chunk of 16-bit interleaved sound belongs to, by the level of
// its middle sample frame; -1 for silence.
int frameNumberOfSound(const QByteArray &chunk, uint32_t bytesPerFrame);
// Whether every sample of the chunk but its first frame (which may still
// carry the previous frame's level) holds `level`.
bool soundHoldsLevel(const QByteArray &chunk, int level);
// Whether the chunk is all zeros.
bool isSilent(const QByteArray &chunk);

// One picture handed to a player: its number, whether it came from the
// main thread (a report, a step) or from a tick, and whether the player
// was playing then.
struct ShownPicture
{
    int number = -1;
    bool onMainThread = false;
    bool whilePlaying = false;
};

// Pictures and calls recorded from several threads.
class ThreadSafeLog
{
public:
    void addPicture(const ShownPicture &picture);
    void addCall(const QString &call);
    std::vector<ShownPicture> pictures() const;
    QStringList calls() const;
    int count(const QString &call) const;
    // The numbers of the pictures shown by ticks, in order.
    std::vector<int> tickNumbers() const;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::vector<ShownPicture> m_pictures;
    QStringList m_calls;
};

bool isMainThread();

} // namespace vantelo::test
