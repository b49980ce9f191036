#include <gtest/gtest.h>

#include "PlaylistDocumentTestSupport.h"
#include "TestSupport.h"
#include "platform/PropertyList.h"
#include "playlist/ResumePositionTracker.h"
#include "tests/doubles/TechnicalLogWindow.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <limits>

using namespace vantelo::test;

namespace {

class ResumePlaybackFileTest : public PlaylistDocumentTest
{
protected:
    void SetUp() override
    {
        PlaylistDocumentTest::SetUp();
        folder = makeTempFolder(QStringLiteral("resume"));
        services.resumeFilePath =
            folder + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + ".plist";
        documentPath = folder + QStringLiteral("/Evening News.xpls");
        document->setFileURL(QUrl::fromLocalFile(documentPath));
    }

    // The file's dictionary; empty when there is no file.
    QVariantMap written() const
    {
        if (!QFile::exists(services.resumeFilePath))
            return {};
        const auto read = platform::PropertyList::readFile(services.resumeFilePath);
        EXPECT_TRUE(read) << read.error().toString().toStdString();
        return read ? read->toMap() : QVariantMap();
    }

    QString folder;
    QString documentPath;
};

} // namespace

TEST_F(ResumePlaybackFileTest, HoldsThePathTheIndexAndThePositionAsAnXmlPropertyList)
{
    document->saveCurrentRestartItemIndex(3, 12.5);
    QVariantMap contents = written();
    ASSERT_EQ(contents.keys(), QStringList({"documentPath", "itemIndex", "itemPosition"}));
    EXPECT_EQ(contents.value("documentPath").typeId(), QMetaType::QString);
    EXPECT_EQ(contents.value("documentPath").toString(), documentPath);
    EXPECT_TRUE(contents.value("itemIndex").typeId() == QMetaType::LongLong);
    EXPECT_EQ(contents.value("itemIndex").toLongLong(), 3);
    EXPECT_EQ(contents.value("itemPosition").typeId(), QMetaType::Double);
    EXPECT_DOUBLE_EQ(contents.value("itemPosition").toDouble(), 12.5);

    // The XML form, so that the file can be read by eye after a crash.
    QFile file(services.resumeFilePath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains("<key>itemPosition</key>")) << text.constData();
    EXPECT_TRUE(text.contains("<real>12.5</real>")) << text.constData();

    // The next write replaces it whole, and leaves nothing else beside it.
    document->saveCurrentRestartItemIndex(0, 0);
    contents = written();
    EXPECT_EQ(contents.value("itemIndex").toLongLong(), 0);
    EXPECT_EQ(contents.value("itemPosition").toDouble(), 0.0);
    EXPECT_EQ(contents.value("itemPosition").typeId(), QMetaType::Double) << "a whole number stays a real";
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 1);

    document->erasePositionCacheFile();
    EXPECT_FALSE(QFile::exists(services.resumeFilePath));
    TechnicalLogWindow log;
    document->erasePositionCacheFile(); // nothing to remove: no error
    EXPECT_FALSE(log.linesSoFar().contains(QStringLiteral("resume-playback")));
}

TEST_F(ResumePlaybackFileTest, AnUntitledDocumentWritesNothing)
{
    document->setFileURL(QUrl());
    document->saveCurrentRestartItemIndex(1, 30);
    EXPECT_FALSE(QFile::exists(services.resumeFilePath));

    // Another document's file is still erased by any document: one file per run.
    auto saved = std::make_shared<PlaylistDocument>();
    saved->setFileURL(QUrl::fromLocalFile(documentPath));
    saved->saveCurrentRestartItemIndex(1, 30);
    ASSERT_TRUE(QFile::exists(services.resumeFilePath));
    document->erasePositionCacheFile();
    EXPECT_FALSE(QFile::exists(services.resumeFilePath));
}

TEST_F(ResumePlaybackFileTest, AWriteThatFailsIsLogged)
{
    // The cache folder went away under the running application.
    services.resumeFilePath = folder + QStringLiteral("/gone/") + QFileInfo(services.resumeFilePath).fileName();
    TechnicalLogWindow log;
    document->saveCurrentRestartItemIndex(3, 50);
    EXPECT_FALSE(QFile::exists(services.resumeFilePath));
    EXPECT_TRUE(log.linesSoFar().contains(QStringLiteral("Evening News could not write the resume-playback file")));

    // Without a file for the run nothing is written, and the log says why.
    services.resumeFilePath.clear();
    TechnicalLogWindow noPathLog;
    document->saveCurrentRestartItemIndex(4, 60);
    EXPECT_TRUE(noPathLog.linesSoFar().contains(QStringLiteral("has no resume-playback file")));
}

TEST_F(ResumePlaybackFileTest, TheTimerRewritesTheFileAtEachItemAfterFiveSecondsOrWhenThePositionGoesBack)
{
    struct Tick {
        int32_t index;
        double position;
        bool writes;
    };
    const Tick ticks[] = {
        {0, 0.05, true},   // the first item starts: written at once
        {0, 5.05, false},  // exactly 5 s on is not more than 5 s
        {0, 5.06, true},   // more than 5 s on
        {0, 10.0, false},
        {0, 10.07, true},
        {0, 10.07, false}, // paused: the position does not move
        {1, 0.04, true},   // the next item starts: the position goes back
        {1, 3.0, false},
        {1, 5.1, true},
        {1, 8.0, false},
        {1, 4.0, true},    // the operator seeks back before the last write
        {1, 9.0, false},   // 5 s on
        {1, 9.5, true},
        {2, 0.04, true},
        // After an item shorter than 5 s the next starts no earlier than
        // the last write: written all the same, or the file would name the
        // item that has left the air.
        {3, 0.04, true},
        {3, 2.0, false},
        {3, std::numeric_limits<double>::quiet_NaN(), false}, // no position known
        {4, std::numeric_limits<double>::quiet_NaN(), false},
    };

    ResumePositionTracker tracker;
    int32_t lastIndex = -1;
    double lastPosition = 0;
    int row = 0;
    for (const Tick &tick : ticks) {
        SCOPED_TRACE(row++);
        EXPECT_EQ(tracker.playbackTimerTick(*document, tick.index, tick.position), tick.writes);
        if (tick.writes) {
            lastIndex = tick.index;
            lastPosition = tick.position;
        }
        EXPECT_DOUBLE_EQ(tracker.lastSavedItemPosition(), lastPosition);
        const QVariantMap contents = written();
        if (lastIndex < 0) {
            EXPECT_TRUE(contents.isEmpty());
            continue;
        }
        EXPECT_EQ(contents.value("itemIndex").toLongLong(), lastIndex);
        EXPECT_DOUBLE_EQ(contents.value("itemPosition").toDouble(), lastPosition);
    }

    // Once the file is erased (the player stopped) the same item played
    // again from where it was is written at its first tick.
    tracker.forget();
    EXPECT_TRUE(tracker.playbackTimerTick(*document, 3, 2.0));
    EXPECT_EQ(written().value("itemIndex").toLongLong(), 3);
}
