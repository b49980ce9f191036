/*
 * Turns pictures and sound of the preview clips back into frame numbers, and logs what the players
 * under test do. A raw 4:2:2 picture and a drawn RGB image are each reduced to two average lumas,
 * which one shared function decodes; sound is decoded from a single sample. The log takes its
 * mutex in each method, because ticks append to it on one thread while a test reads it on another.
 */
#include "ClipPreviewTestSupport.h"

#include <QCoreApplication>
#include <QThread>

#include <cmath>
#include <cstring>

namespace vantelo::test {

namespace {

// A digit of 0 to 15 gives a luma of 32 to 212, so the two halves together tell 256 frames apart.
constexpr double kFirstLevel = 32;
constexpr double kLevelStep = 12;
constexpr int kSoundStep = 300;

// The number shown by the lumas of the two halves; -1 when either is not
// one of the clips' levels.
int numberFromLumas(double left, double right)
{
    const double low = (left - kFirstLevel) / kLevelStep;
    const double high = (right - kFirstLevel) / kLevelStep;
    // The tolerance of 0.3 of a step is 3.6 luma levels either way. Video black, luma 16, gives
    // (16 - 32) / 12 = -1.33 and so counts as no number.
    if (low < -0.3 || high < -0.3 || std::fabs(low - std::round(low)) > 0.3
        || std::fabs(high - std::round(high)) > 0.3)
        return -1;
    // Lumas 56 and 68 give the digits 2 and 3, hence 3 * 16 + 2 = frame 50.
    return int(std::lround(high)) * 16 + int(std::lround(low));
}

} // namespace

int frameNumberOfPicture(platform::PixelBuffer &picture)
{
    if (picture.pixelFormat() != platform::kPixelFormat422YpCbCr8
        || picture.lockBaseAddress(platform::PixelBuffer::LockReadOnly) != platform::PixelBufferResult::Success)
        return -1;
    const int width = picture.width();
    const int height = picture.height();
    // The middle of each half, away from the edges and the boundary.
    double sums[2] = {};
    int counts[2] = {};
    for (int y = height * 3 / 8; y < height * 5 / 8; ++y) {
        const uint8_t *row = picture.baseAddress() + std::size_t(y) * picture.bytesPerRow();
        for (int half = 0; half < 2; ++half) {
            // With a width of 640 the halves are sampled over columns 80 to 239 and 400 to 559.
            for (int x = width * (1 + 4 * half) / 8; x < width * (3 + 4 * half) / 8; ++x) {
                // '2vuy' stores Cb Y Cr Y, so the luma of pixel x is the odd byte 2x + 1.
                sums[half] += row[std::size_t(x) * 2 + 1];
                ++counts[half];
            }
        }
    }
    picture.unlockBaseAddress(platform::PixelBuffer::LockReadOnly);
    // A picture of very few rows or columns yields no samples; returning here avoids dividing by
    // zero.
    if (counts[0] == 0 || counts[1] == 0)
        return -1;
    return numberFromLumas(sums[0] / counts[0], sums[1] / counts[1]);
}

int frameNumberOfImage(const QImage &image, const QRect &area)
{
    double sums[2] = {};
    int counts[2] = {};
    for (int y = area.top() + area.height() * 3 / 8; y < area.top() + area.height() * 5 / 8; ++y) {
        for (int half = 0; half < 2; ++half) {
            for (int x = area.left() + area.width() * (1 + 4 * half) / 8;
                 x < area.left() + area.width() * (3 + 4 * half) / 8; ++x) {
                const QRgb pixel = image.pixel(x, y);
                sums[half] += (qRed(pixel) + qGreen(pixel) + qBlue(pixel)) / 3.0;
                ++counts[half];
            }
        }
    }
    if (counts[0] == 0 || counts[1] == 0)
        return -1;
    // Full-range grey back to video-range luma.
    auto luma = [](double grey) { return 16.0 + grey * 219.0 / 255.0; };
    // Black, grey 0, maps to luma 16 and is rejected just as in a raw picture.
    return numberFromLumas(luma(sums[0] / counts[0]), luma(sums[1] / counts[1]));
}

int frameNumberOfSound(const QByteArray &chunk, uint32_t bytesPerFrame)
{
    if (bytesPerFrame == 0 || chunk.size() < qsizetype(bytesPerFrame))
        return -1;
    const qsizetype frames = chunk.size() / qsizetype(bytesPerFrame);
    int16_t sample = 0;
    // Copied with memcpy because the byte offset need not be aligned for int16_t. Only the first
    // channel of the middle frame is read: a sample of 1500 gives 5 - 1 = frame 4.
    std::memcpy(&sample, chunk.constData() + (frames / 2) * qsizetype(bytesPerFrame), sizeof(sample));
    if (sample == 0)
        return -1;
    return int(std::lround(double(sample) / kSoundStep)) - 1;
}

bool soundHoldsLevel(const QByteArray &chunk, int level)
{
    const qsizetype count = chunk.size() / 2;
    // Both channels of the first frame may still carry the level before.
    for (qsizetype i = 2; i < count; ++i) {
        int16_t sample = 0;
        std::memcpy(&sample, chunk.constData() + i * 2, sizeof(sample));
        if (std::abs(sample - level) > 1)
            return false;
    }
    // With two samples or fewer the loop checked nothing, so the answer is false.
    return count > 2;
}

bool isSilent(const QByteArray &chunk)
{
    // An empty chunk counts as silent.
    for (char byte : chunk) {
        if (byte != 0)
            return false;
    }
    return true;
}

void ThreadSafeLog::addPicture(const ShownPicture &picture)
{
    std::lock_guard locker(m_mutex);
    m_pictures.push_back(picture);
}

void ThreadSafeLog::addCall(const QString &call)
{
    std::lock_guard locker(m_mutex);
    m_calls.append(call);
}

std::vector<ShownPicture> ThreadSafeLog::pictures() const
{
    // The copy is made under the lock, so callers can walk it while ticks go on appending.
    std::lock_guard locker(m_mutex);
    return m_pictures;
}

QStringList ThreadSafeLog::calls() const
{
    std::lock_guard locker(m_mutex);
    return m_calls;
}

int ThreadSafeLog::count(const QString &call) const
{
    std::lock_guard locker(m_mutex);
    return int(m_calls.count(call));
}

std::vector<int> ThreadSafeLog::tickNumbers() const
{
    std::lock_guard locker(m_mutex);
    std::vector<int> numbers;
    for (const ShownPicture &picture : m_pictures) {
        if (!picture.onMainThread)
            numbers.push_back(picture.number);
    }
    return numbers;
}

void ThreadSafeLog::clear()
{
    std::lock_guard locker(m_mutex);
    m_pictures.clear();
    m_calls.clear();
}

bool isMainThread()
{
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

} // namespace vantelo::test
