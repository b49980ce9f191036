// The GPU engine on a real GL context: start and stop sequencing with its
// failures, the status mapping and its delivery to the delegate, the
// playback status, transport through the mixer, and the hardware test.

#include "MixerTestSupport.h"

#include "KVRIOLib/player/KVRPlaybackStatus.h"
#include "KVRIOLib/playout/KVRNexavoLink.h"
#include "KVRIOLib/playout/KVRTorvexaEngineFactory.h"
#include "KVRIOLib/playout/KVRTorvexaEngineLib.h"
#include "platform/FourCC.h"
#include "tests/doubles/ShownLogMessages.h"
#include "tests/playout/NexavoTestSupport.h"
#include "tests/doubles/TechnicalLogWindow.h"

#include <QCoreApplication>
#include <QImage>

#include <map>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

using namespace mixertest;

namespace {

// An output whose running state the test sees and can change (a device that
// goes away stops by itself), and that may refuse to start.
class EngineTestOutput : public TestOutput
{
public:
    using TestOutput::TestOutput;

    bool isRunning() const override { return running.load(); }
    // Pulled by the test, frame by frame: no deadline, as the virtual
    // output's step clock.
    bool isRealTimeClock() const override { return false; }
    bool startPlayback(QString *text) override
    {
        ++starts;
        if (!refusal.isNull()) {
            if (text)
                *text = refusal;
            return false;
        }
        running.store(true);
        return true;
    }
    void stopPlayback() override
    {
        ++stops;
        running.store(false);
    }

    std::atomic<bool> running{false};
    QString refusal;
    int starts = 0;
    int stops = 0;
};

// The engine's delegate: hands out clips and records the statuses it is told,
// and whether they came on the main thread.
class RecordingEngineDelegate : public RecordingMainQueueDelegate
{
public:
    void playbackStatusDidChange(KVREnginePlaybackStatus status) override
    {
        std::lock_guard lock(m_statusMutex);
        m_statuses.push_back(status);
        m_onMainThread = m_onMainThread && QThread::currentThread() == qApp->thread();
    }
    std::vector<int32_t> statuses() const
    {
        std::lock_guard lock(m_statusMutex);
        return m_statuses;
    }
    bool statusesOnMainThread() const
    {
        std::lock_guard lock(m_statusMutex);
        return m_onMainThread;
    }

private:
    mutable std::mutex m_statusMutex;
    std::vector<int32_t> m_statuses;
    bool m_onMainThread = true;
};

void drainMainQueue()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

class KVRTorvexaEngine : public ::testing::Test
{
public:
    void SetUp() override { make(); }

    void TearDown() override
    {
        if (m_engine && m_engine->videoMixer()->isRunning())
            m_engine->stopEngine();
        const std::weak_ptr<KVRVideoMixer> mixer = m_engine ? m_engine->videoMixer() : nullptr;
        m_engine.reset();
        drainMainQueue();
        vantelo::test::spinUntil([&] { return mixer.expired(); });
        KVRTorvexaEngineLib::setGLSLVersionForTesting(std::nullopt);
    }

    void make(const char *format = "2vuy")
    {
        if (m_engine && m_engine->videoMixer()->isRunning())
            m_engine->stopEngine();
        m_engine.reset();
        m_output = std::make_shared<EngineTestOutput>(pal(), platform::FourCC::fromString(QLatin1String(format)));
        m_engine = KVRTorvexaEngineLib::create();
        m_engine->setDelegate(&m_delegate);
        m_engine->setSelectedOutput(m_output);
        m_output->setPacedBy(m_engine->videoMixer().get());
    }

    std::shared_ptr<EngineTestOutput> m_output;
    RecordingEngineDelegate m_delegate;
    std::shared_ptr<KVRTorvexaEngineLib> m_engine;
};

} // namespace

