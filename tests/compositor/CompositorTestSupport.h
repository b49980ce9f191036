#pragma once

// Helpers of the compositor tests: a queue player that hands out a texture
// and audio bytes of its own (behind the queue player's interface), a data
// source that answers what the test sets and records what it is told, an
// item that records the times it is prepared for, and small formats.

#include "tests/doubles/CallRecorder.h"

#include "KVRIOLib/graphics/KVRCGItem.h"
#include "KVRIOLib/media/KVRDisplayMode.h"
#include "KVRIOLib/player/KVRPlayerItem.h"
#include "KVRIOLib/player/KVRQueuePlayer.h"
#include "KVRIOLib/playout/KVRCGRendererDataSource.h"
#include "KVRIOLib/render/KVROpenGLContext.h"
#include "KVRIOLib/render/KVROpenGLTexture.h"
#include "KVRIOLib/render/KVRShaderID.h"
#include "platform/AudioStreamBasicDescription.h"

#include <QColor>
#include <QOpenGLFunctions_3_3_Core>
#include <QSize>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

namespace compositortest {

// A format small enough for fast passes: 320 x 180, 29.97 progressive.
inline KVRDisplayMode::Ptr smallFormat(int width = 320, int height = 180)
{
    return std::make_shared<KVRDisplayMode>(QStringLiteral("Test %1x%2").arg(width).arg(height), 1001, 30000, width,
                                            height, KVRFieldDominanceProgressive);
}

// Linear PCM at 48 kHz: float or signed integer samples, interleaved.
inline platform::AudioStreamBasicDescription pcmFormat(uint32_t channels, uint32_t bits, bool isFloat)
{
    platform::AudioStreamBasicDescription format;
    format.sampleRate = 48000.0;
    format.formatID = platform::kAudioFormatLinearPCM.value();
    format.formatFlags = (isFloat ? platform::kAudioFormatFlagIsFloat : platform::kAudioFormatFlagIsSignedInteger)
                         | platform::kAudioFormatFlagIsPacked;
    format.bytesPerFrame = channels * bits / 8;
    format.bytesPerPacket = format.bytesPerFrame;
    format.framesPerPacket = 1;
    format.channelsPerFrame = channels;
    format.bitsPerChannel = bits;
    return format;
}

// A queue player whose pulls hand out what the test gives it: a texture of
// one colour (made at the first pull, on the rendering thread), a clip on
// air of its own, audio bytes of one repeated sample. It records the pulls.
class ScriptedQueuePlayer : public KVRQueuePlayer
{
public:
    explicit ScriptedQueuePlayer(QColor color = Qt::transparent, const QString &name = QStringLiteral("Scripted"))
        : KVRQueuePlayer(name), m_color(color)
    {
    }

    bool nextTexture(std::shared_ptr<KVROpenGLTexture> *outTexture, uint64_t *outShader, QRectF *outFrame,
                     platform::Error *) override
    {
        std::lock_guard lock(m_mutex);
        fieldsPulled.push_back(fieldToRender());
        if (!m_texture) {
            const QSize size(16, 16);
            std::vector<uint8_t> pixels(size_t(size.width() * size.height()) * 4);
            for (size_t i = 0; i < pixels.size(); i += 4) {
                // Premultiplied, as the item programs expect.
                const double alpha = m_color.alphaF();
                pixels[i] = uint8_t(m_color.red() * alpha + 0.5);
                pixels[i + 1] = uint8_t(m_color.green() * alpha + 0.5);
                pixels[i + 2] = uint8_t(m_color.blue() * alpha + 0.5);
                pixels[i + 3] = uint8_t(m_color.alpha());
            }
            const GLuint name = KVROpenGLTexture::create2DTextureWithSize(QSizeF(size), pixels.data(), GL_RGBA, -1);
            m_texture = std::make_shared<KVROpenGLTexture>(
                QStringLiteral("Scripted"), GL_TEXTURE_2D, name, nullptr, QSizeF(size), GL_LINEAR, GL_LINEAR,
                GL_CLAMP_TO_EDGE, 0, 0, 0, nullptr, KVRTextureState::Uploaded, false);
        }
        if (outTexture)
            *outTexture = m_texture;
        if (outShader)
            *outShader = KVRShaderTexture;
        if (outFrame)
            *outFrame = QRectF(0, 0, 0, 0); // the item keeps its own frame
        return true;
    }

