// Opening a schedule entry's playlist in the playout program: the start
// announcement on the real session bus as the playout program's observer
// takes it, the failures the operator is told of, and the real opener
// starting a program that records its arguments.

#include "ScheduleEditorTestSupport.h"

#include "app/StartTimeNotificationObserver.h"
#include "platform/DistributedNotificationCenter.h"
#include "tests/doubles/AnsweringOperator.h"
#include "tools/ScheduleWindowController.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>

#include <gtest/gtest.h>

using namespace vantelo::test;
using tools::ScheduleWindowController;

namespace {

// Gives each test its own folder with an existing playlist, an editor whose beeps are counted
// instead of sounded, and an operator who answers OK and records what was asked. The operator is
// declared before the editor, so it is there when the editor is built and is destroyed after it.
class ScheduleOpenPlaylistTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = makeTempFolder(QStringLiteral("open"));
        playlist = folder + QStringLiteral("/Morning News.xpls");
        printfFile(playlist, QStringLiteral("<playlist/>"));
        editor.setBeepFunction([this] { ++beeps; });
    }

    QString folder, playlist;
    AnsweringOperator user{QStringLiteral("OK")};
    ScheduleWindowController editor;
    int beeps = 0;
};

TEST_F(ScheduleOpenPlaylistTest, TheObserverOfThePlayoutProgramTakesThePathAndTheSameInstant)
{
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "the tests run on a session bus";
    for (const char *zone : {"Europe/Paris", "America/New_York"}) {
        SCOPED_TRACE(zone);
        // Set before the start is built, so that 10:00:30 is taken in this zone: 08:00:30 UTC for
        // Paris and 14:00:30 UTC for New York in June. An announcement that lost the zone would
        // miss the instant in at least one round.
        TimeZoneScope scope(zone);
        const QDateTime start(QDate(2030, 6, 12), QTime(10, 0, 30), Qt::LocalTime);
        setEntries(editor, {timedEntry(start, playlist)});
        QStringList opened;
        // Stands in for the real opener, so no program is started. It is set anew in each round
        // because it refers to that round's list.
        editor.setPlaylistOpener([&](const QString &path) {
            opened << path;
            return true;
        });
        StartTimeNotificationObserver observer;
        // The bus is shared with the other test programs, whose announcements
        // may reach the observer right after this test's one, in the same
        // turn of the event loop: what the observer kept is read as this
        // test's announcement arrives (the observer, connected first, has
        // taken it by then).
        QVariantMap received;
        QObject context;
        platform::DistributedNotificationCenter::defaultCenter().observe(
            StartTimeNotificationObserver::kNotificationName, {}, &context,
            [&](const QString &, const QString &, const QVariantMap &information) {
                // The playlist lies in this test's own folder, so its path tells this announcement
                // from those of other programs.
                if (information.value(StartTimeNotificationObserver::kPathKey) == playlist)
                    received = observer.lastOpenedPlaylistWithVNTTInfo();
            });
        editor.doubleClick(0, QStringLiteral("filename"));

        // The opener has run by the time the double click returns, whereas the announcement comes
        // back over the bus and needs the event loop to turn.
        EXPECT_EQ(opened, QStringList{playlist});
        ASSERT_TRUE(spinUntil([&] { return !received.isEmpty(); }));
        EXPECT_EQ(received.value(StartTimeNotificationObserver::kPathKey).toString(), playlist);
        // Compared as milliseconds since the epoch, so the instant counts and not the zone in
        // which the received value is expressed.
        EXPECT_EQ(received.value(StartTimeNotificationObserver::kStartDateKey).toDateTime().toMSecsSinceEpoch(),
                  start.toMSecsSinceEpoch());
        EXPECT_EQ(beeps, 0);
        EXPECT_TRUE(user.questions.isEmpty());
    }
}

