// An output player on "Virtual Output 1" (stepped, frames discarded), on each
// engine: the statuses its window hears when a clip is played while another
// holds its last frame, and a player detached from its engine that is never
// asked for another clip.

#include "OnAirOutput.h"
#include "OnAirPlayerSurroundings.h"
#include "TestSupport.h"

#include "KVRIOLib/devices/KVRDeviceController.h"
#include "KVRIOLib/playout/DevicePlaybackController.h"
#include "KVRIOLib/playout/KVREngineBase.h"
#include "KVRIOLib/playout/KVRIOLibOstrel.h"
#include "platform/Defaults.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "tests/doubles/RecordingPlayerApplicationServices.h"
#include "tests/doubles/RecordingPlayerWindowController.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;

struct EngineRow
{
    const char *name;
    bool gpuEngine;
};
const EngineRow kEngines[] = {
    {"DirectEngine", false},
    {"GPUEngine", true},
};

class PlayerOnAir : public onair::PlayerDocumentTest<EngineRow>
{
protected:
    PlayerOnAir() : PlayerDocumentTest(QStringLiteral("step")) {}

    // A playlist of index clips (each file once per item), chain as asked.
    void makeDocument(const QStringList &files, bool chain)
    {
        m_document = std::make_shared<PlaylistDocument>();
        m_document->setChain(chain);
        PlaylistDocument::ItemList items;
        for (const QString &file : files) {
            const auto item = PlaylistItem::itemWithMediaFilePath(vantelo::test::fixturePath(file));
            item->setMediaFileLastModificationDate(PlaylistItem::lastModificationDateOfFileAtURL(item->mediaFileURL()));
            items.append(item);
        }
        m_document->addClips(items);
        m_document->makeWindowControllers();
        m_window = dynamic_cast<vantelo::test::RecordingPlayerWindowController *>(
            m_document->playlistWindowController().get());
    }

    std::shared_ptr<PlaylistItem> item(int index) const { return m_document->playlistItemAtIndex(index); }

    // One frame, at no more than real time, then the main thread's reports.
    bool step()
    {
        QVariantMap result;
        QMetaObject::invokeMethod(onair::virtualOutputPlugin(), "stepOutput", Qt::DirectConnection,
                                  Q_RETURN_ARG(QVariantMap, result), Q_ARG(QString, m_output->uniqueID()),
                                  Q_ARG(int, 1));
        vantelo::test::spinFor(17ms);
        QCoreApplication::processEvents();
        return result.value(QStringLiteral("frames")).toList().size() == 1;
    }

    // Steps until the condition holds, at most `limit` frames.
    bool stepUntil(const std::function<bool()> &condition, int limit)
    {
        for (int i = 0; i < limit; ++i) {
            if (condition())
                return true;
            if (!step())
                return false;
        }
        return condition();
    }

    vantelo::test::RecordingPlayerWindowController *m_window = nullptr;
    vantelo::test::RecordingPlayerApplicationServices m_services;
};

TEST_P(PlayerOnAir, APlayWhileTheLastFrameIsHeldChangesTheStatusOnceToPlaying)
{
    const EngineRow &row = GetParam();
    makeDocument({QStringLiteral("onair_c_mpeg2_1080i.mxf"), QStringLiteral("onair_a_prores.mov")}, false);
    ASSERT_NE(m_window, nullptr);
    DevicePlaybackController player({}, row.gpuEngine);
    ASSERT_EQ(player.usesTORVEXAEngine(), row.gpuEngine);
    ASSERT_TRUE(player.selectOutputDevice(m_output));

    // The first clip plays to its end and holds its last frame.
    ASSERT_TRUE(player.playItem(item(0), 0, false, true));
    ASSERT_TRUE(stepUntil([&] { return player.lastPlaybackStatus() == KVREnginePlaybackStatusHoldLastFrame; }, 600))
        << m_window->delegateCalls().join(QLatin1Char(' ')).toStdString();
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(step());
    const qsizetype before = m_window->delegateCalls().size();

    // The second clip, asked for during the hold, plays: one change, to
    // Playing, and no return to the hold on the way.
    ASSERT_TRUE(player.playItem(item(1), 0, false, false));
    const QString started = QStringLiteral("playbackItemDidChange(%1)").arg(item(1)->displayName());
    ASSERT_TRUE(stepUntil([&] { return m_window->delegateCalls().mid(before).contains(started); }, 600))
        << m_window->delegateCalls().mid(before).join(QLatin1Char(' ')).toStdString();
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(step());
    EXPECT_EQ(m_window->delegateCalls().mid(before).filter(QStringLiteral("playbackStatusDidChange")),
              QStringList{QStringLiteral("playbackStatusDidChange(2)")})
        << m_window->delegateCalls().mid(before).join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(player.lastPlaybackStatus(), KVREnginePlaybackStatusPlaying);

    player.endOutput();
}

TEST_P(PlayerOnAir, APlayerThatStoppedUsingItsEngineIsNeverAskedForAnotherClip)
{
    const EngineRow &row = GetParam();
    // Short chained clips: each engine asks for the next one early.
    makeDocument({QStringLiteral("onair_c_mpeg2_1080i.mxf"), QStringLiteral("onair_c_mpeg2_1080i.mxf"),
                  QStringLiteral("onair_c_mpeg2_1080i.mxf"), QStringLiteral("onair_c_mpeg2_1080i.mxf")},
                 true);
    ASSERT_NE(m_window, nullptr);
    DevicePlaybackController player({}, row.gpuEngine);
    ASSERT_EQ(player.usesTORVEXAEngine(), row.gpuEngine);
    ASSERT_TRUE(player.selectOutputDevice(m_output));

    // Detached once the engine has the first clip (it may hold the second
    // too): whatever it asks for later reaches nobody.
    ASSERT_TRUE(player.playItem(item(0), 0, false, false));
    ASSERT_TRUE(vantelo::test::spinUntil([&] { return player.lastQueuedItem() != nullptr; }, 30s));
    player.stopUsingEngine();
    const std::shared_ptr<PlaylistItem> lastAsked = player.lastQueuedItem();
    const qsizetype calls = m_window->delegateCalls().size();

    // Past the end of every clip the engine had: 4 x 30 frames and more.
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(step());
    EXPECT_EQ(player.lastQueuedItem(), lastAsked)
        << "asked for item " << m_document->indexOfPlaylistItem(player.lastQueuedItem());
    EXPECT_EQ(m_window->delegateCalls().mid(calls), QStringList())
        << m_window->delegateCalls().mid(calls).join(QLatin1Char(' ')).toStdString();

    player.endOutput();
    EXPECT_FALSE(m_output->isRunning());
}

INSTANTIATE_TEST_SUITE_P(Engines, PlayerOnAir, ::testing::ValuesIn(kEngines),
                         [](const ::testing::TestParamInfo<EngineRow> &info) { return std::string(info.param.name); });

} // namespace