    ItemPtr currentItem() const override
    {
        std::lock_guard lock(m_mutex);
        return m_currentItem;
    }
    // A clip on air made from the dictionary (no file: it opens no session).
    void putOnAir(const QVariantMap &dictionary)
    {
        auto item = KVRPlayerItem::createWithDictionary(dictionary, nullptr, {}, nullptr, nullptr);
        std::lock_guard lock(m_mutex);
        m_currentItem = std::move(item);
    }

    // Each pull hands out count frames of the sample, repeated.
    const uint8_t *nextAudioSamples(uint64_t count, uint64_t *outSizeInBytes) override
    {
        std::lock_guard lock(m_mutex);
        audioCountsPulled.push_back(count);
        if (m_sample.isEmpty()) {
            if (outSizeInBytes)
                *outSizeInBytes = 0;
            return nullptr;
        }
        m_audio.clear();
        for (uint64_t i = 0; i < count; ++i)
            m_audio.append(m_sample);
        if (outSizeInBytes)
            *outSizeInBytes = uint64_t(m_audio.size());
        return reinterpret_cast<const uint8_t *>(m_audio.constData());
    }
    void setAudioSample(const QByteArray &oneFrame)
    {
        std::lock_guard lock(m_mutex);
        m_sample = oneFrame;
    }

    std::shared_ptr<platform::SampleBuffer> nextClosedCaptionSampleBuffer() override
    {
        std::lock_guard lock(m_mutex);
        ++captionPulls;
        return caption;
    }

    // Read after the passes.
    std::vector<int32_t> fieldsPulled;
    std::vector<uint64_t> audioCountsPulled;
    int captionPulls = 0;
    std::shared_ptr<platform::SampleBuffer> caption;

private:
    mutable std::mutex m_mutex;
    const QColor m_color;
    std::shared_ptr<KVROpenGLTexture> m_texture;
    ItemPtr m_currentItem;
    QByteArray m_sample;
    QByteArray m_audio;
};

// Answers what the test sets; records "resetProjectsForNewOutputSettings"
// (and runs the test's hook then).
class RecordingRendererDataSource : public KVRCGRendererDataSource
{
public:
    ItemList itemsToDraw() override { return locked(draw); }
    ItemList selectedItemsToDraw() override { return locked(selected); }
    ItemList itemsToPrepare() override { return locked(prepare); }
    std::shared_ptr<KVRCGProjectInterface> activeProject() override
    {
        std::lock_guard lock(mutex);
        return active;
    }
    ProjectList projectsToRender() override
    {
        std::lock_guard lock(mutex);
        return projects;
    }
    std::shared_ptr<KVRCGProjectInterface> closedCaptionProject() override
    {
        std::lock_guard lock(mutex);
        return captionProject;
    }
    void resetProjectsForNewOutputSettings() override
    {
        recorder.record(QStringLiteral("resetProjectsForNewOutputSettings"));
        if (onReset)
            onReset();
    }

    std::mutex mutex; // guards the answers while passes run
    ItemList draw, selected, prepare;
    std::shared_ptr<KVRCGProjectInterface> active;
    ProjectList projects;
    std::shared_ptr<KVRCGProjectInterface> captionProject;
    std::function<void()> onReset;
    vantelo::test::CallRecorder recorder;

private:
    ItemList locked(const ItemList &list)
    {
        std::lock_guard lock(mutex);
        return list;
    }
};

// Records every time it is prepared for.
class TimeRecordingItem : public KVRCGItem
{
public:
    explicit TimeRecordingItem(ConstructionKey key) : KVRCGItem(key) {}
    void prepareForTime(double time) override
    {
        {
            std::lock_guard lock(m_timesMutex);
            m_times.push_back(time);
        }
        KVRCGItem::prepareForTime(time);
    }
    std::vector<double> times() const
    {
        std::lock_guard lock(m_timesMutex);
        return m_times;
    }

private:
    mutable std::mutex m_timesMutex;
    std::vector<double> m_times;
};

} // namespace compositortest
