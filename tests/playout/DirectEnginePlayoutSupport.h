#pragma once

// Helpers of the tests that play through the direct engine: "Virtual Output
// 1" of the test program's plug-ins in step mode, the frames it hands back
// read as the index clips' numbers and sound, and a fixture that owns an
// engine, its recording owner and scripted clips.

#include "DirectEngineTestSupport.h"
#include "KVRIOLib/Utilities/AudioCadence.h"
#include "KVRIOLib/decoding/KVRSessionBase.h"
#include "NexavoTestSupport.h"
#include "TestSupport.h"

#include <QUrl>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace directenginetest {

// Settings of "Virtual Output 1" for a test: step mode (nothing is pulled
// until the test steps), frames discarded, 16-bit stereo.
struct OutputSettings
{
    QString displayMode = QStringLiteral("PAL");
    QString bufferFormat = QStringLiteral("2vuy");
    bool force169 = false;
    QString clock = QStringLiteral("step");
    QString sink = QStringLiteral("discard");
    QString url{};
};

inline std::shared_ptr<KVRDeviceOutput> configuredOutput(const OutputSettings &settings)
{
    for (const auto &output : KVREngineBase::availableOutputs()) {
        if (output->name() != QLatin1String("Virtual Output 1"))
            continue;
        output->setSettingsDictionary({
            {QStringLiteral("sink"), settings.sink},
            {QStringLiteral("url"), settings.url},
            {QStringLiteral("clock"), settings.clock},
            {QStringLiteral("bufferFormat"), settings.bufferFormat},
            {QStringLiteral("numberOfChannels"), 2},
            {QStringLiteral("bitsPerChannel"), 16},
            {QStringLiteral("displayModeName"), settings.displayMode},
            {QStringLiteral("force169"), settings.force169},
        });
        const auto mode = output->selectedDisplayMode();
        return mode && mode->name() == settings.displayMode ? output : nullptr;
    }
    return nullptr;
}

// One frame the output got, read back.
struct OutFrame
{
    int number = -1;       // the index clip's frame number; kBlack, kOther
    int audioNumber = -1;  // the number the sound tells; kSilence, kOther
    uint64_t numberOfSamples = 0;
    int width = 0;
    int height = 0;
    std::size_t bytesPerRow = 0;
    QString pixelFormat;
    QByteArray picture;
    QByteArray audio;

    static constexpr int kBlack = -1;
    static constexpr int kOther = -2;
    static constexpr int kSilence = -1;

    // Byte of the picture at a row and byte offset in the row.
    uint8_t at(int row, int byte) const { return uint8_t(picture.at(qsizetype(row) * qsizetype(bytesPerRow) + byte)); }
};

// The number a '2vuy' picture of an index clip shows (see index_av_clip in
// scripts/make-fixtures.sh: left half 32 + 12 × (n mod 16), right half
// 32 + 12 × floor(n / 16)), read in the middle row; black, or another
// picture.
inline int indexOfPicture(const OutFrame &frame)
{
    if (frame.pixelFormat != QLatin1String("2vuy") || frame.picture.isEmpty())
        return OutFrame::kOther;
    const int row = frame.height / 2;
    const int left = (frame.width / 4) & ~1;
    const int right = (3 * frame.width / 4) & ~1;
    const int lumaLeft = frame.at(row, left * 2 + 1);
    const int lumaRight = frame.at(row, right * 2 + 1);
    if (lumaLeft == 16 && lumaRight == 16 && frame.at(row, left * 2) == 128)
        return OutFrame::kBlack;
    const int low = int(std::lround((lumaLeft - 32) / 12.0));
    const int high = int(std::lround((lumaRight - 32) / 12.0));
    if (low < 0 || low > 15 || high < 0 || std::abs(lumaLeft - (32 + 12 * low)) > 3
        || std::abs(lumaRight - (32 + 12 * high)) > 3)
        return OutFrame::kOther;
    return high * 16 + low;
}

// The number the 16-bit stereo sound of an index clip tells (every sample
// 64 × (n + 1)): silence, or kOther when the samples differ.
inline int indexOfSound(const QByteArray &audio)
{
    const qsizetype samples = audio.size() / 2;
    if (samples == 0)
        return OutFrame::kOther;
    int16_t first = 0;
    std::memcpy(&first, audio.constData(), 2);
    for (qsizetype i = 1; i < samples; ++i) {
        int16_t value = 0;
        std::memcpy(&value, audio.constData() + 2 * i, 2);
        if (value != first)
            return OutFrame::kOther;
    }
    if (first == 0)
        return OutFrame::kSilence;
    return first % 64 == 0 ? first / 64 - 1 : OutFrame::kOther;
}