TEST_F(KVRTorvexaEngine, StartFailuresLeaveEverythingClosedAndSayWhyAtLevelZero)
{
    struct Case
    {
        const char *name;
        std::function<void(KVRTorvexaEngine &)> arrange;
        QString text;
        int outputStarts;
    };
    const Case cases[] = {
        {"no delegate", [](KVRTorvexaEngine &t) { t.m_engine->setDelegate(nullptr); },
         QStringLiteral("Engine delegate not set"), 0},
        {"no output", [](KVRTorvexaEngine &t) { t.m_engine->setSelectedOutput(nullptr); },
         QStringLiteral("No video ouput selected"), 0},
        {"output already running", [](KVRTorvexaEngine &t) { t.m_output->running.store(true); },
         QStringLiteral("Output need to be stopped before starting it again"), 0},
        {"mixer refuses v210", [](KVRTorvexaEngine &t) { t.make("v210"); },
         QStringLiteral("Invalid DisplayMode/BufferFormat: %1 %2")
             .arg(KVRDisplayMode::descriptionForDisplayMode(*pal()), QString::number(int(platform::FourCC("v210")))),
         0},
        {"output refuses", [](KVRTorvexaEngine &t) { t.m_output->refusal = QStringLiteral("Device busy"); },
         QStringLiteral("Device busy"), 1},
        {"output refuses without a reason", [](KVRTorvexaEngine &t) { t.m_output->refusal = QStringLiteral(""); },
         QStringLiteral("Output did not start"), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        make();
        c.arrange(*this);
        const bool wasRunning = m_output->running.load();
        vantelo::test::ShownLogMessages shown;
        EXPECT_FALSE(m_engine->startEngine());
        EXPECT_EQ(shown.messages(), QStringList{QStringLiteral("0 ") + c.text});
        EXPECT_EQ(m_engine->enginePlaybackStatus(), KVREnginePlaybackStatusClosed);
        EXPECT_FALSE(m_engine->videoMixer()->isRunning());
        EXPECT_EQ(m_engine->videoMixer()->mainQueuePlayer(), nullptr);
        EXPECT_EQ(m_output->starts, c.outputStarts);
        EXPECT_EQ(m_output->running.load(), wasRunning);
        EXPECT_EQ(m_output->delegate(), nullptr);
        EXPECT_FALSE(m_engine->nexavoLink()->isOpen());
        drainMainQueue();
        EXPECT_TRUE(m_delegate.statuses().empty());
    }
}

TEST_F(KVRTorvexaEngine, StartOpensMixerLinkAndOutputAndStopClosesThem)
{
    const vantelo::test::TechnicalLogWindow log;
    ASSERT_TRUE(m_engine->startEngine());
    EXPECT_EQ(m_engine->enginePlaybackStatus(), KVREnginePlaybackStatusStopped);
    EXPECT_TRUE(m_engine->videoMixer()->isRunning());
    EXPECT_TRUE(m_engine->nexavoLink()->isOpen());
    EXPECT_TRUE(m_output->running.load());
    EXPECT_EQ(m_output->delegate(), m_engine->videoMixer().get());
    EXPECT_EQ(m_engine->videoMixer()->delegate(), m_engine.get());
    EXPECT_EQ(m_engine->videoMixer()->mainQueueDelegate(), &m_delegate);
    EXPECT_EQ(m_engine->selectedOutput(), m_output);
    EXPECT_TRUE(log.linesSoFar().contains(QStringLiteral("Output Started - %1 2vuy 8 bits (Video Card Buffer Size 3)")
                                              .arg(KVRDisplayMode::descriptionForDisplayMode(*pal()))));

    // Started twice: the output runs, so the second start is refused and
    // changes nothing.
    EXPECT_FALSE(m_engine->startEngine());
    EXPECT_TRUE(m_engine->videoMixer()->isRunning());

    ASSERT_TRUE(m_engine->stopEngine());
    EXPECT_EQ(m_engine->enginePlaybackStatus(), KVREnginePlaybackStatusClosed);
    EXPECT_FALSE(m_engine->videoMixer()->isRunning());
    EXPECT_FALSE(m_engine->nexavoLink()->isOpen());
    EXPECT_FALSE(m_output->running.load());
    EXPECT_EQ(m_output->delegate(), nullptr);
    // The mixer forgets the output; the engine keeps it for the next start.
    EXPECT_EQ(m_engine->selectedOutput(), nullptr);
    ASSERT_TRUE(m_engine->startEngine());
    EXPECT_EQ(m_engine->selectedOutput(), m_output);

    drainMainQueue();
    const std::vector<int32_t> told = m_delegate.statuses();
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back(), KVREnginePlaybackStatusStopped);
    EXPECT_TRUE(m_delegate.statusesOnMainThread());
}

