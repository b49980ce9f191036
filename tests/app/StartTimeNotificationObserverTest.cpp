// The start date the tools application announces over the session bus,
// applied to the open playlist documents of its path.

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "app/StartTimeNotificationObserver.h"
#include "platform/DistributedNotificationCenter.h"
#include "platform/DocumentController.h"
#include "platform/UndoManager.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "tests/doubles/RecordingApplicationDelegateServices.h"
#include "tests/doubles/TechnicalLogWindow.h"

#include <QDateTime>
#include <QUrl>
#include <QUuid>

#include <algorithm>

using platform::DistributedNotificationCenter;
using vantelo::test::makeTempFolder;
using vantelo::test::spinUntil;

namespace {

// Runs one observer over a document controller filled by the test and announces through the real
// session bus. Whatever this process receives under the name, its own or another program's, is
// also appended to received, and the tests wait on that list. A test opens its playlists, flushes
// the center, announces, waits for the path and only then reads the documents, since before that
// nothing is sure to have been applied.
class StartTimeNotificationObserverTest : public ::testing::Test
{
protected:
    // An open playlist of two clips (10 s and 5 s) at the path (untitled
    // when the path is empty).
    std::shared_ptr<PlaylistDocument> openPlaylist(const QString &path)
    {
        auto document = std::make_shared<PlaylistDocument>();
        if (!path.isEmpty())
            document->setFileURL(QUrl::fromLocalFile(path));
        PlaylistDocument::ItemList items;
        for (double duration : {10.0, 5.0}) {
            auto item = std::make_shared<PlaylistItem>();
            item->setDurationInSeconds(duration);
            items.append(item);
        }
        // Undo registration is off while the clips go in, so the setup leaves no undo step of its
        // own. The enable below must balance it on the same document, or later changes would not
        // be registered either.
        document->undoManager().disableUndoRegistration();
        document->addClips(items);
        document->undoManager().enableUndoRegistration();
        controller.addDocument(document);
        return document;
    }

    void SetUp() override
    {
        // Connected after the observer, so called after it for each
        // announcement. Other test programs on the bus may announce too.
        center().observe(StartTimeNotificationObserver::kNotificationName, {}, &context,
                         [this](const QString &, const QString &, const QVariantMap &information) {
                             received.append(information);
                         });
    }

    // Posts through the session bus; this process receives its own posts.
    void announce(const QVariantMap &information)
    {
        ASSERT_FALSE(center().post(StartTimeNotificationObserver::kNotificationName, {}, information));
    }
    // Waits until an announcement of the path has been handled.
    bool waitForAnnouncementOf(const QString &path)
    {
        // Searches the whole history, so waiting for a path already seen returns at once. A
        // repeated announcement of one path therefore needs another path after it to wait for.
        return spinUntil([&] {
            return std::any_of(received.begin(), received.end(), [&](const QVariantMap &information) {
                return information.value(StartTimeNotificationObserver::kPathKey) == path;
            });
        });
    }
    // The last announcement received that has a path and a date.
    QVariantMap lastUsableAnnouncement() const
    {
        for (auto it = received.crbegin(); it != received.crend(); ++it) {
            const QVariant path = it->value(StartTimeNotificationObserver::kPathKey);
            // The type is checked before the text because QVariant turns a number into text: the
            // path 42 would read as "42" and pass for usable.
            if (path.typeId() == QMetaType::QString && !path.toString().isEmpty() &&
                DistributedNotificationCenter::dateValue(it->value(StartTimeNotificationObserver::kStartDateKey)).isValid())
                return *it;
        }
        return {};
    }
    void expectKeptIsLastUsableAnnouncement() const
    {
        // Compares with the newest usable announcement on record, not the one the test sent, since
        // another program on the bus may have announced after it.
        const QVariantMap kept = observer.lastOpenedPlaylistWithVNTTInfo();
        const QVariantMap last = lastUsableAnnouncement();
        EXPECT_EQ(kept.value(StartTimeNotificationObserver::kPathKey), last.value(StartTimeNotificationObserver::kPathKey));
        // The kept date has to be a real QDateTime, so this fails when nothing was kept, although
        // two empty maps would agree on the path. Reading both dates through dateValue() leaves
        // open which type the received one has.
        EXPECT_EQ(kept.value(StartTimeNotificationObserver::kStartDateKey).typeId(), QMetaType::QDateTime);
        EXPECT_EQ(DistributedNotificationCenter::dateValue(kept.value(StartTimeNotificationObserver::kStartDateKey)),
                  DistributedNotificationCenter::dateValue(last.value(StartTimeNotificationObserver::kStartDateKey)));
    }

    static DistributedNotificationCenter &center() { return DistributedNotificationCenter::defaultCenter(); }

    static void expectStartTimes(const PlaylistDocument &document, std::optional<double> offset)
    {
        // An offset of 0 alone would not tell a playlist starting at midnight from one without a
        // start, so the clips are asked too whether they have an absolute start time.
        EXPECT_DOUBLE_EQ(document.startTimeOffset(), offset.value_or(0));
        const auto items = document.playlistItems();
        ASSERT_EQ(items.size(), 2);
        EXPECT_EQ(items[0]->hasAbsoluteStartTime(), offset.has_value());
        EXPECT_EQ(items[1]->hasAbsoluteStartTime(), offset.has_value());
        if (offset) {
            EXPECT_DOUBLE_EQ(items[0]->absoluteStartTimeInSeconds(), *offset);
            // The second clip starts when the first, 10 s long, ends: an offset of 23415 gives
            // 23415 and 23425.
            EXPECT_DOUBLE_EQ(items[1]->absoluteStartTimeInSeconds(), *offset + 10);
        }
    }