inline OutFrame outFrame(const QVariant &record)
{
    const QVariantMap map = record.toMap();
    OutFrame frame;
    frame.numberOfSamples = map.value(QStringLiteral("numberOfSamples")).toULongLong();
    frame.width = map.value(QStringLiteral("width")).toInt();
    frame.height = map.value(QStringLiteral("height")).toInt();
    frame.bytesPerRow = std::size_t(map.value(QStringLiteral("bytesPerRow")).toULongLong());
    frame.pixelFormat = map.value(QStringLiteral("pixelFormat")).toString();
    frame.picture = map.value(QStringLiteral("picture")).toByteArray();
    frame.audio = map.value(QStringLiteral("audio")).toByteArray();
    frame.number = indexOfPicture(frame);
    frame.audioNumber = indexOfSound(frame.audio);
    return frame;
}

// The dictionary of a generated clip.
inline QVariantMap fixtureClip(const QString &fileName, const QVariantMap &more = {})
{
    QVariantMap dictionary{{keys::itemURL, QUrl::fromLocalFile(vantelo::test::fixturePath(fileName))}};
    for (auto it = more.cbegin(); it != more.cend(); ++it)
        dictionary.insert(it.key(), it.value());
    return dictionary;
}

// An engine on "Virtual Output 1" in step mode, with a recording owner and
// scripted clips.
class SteppedEngineTest : public ::testing::Test
{
protected:
    void TearDown() override { stop(); }

    // A new engine and owner on the output set up as given; the engine is
    // not started.
    void make(const OutputSettings &settings = {})
    {
        stop();
        m_owner = std::make_unique<RecordingEngineDelegate>();
        m_clips = std::make_unique<ScriptedClips>();
        m_output = configuredOutput(settings);
        ASSERT_NE(m_output, nullptr);
        m_engine = TestableOstrel::create();
        m_engine->setDelegate(m_owner.get());
        m_engine->setSelectedOutput(m_output);
        m_engine->setItemSessionFactory(m_clips->factory());
    }
    // make() and startEngine.
    void start(const OutputSettings &settings = {})
    {
        make(settings);
        ASSERT_TRUE(m_engine->startEngine());
    }

    void stop()
    {
        if (m_clips)
            m_clips->openGate();
        if (m_engine) {
            if (m_engine->enginePlaybackStatus() != KVREnginePlaybackStatusClosed)
                m_engine->stopEngine();
            m_engine->setDelegate(nullptr);
        }
        m_engine.reset();
        // What the engine queued for the main queue finds no engine.
        vantelo::test::spinFor(std::chrono::milliseconds(0));
    }

    // Pulls frames one at a time, letting the main queue deliver what each
    // one queued before the next (callbacks read the status when they run).
    QList<OutFrame> step(int count = 1)
    {
        QList<OutFrame> frames;
        for (int i = 0; i < count; ++i) {
            const QVariantList records = nexavotest::step(m_output, 1);
            EXPECT_EQ(records.size(), 1);
            for (const QVariant &record : records)
                frames.append(outFrame(record));
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
        }
        return frames;
    }

    std::shared_ptr<KVRItem> itemAt(qsizetype index) const
    {
        const auto items = m_engine->itemArray();
        return index < items.size() ? items.at(index) : nullptr;
    }

    // Waits until the item at that place in the list has a session that
    // holds enough frames to play.
    bool waitForReady(qsizetype index, std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        return vantelo::test::spinUntil(
            [&] {
                const auto item = itemAt(index);
                return item && item->decompressionSession() && item->decompressionSession()->isReadyForPlayback();
            },
            timeout);
    }

    // Waits until the item at that place in the list has decoded its whole
    // clip (the clips here are short: all of one fits the read-ahead).
    bool waitForDecoded(qsizetype index, std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        return vantelo::test::spinUntil(
            [&] {
                const auto item = itemAt(index);
                return item && item->decompressionStatus() >= KVRSessionStatusFinished;
            },
            timeout);
    }

    // Lets the delegate queue run what was queued there so far.
    void settle() const
    {
        onDelegateQueue(m_engine, [] {});
        onDelegateQueue(m_engine, [] {});
    }

    std::unique_ptr<RecordingEngineDelegate> m_owner;
    std::unique_ptr<ScriptedClips> m_clips;
    std::shared_ptr<KVRDeviceOutput> m_output;
    std::shared_ptr<TestableOstrel> m_engine;
};

inline QList<int> numbers(const QList<OutFrame> &frames)
{
    QList<int> result;
    for (const OutFrame &frame : frames)
        result.append(frame.number);
    return result;
}

} // namespace directenginetest