TEST_F(KVRTorvexaEngine, StopAfterTheOutputStoppedByItselfClosesAndAllowsANewStart)
{
    ASSERT_TRUE(m_engine->startEngine());
    m_output->running.store(false); // the device went away

    vantelo::test::ShownLogMessages shown;
    EXPECT_FALSE(m_engine->stopEngine());
    EXPECT_FALSE(m_engine->videoMixer()->isRunning());
    EXPECT_EQ(m_engine->enginePlaybackStatus(), KVREnginePlaybackStatusClosed);
    EXPECT_FALSE(m_engine->nexavoLink()->isOpen());
    EXPECT_EQ(m_output->stops, 0);
    // A stop failure is not shown.
    EXPECT_TRUE(shown.messages().isEmpty());

    ASSERT_TRUE(m_engine->startEngine());
    EXPECT_EQ(m_engine->enginePlaybackStatus(), KVREnginePlaybackStatusStopped);
    EXPECT_TRUE(m_engine->videoMixer()->isRunning());

    // Without an output at all the stop fails and the link is closed still.
    ASSERT_TRUE(m_engine->stopEngine());
    m_engine->setSelectedOutput(nullptr);
    EXPECT_FALSE(m_engine->stopEngine());
}

TEST_F(KVRTorvexaEngine, QueuePlayerStatusesMapAndReachTheDelegateOnTheMainQueue)
{
    struct Row
    {
        int32_t queueStatus;
        int32_t engineStatus; // -1: no change
    };
    const Row rows[] = {
        {KVRPlaybackStatusPlaying, KVREnginePlaybackStatusPlaying},
        {KVRPlaybackStatusWaiting, -1},
        {KVRPlaybackStatusPaused, KVREnginePlaybackStatusPaused},
        {KVRPlaybackStatusStopping, -1},
        {KVRPlaybackStatusHoldingLastFrame, KVREnginePlaybackStatusHoldLastFrame},
        {KVRPlaybackStatusHoldingFirstFrame, KVREnginePlaybackStatusHoldFirstFrame},
        {42, -1},
        {KVRPlaybackStatusStopped, KVREnginePlaybackStatusStopped},
    };
    int32_t expected = KVREnginePlaybackStatusClosed;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.queueStatus);
        const std::size_t toldBefore = m_delegate.statuses().size();
        m_engine->videoMixerStatusDidChange(m_engine->videoMixer().get(), row.queueStatus);
        if (row.engineStatus >= 0)
            expected = row.engineStatus;
        EXPECT_EQ(m_engine->enginePlaybackStatus(), expected);
        // Told on a later turn of the main queue, never at once.
        EXPECT_EQ(m_delegate.statuses().size(), toldBefore);
        drainMainQueue();
        const std::vector<int32_t> told = m_delegate.statuses();
        ASSERT_EQ(told.size(), toldBefore + (row.engineStatus >= 0 ? 1 : 0));
        if (row.engineStatus >= 0) {
            EXPECT_EQ(told.back(), row.engineStatus);
        }
    }

    // An equal value is ignored; two quick changes may both tell the later.
    m_engine->setEnginePlaybackStatus(KVREnginePlaybackStatusStopped);
    drainMainQueue();
    const std::size_t before = m_delegate.statuses().size();
    m_engine->setEnginePlaybackStatus(KVREnginePlaybackStatusPlaying);
    m_engine->setEnginePlaybackStatus(KVREnginePlaybackStatusPaused);
    drainMainQueue();
    const std::vector<int32_t> told = m_delegate.statuses();
    ASSERT_EQ(told.size(), before + 2);
    EXPECT_EQ(told.at(before), KVREnginePlaybackStatusPaused);
    EXPECT_EQ(told.at(before + 1), KVREnginePlaybackStatusPaused);
    EXPECT_TRUE(m_delegate.statusesOnMainThread());

    // A status queued for an engine that has gone is dropped.
    m_engine->setEnginePlaybackStatus(KVREnginePlaybackStatusPlaying);
    m_engine.reset();
    drainMainQueue();
    EXPECT_EQ(m_delegate.statuses().size(), before + 2);
}