    vantelo::test::RecordingApplicationDelegateServices services;
    platform::DocumentController controller;
    // Declared after the controller, whose address it is given, so it is destroyed first. Being
    // built before SetUp() runs also puts it ahead of the recording callback.
    StartTimeNotificationObserver observer{&controller};
    QObject context;
    QList<QVariantMap> received;
    const QString folder = makeTempFolder(QStringLiteral("start-times"));
};

} // namespace

TEST_F(StartTimeNotificationObserverTest, AnAnnouncementUpdatesEveryOpenDocumentOfItsPathAndIsKept)
{
    const QString path = folder + QStringLiteral("/Morning news.xpls");
    const auto first = openPlaylist(path);
    const auto second = openPlaylist(path);
    const auto other = openPlaylist(folder + QStringLiteral("/Evening news.xpls"));
    const auto untitled = openPlaylist({});
    ASSERT_FALSE(center().flush());

    const QDateTime start(QDate(2026, 12, 12), QTime(6, 30, 15));
    announce({{StartTimeNotificationObserver::kPathKey, path}, {StartTimeNotificationObserver::kStartDateKey, start}});
    ASSERT_TRUE(waitForAnnouncementOf(path));

    // Only the time of day counts, not the date: 06:30:15 is 21600 + 1800 + 15 = 23415 seconds
    // after midnight.
    const double offset = 6 * 3600 + 30 * 60 + 15;
    for (const auto &document : {first, second}) {
        SCOPED_TRACE("same path");
        expectStartTimes(*document, offset);
    }
    for (const auto &document : {other, untitled}) {
        SCOPED_TRACE("other or no path");
        expectStartTimes(*document, std::nullopt);
    }
    expectKeptIsLastUsableAnnouncement();
}

// Another process may send anything under the name: what cannot be used is
// refused with a warning and changes nothing, not even the kept announcement.
TEST_F(StartTimeNotificationObserverTest, AnnouncementsWithoutAPathOrADateAreRefusedAndChangeNothing)
{
    const QString path = folder + QStringLiteral("/Show.xpls");
    const auto document = openPlaylist(path);
    ASSERT_FALSE(center().flush());
    const QDateTime start(QDate(2026, 12, 12), QTime(18, 0, 0));
    announce({{StartTimeNotificationObserver::kPathKey, path}, {StartTimeNotificationObserver::kStartDateKey, start}});
    ASSERT_TRUE(waitForAnnouncementOf(path));
    expectStartTimes(*document, 18 * 3600);

    const vantelo::test::TechnicalLogWindow technicalLog;
    // The first two have a usable path and fail on the date, unreadable in one and missing in the
    // other, so their warning names the path. The other three have a good date and fail on the
    // path: a number, an empty text and none at all.
    const QVariantMap refused[] = {
        {{StartTimeNotificationObserver::kPathKey, path},
         {StartTimeNotificationObserver::kStartDateKey, QStringLiteral("tomorrow")}},
        {{StartTimeNotificationObserver::kPathKey, path}},
        {{StartTimeNotificationObserver::kPathKey, 42}, {StartTimeNotificationObserver::kStartDateKey, start}},
        {{StartTimeNotificationObserver::kPathKey, QString()}, {StartTimeNotificationObserver::kStartDateKey, start}},
        {{StartTimeNotificationObserver::kStartDateKey, start}},
    };
    for (const QVariantMap &information : refused)
        announce(information);
    // Delivered in order: once this one is in, the others have been handled.
    const QString sentinel = folder + QStringLiteral("/sentinel-%1.xpls").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    // It has a path and a date, so it is accepted and can become the kept announcement, but no
    // open document has its path. Applied to the document by mistake, its 20:00 would show as
    // 72000 instead of 64800.
    announce({{StartTimeNotificationObserver::kPathKey, sentinel},
              {StartTimeNotificationObserver::kStartDateKey, QDateTime(QDate(2026, 12, 12), QTime(20, 0, 0))}});
    ASSERT_TRUE(waitForAnnouncementOf(sentinel));

    expectStartTimes(*document, 18 * 3600);
    expectKeptIsLastUsableAnnouncement();
    // One warning each (the log folds repeats of a line into a count).
    const QString lines = technicalLog.linesSoFar();
    for (const QString &expected :
         {QStringLiteral("Start time announcement from VanteloTools for '%1' ignored: no readable start date").arg(path),
          QStringLiteral("Start time announcement from VanteloTools ignored: no playlist path")}) {
        EXPECT_TRUE(lines.contains(QStringLiteral("!\t")) && lines.contains(expected))
            << expected.toStdString() << "\n" << lines.toStdString();
    }
    EXPECT_FALSE(lines.contains(sentinel)) << "an accepted announcement is no warning";
}