TEST_F(ScheduleOpenPlaylistTest, FailuresPostNothingAndTellTheOperator)
{
    const QDateTime start(QDate(2030, 6, 12), QTime(10, 0), Qt::LocalTime);
    // The opener would answer true for the missing file, yet zero calls are expected: the file is
    // looked for before the opener is asked, and the operator gets a different text.
    const struct
    {
        const char *name;
        QString path;
        bool openerAnswer;
        int openerCalls;
        QString told;
    } cases[] = {
        {"a failing opener", playlist, false, 1, ScheduleWindowController::kOpenFailedText},
        {"a missing file", folder + QStringLiteral("/Gone.xpls"), true, 0,
         ScheduleWindowController::kMissingPlaylistText},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so what the operator and the beep counter recorded is
        // cleared before each.
        beeps = 0;
        user.questions.clear();
        user.informativeTexts.clear();
        setEntries(editor, {timedEntry(start, c.path)});
        int calls = 0;
        editor.setPlaylistOpener([&](const QString &) {
            ++calls;
            return c.openerAnswer;
        });
        StartTimeNotificationObserver observer;
        editor.doubleClick(0, QStringLiteral("filename"));

        EXPECT_EQ(calls, c.openerCalls);
        EXPECT_EQ(beeps, 1);
        EXPECT_EQ(user.questions, QStringList{QStringLiteral("Warning")});
        EXPECT_EQ(user.informativeTexts, QStringList{c.told});
        spinFor(std::chrono::milliseconds(200)); // no opening may be announced late
        // Checks that this path was not announced, rather than that nothing was, because other
        // programs on the shared bus may announce openings of their own.
        EXPECT_NE(observer.lastOpenedPlaylistWithVNTTInfo().value(StartTimeNotificationObserver::kPathKey), c.path);
    }
}

TEST_F(ScheduleOpenPlaylistTest, OtherColumnsAndEntriesWithoutAStartOpenNothingOrPostNothing)
{
    // A following entry has no start of its own, so opening it leaves no start time to announce.
    setEntries(editor, {followingEntry(playlist)});
    int calls = 0;
    editor.setPlaylistOpener([&](const QString &) {
        ++calls;
        return true;
    });
    StartTimeNotificationObserver observer;
    editor.doubleClick(0, QStringLiteral("durationString"));
    EXPECT_EQ(calls, 0);
    // The same entry does open from the filename column, which shows that the click before was
    // ignored for its column and not for its entry. The opener succeeds, so the operator is told
    // nothing.
    editor.doubleClick(0, QStringLiteral("filename"));
    EXPECT_EQ(calls, 1);
    spinFor(std::chrono::milliseconds(200)); // no opening may be announced late
    EXPECT_NE(observer.lastOpenedPlaylistWithVNTTInfo().value(StartTimeNotificationObserver::kPathKey), playlist);
    EXPECT_TRUE(user.questions.isEmpty());
}

TEST_F(ScheduleOpenPlaylistTest, TheRealOpenerStartsThePlayoutProgramWithThePathAsItsOneArgument)
{
    // The interface is null when there is no bus connection, hence the check before it is used.
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    if (bus && bus->isServiceRegistered(QStringLiteral("com.kelvramedia.VanteloVideo")))
        GTEST_SKIP() << "a copy of the playout program runs on this bus and would take the file";
    // A path a shell would act on if one were in the way.
    const QString tricky = folder + QStringLiteral("/it's $(touch pwned); `x` \"y\".xpls");
    printfFile(tricky, QStringLiteral("<playlist/>"));
    const QString program = folder + QStringLiteral("/VanteloVideo");
    const QString record = folder + QStringLiteral("/arguments");
    // The text passes through two printfs: "%%s" and the doubled backslashes are reduced by the
    // first, leaving '%s\n' for the script's own. The script writes its argument count and first
    // argument to a temporary name and then renames it, so the record appears complete and the
    // wait below cannot read half of it.
    printfFile(program, QStringLiteral("#!/bin/sh\nprintf '%%s\\\\n' \"$#\" \"$1\" > '%1.tmp' && mv '%1.tmp' '%1'\n")
                            .arg(record));
    ASSERT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    ScheduleWindowController::setVanteloVideoFolder(folder);
    // No opener is set in this test, so the double click goes through the real one.
    setEntries(editor, {timedEntry(QDateTime(QDate(2030, 6, 12), QTime(10, 0), Qt::LocalTime), tricky)});

    editor.doubleClick(0, QStringLiteral("filename"));
    // The folder is static and would carry over into later tests. It is reset before the
    // assertions below, since a failing ASSERT leaves the test at once.
    ScheduleWindowController::setVanteloVideoFolder({});

    ASSERT_TRUE(spinUntil([&] { return QFile::exists(record); }, std::chrono::seconds(10)));
    // The count of 1 shows that the spaces in the path did not split it, and the second line that
    // quotes, backticks and the dollar sign arrived unchanged.
    EXPECT_EQ(fileBytes(record), (QStringLiteral("1\n") + tricky + QStringLiteral("\n")).toUtf8());
    // Had a shell run the embedded touch, the file would lie in its working directory, so both the
    // playlist's folder and the test's current directory are checked.
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/pwned")));
    EXPECT_FALSE(QFile::exists(QStringLiteral("pwned")));
    EXPECT_TRUE(user.questions.isEmpty());
}

} // namespace