TEST_F(KVRTorvexaEngine, PlaybackStatusHoldsTheCurrentClipOnlyWhenThereIsOne)
{
    EXPECT_EQ(m_engine->playbackStatus(), (QVariantMap{{QStringLiteral("status"), 0}}));
    // Stopped engine: the mixer does not run, so playback does not start.
    EXPECT_FALSE(m_engine->startPlayback());
    EXPECT_EQ(m_engine->resizeMode(), 3);
    m_engine->setResizeMode(1);
    EXPECT_EQ(m_engine->videoMixer()->defaultResizeMode(), 1);

    ASSERT_TRUE(m_engine->startEngine());
    EXPECT_EQ(m_engine->playbackStatus(), (QVariantMap{{QStringLiteral("status"), 1}}));

    m_delegate.answer(clip(QStringLiteral("index_av_576p25_a.mov")));
    m_delegate.answer(clip(QStringLiteral("index_av_576p25_a.mov")));
    ASSERT_TRUE(m_engine->startPlayback());
    // Frames flow until the clip is current and the engine plays.
    ASSERT_TRUE(vantelo::test::spinUntil([&] {
        m_output->pull();
        QCoreApplication::processEvents();
        return m_engine->enginePlaybackStatus() == KVREnginePlaybackStatusPlaying
            && m_engine->playbackStatus().contains(QStringLiteral("item"));
    }));
    const QVariantMap status = m_engine->playbackStatus();
    EXPECT_EQ(status.value(QStringLiteral("status")).toInt(), KVREnginePlaybackStatusPlaying);
    const QVariantMap item = status.value(QStringLiteral("item")).toMap();
    EXPECT_EQ(item.value(KVRItemDictionary::itemURL).toUrl(),
              clip(QStringLiteral("index_av_576p25_a.mov")).value(KVRItemDictionary::itemURL).toUrl());
    EXPECT_TRUE(item.contains(QStringLiteral("elapsedTime")));
    EXPECT_TRUE(item.contains(QStringLiteral("remainingTime")));
    EXPECT_TRUE(item.contains(QStringLiteral("playbackDuration")));

    // Stopping playback drops the clip at once: only the status is left.
    EXPECT_TRUE(m_engine->stopPlayback());
    EXPECT_FALSE(m_engine->playbackStatus().contains(QStringLiteral("item")));
}

TEST(KVRTorvexaEngineHardware, ShadingLanguageVersionDecides)
{
    struct Row
    {
        std::optional<unsigned> version;
        bool compatible;
    };
    const Row rows[] = {{std::nullopt, true}, {140u, false}, {149u, false}, {150u, true}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.version.value_or(0));
        KVRTorvexaEngineLib::setGLSLVersionForTesting(row.version);
        QString text;
        EXPECT_EQ(KVRTorvexaEngineLib::isHardwareCompatible(&text), row.compatible);
        EXPECT_EQ(text, row.compatible ? QString() : QStringLiteral("OpenGL Shader Language Version incompatible"));
        EXPECT_EQ(KVRTorvexaEngineFactory::isHardwareCompatible(&text), row.compatible);
    }
    KVRTorvexaEngineLib::setGLSLVersionForTesting(std::nullopt);
    EXPECT_NE(std::dynamic_pointer_cast<KVRTorvexaEngineLib>(KVRTorvexaEngineFactory::createEngine(QString())),
              nullptr);
}

namespace {

// A full-frame logo, transparent but for an opaque white square in one
// corner of the top rows.
QString writeCornerLogo(const QString &name, bool left)
{
    QImage logo(720, 576, QImage::Format_ARGB32);
    logo.fill(Qt::transparent);
    const int x0 = left ? 0 : 720 - 64;
    for (int y = 0; y < 64; ++y)
        for (int x = x0; x < x0 + 64; ++x)
            logo.setPixelColor(x, y, Qt::white);
    const QString path = vantelo::test::makeTempFolder(QStringLiteral("engine-logos")) + QLatin1Char('/') + name;
    EXPECT_TRUE(logo.save(path));
    return path;
}

// Which corner logo a '2vuy' frame shows: 1 left, 2 right, 0 none, 3 both.
int cornerLogoOf(const Pulled &frame)
{
    const auto white = [&](int x) { return frame.at(32, x * 2 + 1) > 200; };
    return (white(32) ? 1 : 0) | (white(720 - 32) ? 2 : 0);
}

} // namespace

TEST_F(KVRTorvexaEngine, TwoClipsBackToBackPlayInOrderEachFrameWithItsOwnClipsLogo)
{
    QVariantMap first = clip(QStringLiteral("index_av_576p25_a.mov"));
    first.insert(KVRItemDictionary::itemStaticOverlayLogoURL,
                 QUrl::fromLocalFile(writeCornerLogo(QStringLiteral("left.png"), true)));
    QVariantMap second = clip(QStringLiteral("index_av_576p25_b.mov"));
    second.insert(KVRItemDictionary::itemStaticOverlayLogoURL,
                  QUrl::fromLocalFile(writeCornerLogo(QStringLiteral("right.png"), false)));
    m_delegate.answer(first);
    m_delegate.answer(second);
    // The start itself asks for the first clip.
    ASSERT_TRUE(m_engine->startEngine());

    // Each frame read as it comes, up to the second clip's tenth; how long
    // the clips take to open depends on the machine (a loaded one, a
    // sanitizer build): the time limit only ends a hang.
    std::vector<int> indices;
    QStringList wrongLogos;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while ((indices.empty() || indices.back() != 59) && std::chrono::steady_clock::now() < deadline) {
        const Pulled frame = m_output->pull();
        QCoreApplication::processEvents();
        const int index = indexOfPicture(frame);
        if (index < 0)
            continue;
        if (indices.empty() || indices.back() != index)
            indices.push_back(index);
        // Every frame carries its own clip's logo, from the first frame of
        // each clip, never the other's nor both.
        if (const int logo = cornerLogoOf(frame); logo != (index < 50 ? 1 : 2))
            wrongLogos.append(QStringLiteral("frame %1 logo %2").arg(index).arg(logo));
    }
    std::vector<int> expected;
    for (int n = 0; n < 10; ++n)
        expected.push_back(n);
    for (int n = 50; n < 60; ++n)
        expected.push_back(n);
    EXPECT_EQ(indices, expected);
    // The index in the middle rows stays readable (checked above).
    EXPECT_TRUE(wrongLogos.isEmpty()) << wrongLogos.join(QStringLiteral(", ")).toStdString();
}

TEST_F(KVRTorvexaEngine, EveryFrameTheOutputTakesGoesToTheFrameLinkWithItsSound)
{
    const nexavotest::ScopedLinkName linkName;
    m_delegate.answer(clip(QStringLiteral("index_av_576p25_a.mov")));
    ASSERT_TRUE(m_engine->startEngine());
    // On air first; the client then reads the clip's frames as they go.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (indexOfPicture(m_output->pull()) < 0 && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents();
    constexpr int kFrames = 8;
    nexavotest::LinkClient client({QStringLiteral("--port"), QStringLiteral("gpu"), QStringLiteral("--frames"),
                                   QString::number(kFrames)});
    ASSERT_TRUE(client.waitForEvent(QStringLiteral("subscribed"))) << client.errors().toStdString();
    ASSERT_TRUE(nexavotest::waitForClients(*m_engine, {QStringLiteral("gpu")}));

    // One frame at a time, each read by the client before the next is made
    // (a pooled picture is used again once the output lets it go).
    QList<Pulled> frames;
    for (int n = 0; n < kFrames; ++n) {
        frames.append(m_output->pull());
        QCoreApplication::processEvents();
        ASSERT_TRUE(client.waitForEvent(QStringLiteral("frame"), n + 1)) << client.errors().toStdString();
    }
    ASSERT_GE(indexOfPicture(frames.first()), 0) << "the clip never reached the output";

    const QList<QJsonObject> sent = client.lines(QStringLiteral("frame"));
    ASSERT_EQ(sent.size(), kFrames);
    for (int n = 0; n < kFrames; ++n) {
        SCOPED_TRACE(n);
        const Pulled &frame = frames.at(n);
        const QJsonObject &line = sent.at(n);
        ASSERT_TRUE(frame.hasPicture);
        EXPECT_FALSE(line.contains(QStringLiteral("error"))) << line.value(QStringLiteral("error")).toString().toStdString();
        EXPECT_EQ(line.value(QStringLiteral("width")).toInt(), frame.width);
        EXPECT_EQ(line.value(QStringLiteral("height")).toInt(), frame.height);
        uint32_t firstBytes = 0;
        std::memcpy(&firstBytes, frame.picture.constData(), 4);
        EXPECT_EQ(line.value(QStringLiteral("stamp")).toInteger(), qint64(firstBytes));
        EXPECT_EQ(line.value(QStringLiteral("samples")).toString().toULongLong(), frame.numberOfSamples);
        // The link carries the samples the output took, no more.
        EXPECT_EQ(line.value(QStringLiteral("audioSha1")).toString(),
                  nexavotest::sha1(frame.audio.constData(), std::size_t(frame.numberOfSamples) * 4));
    }
}
