/*
 * Runs the update check against loopback feeds, from fetching the bytes to the notification shown.
 * A fetch yields the feed or nothing, the decision turns feed, running version and system number
 * into an optional notification, and start() does both on a worker and calls back from there. The
 * feed server is served by the test's thread, so that thread must keep spinning while a fetch runs
 * elsewhere. The last tests pin the number formats the decision compares and the reading of
 * os-release files.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "appbase/KelvraApplication.h"
#include "appbase/UpdateCheck.h"
#include "UpdateFeedServer.h"

#include <QFile>
#include <QTcpServer>

#include <QThread>

#include <atomic>
#include <future>

namespace {

using vantelo::test::UpdateFeedServer;

// Fetches on another thread while this one serves.
std::optional<QByteArray> fetchServing(const QUrl &url)
{
    // The async policy forces a real thread. A deferred call would run inside get() and block the
    // thread that has to serve it.
    auto result = std::async(std::launch::async, [url] { return UpdateCheck::fetchFeed(url); });
    // Polls with a zero wait so that this thread keeps serving. If the 40 seconds run out, get()
    // below still blocks until the fetch ends.
    EXPECT_TRUE(vantelo::test::spinUntil(
        [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        std::chrono::seconds(40)));
    return result.get();
}

QByteArray feed(const QByteArray &items)
{
    return vantelo::test::updateFeed(items);
}

QByteArray item(const char *version, const char *minimumSystem)
{
    return vantelo::test::updateFeedItem(version, minimumSystem);
}

const UpdateCheck::Notification kCompatible25{QStringLiteral("Version 2.5 of VanteloVideo is now available!"),
                                              QString(),
                                              QStringLiteral("Please visit our web site in order to upgrade your version."),
                                              {QStringLiteral("Upgrade"), QStringLiteral("Close")}};

TEST(UpdateCheck, DecidesFromTheFirstReleaseOfALoopbackFeed)
{
    // Differs from the compatible text in more than the subtitle: the title has no exclamation
    // mark and there are no actions to choose.
    const UpdateCheck::Notification notCompatible{
        QStringLiteral("Version 3.0 of VanteloVideo is now available"),
        QStringLiteral("But it is not compatible with your MacOS version."),
        QStringLiteral("Please consider upgrading your version of MacOS."),
        {}};
    const UpdateCheck::Notification compatible30{QStringLiteral("Version 3.0 of VanteloVideo is now available!"),
                                                 QString(), kCompatible25.informativeText, kCompatible25.actions};
    // The padding alone fills the cap, so the item pushes the body over it. That item would
    // otherwise be notified, so no notification shows that the cap was applied.
    const QByteArray oversized = feed(QByteArray(UpdateCheck::kMaxFeedBytes, ' ') + item("3.0", "10.6"));
    // XML forbids a reference to an external entity in an attribute value. Skipping the reference
    // would leave 3.0, which would be notified; the row expects nothing.
    const QByteArray externalEntity =
        "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
        "<rss xmlns:upd=\"u\"><channel><item><upd:minimumSystemVersion>10.6</upd:minimumSystemVersion>"
        "<enclosure upd:shortVersionString=\"3.0&x;\"/></item></channel></rss>";
    // An empty expected means no notification, and an empty system means that no version text was
    // found.
    struct Row {
        const char *name;
        QByteArray body;
        const char *running;
        std::optional<QString> system;
        std::optional<UpdateCheck::Notification> expected;
    };
    // Systems compare as numbers, not text: 10.9.5 is 1009, so a minimum of 10.10, being 1010, is
    // too high. A system without two parts becomes 9999, above even 99.1, which is 9901. A minimum
    // of one part yields neither kind of notification.
    const std::vector<Row> rows = {
        {"same version as the running release", feed(item("2.5", "10.6")), "2.5", QStringLiteral("10.9.5"), {}},
        {"running pre-release against the release of its number", feed(item("2.5", "10.6")), "2.5b3",
         QStringLiteral("10.9.5"), kCompatible25},
        {"pre-release item skipped", feed(item("2.5b4", "10.6") + item("2.5", "10.6")), "2.5b3",
         QStringLiteral("10.9.5"), kCompatible25},
        {"pre-release then an older release", feed(item("3.0b1", "10.6") + item("2.4", "10.6")), "2.5",
         QStringLiteral("10.9.5"), {}},
        {"minimum system above the running one", feed(item("3.0", "10.10")), "2.5", QStringLiteral("10.9.5"),
         notCompatible},
        {"short system text counts every release compatible", feed(item("3.0", "99.1")), "2.5",
         QStringLiteral("12"), compatible30},
        {"no system text counts every release compatible", feed(item("3.0", "99.1")), "2.5", std::nullopt,
         compatible30},
        {"minimum system of one part", feed(item("3.0", "11")), "2.5", QStringLiteral("10.9.5"), {}},
        {"item without the feed's elements", feed("<item><enclosure shortVersionString=\"3.0\"/></item>"), "2.5",
         QStringLiteral("10.9.5"), {}},
        {"not XML", "this is not a feed", "2.5", QStringLiteral("10.9.5"), {}},
        {"external entity", externalEntity, "2.5", QStringLiteral("10.9.5"), {}},
        {"larger than the cap", oversized, "2.5", QStringLiteral("10.9.5"), {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        UpdateFeedServer server(row.body);
        const std::optional<QByteArray> fetched = fetchServing(server.url());
        std::optional<UpdateCheck::Notification> decided;
        // A failed fetch and a decision against notifying both leave this empty; the rows do not
        // tell them apart.
        if (fetched)
            decided = UpdateCheck::decide(*fetched, QStringLiteral("VanteloVideo"), QString::fromLatin1(row.running),
                                          UpdateCheck::systemNumber(row.system));
        // Must be an assertion that stops the test: the comparisons below dereference the expected
        // value whenever something was decided.
        ASSERT_EQ(decided.has_value(), row.expected.has_value());
        if (decided) {
            EXPECT_EQ(decided->title, row.expected->title);
            EXPECT_EQ(decided->subtitle, row.expected->subtitle);
            EXPECT_EQ(decided->informativeText, row.expected->informativeText);
            EXPECT_EQ(decided->actions, row.expected->actions);
        }
    }
}

TEST(UpdateCheck, UnreachableFeedEndsTheFetchWithNothing)
{
    // Found by listening and closing again, so the fetch meets a port without a server of this
    // test.
    quint16 port = 0;
    {
        QTcpServer closed;
        closed.listen(QHostAddress::LocalHost);
        port = closed.serverPort();
    }
    EXPECT_FALSE(fetchServing(QUrl(QStringLiteral("http://127.0.0.1:%1/feed").arg(port))).has_value());
}

TEST(UpdateCheck, EmptyCrashReportIdentifierStartsNothing)
{
    // Offers 9.0 to a running 2.5, so a check that did run would have something to notify.
    UpdateFeedServer server(feed(item("9.0", "10.6")));
    // Atomic because the call back runs on another thread than the one that reads the count.
    std::atomic<int> notified{0};
    UpdateCheck::start(server.url(), QString(), QStringLiteral("VanteloVideo"), QStringLiteral("2.5"),
                       QStringLiteral("10.9.5"), [&](const UpdateCheck::Notification &) { ++notified; });
    vantelo::test::spinFor(std::chrono::milliseconds(300));
    EXPECT_EQ(notified.load(), 0);
}

TEST(UpdateCheck, StartNotifiesFromTheGlobalQueue)
{
    UpdateFeedServer server(feed(item("2.5", "10.6")));
    std::atomic<int> notified{0};
    // Starts as true, the failing value, so the last check passes only if the call back has run
    // and cleared it.
    std::atomic<bool> onMainThread{true};
    QThread *mainThread = QThread::currentThread();
    UpdateCheck::start(server.url(), QStringLiteral("abc"), QStringLiteral("VanteloVideo"), QStringLiteral("2.5b3"),
                       QStringLiteral("10.9.5"), [&](const UpdateCheck::Notification &notification) {
                           // Stored before the count is raised: the wait below ends as soon as the
                           // count is 1, and the flag must be final by then.
                           onMainThread = QThread::currentThread() == mainThread;
                           // A notification with another title is not counted, so it shows up as a
                           // wait that runs out.
                           if (notification.title == kCompatible25.title)
                               ++notified;
                       });
    EXPECT_TRUE(vantelo::test::spinUntil([&] { return notified.load() == 1; }, std::chrono::seconds(40)));
    EXPECT_FALSE(onMainThread.load());
}

TEST(UpdateCheck, CancelEndsAFetchThatGetsNoAnswerAtOnceAndNothingIsNotified)
{
    UpdateFeedServer silent({}, UpdateFeedServer::Mode::Silent);
    std::atomic<int> notified{0};
    const auto run = UpdateCheck::start(silent.url(), QStringLiteral("abc"), QStringLiteral("VanteloVideo"),
                                        QStringLiteral("2.5"), QStringLiteral("10.9.5"),
                                        [&](const UpdateCheck::Notification &) { ++notified; });
    ASSERT_NE(run, nullptr);
    // Makes sure the cancel meets a fetch already connected, not a worker that has yet to start.
    ASSERT_TRUE(vantelo::test::spinUntil([&] { return silent.connections() == 1; }, std::chrono::seconds(20)));
    EXPECT_FALSE(run->waitUntilFinished(std::chrono::milliseconds(200))); // still waiting on the feed
    run->cancel();
    // The server never answers, so the run has to end through the cancel, and within five seconds.
    EXPECT_TRUE(run->waitUntilFinished(std::chrono::seconds(5)));
    EXPECT_EQ(notified.load(), 0);

    // Cancelled before its worker starts: no fetch at all.
    UpdateFeedServer answering(feed(item("9.0", "10.6")));
    UpdateCheck::Run early;
    early.cancel();
    // Called directly on this thread, without serving, because a cancelled run must return before
    // it connects.
    EXPECT_FALSE(UpdateCheck::fetchFeed(answering.url(), &early).has_value());
    // Lets the server take any connection that was made; without it the count could be 0 merely
    // because no events had run.
    vantelo::test::spinFor(std::chrono::milliseconds(200));
    EXPECT_EQ(answering.connections(), 0);
}

TEST(UpdateCheck, VersionAndSystemNumbers)
{
    // The pre-release suffix does not change the number, so telling 2.5b3 from 2.5 takes more than
    // comparing numbers.
    EXPECT_EQ(UpdateCheck::versionNumber(QStringLiteral("2.5")), UpdateCheck::versionNumber(QStringLiteral("2.5b3")));
    EXPECT_GT(UpdateCheck::versionNumber(QStringLiteral("2.10.1")), UpdateCheck::versionNumber(QStringLiteral("2.9")));
    // 2 * 10000 + 10 * 100 + 1. Two digits for each later part put 2.10.1 above 2.9, which is
    // 20900.
    EXPECT_EQ(UpdateCheck::versionNumber(QStringLiteral("2.10.1")), 21001);
    // A single part is no usable version and gives 0, whereas a system text of one part gives the
    // high value 9999.
    EXPECT_EQ(UpdateCheck::versionNumber(QStringLiteral("7")), 0);
    // 10 * 100 + 9; the third part is left out.
    EXPECT_EQ(UpdateCheck::systemNumber(QStringLiteral("10.9.5")), 1009);
    EXPECT_EQ(UpdateCheck::systemNumber(QStringLiteral("12")), 9999);
    EXPECT_EQ(UpdateCheck::systemNumber(QStringLiteral("2024")), 9999); // one part
    EXPECT_EQ(UpdateCheck::systemNumber(std::nullopt), 9999);
}

TEST(KelvraApplication, SystemVersionTextComesFromOsRelease)
{
    const QString folder = vantelo::test::makeTempFolder(QStringLiteral("osrelease"));
    struct Row {
        const char *contents;
        std::optional<QString> expected;
        std::optional<QString> system;
    };
    // The order of the keys matters. VERSION_ID and ID_LIKE stand before ID, so a reader matching
    // only part of a key would return 12 or debian as the identifier. Quotes are not part of the
    // value.
    const std::vector<Row> rows = {
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\nID=debian\n", QStringLiteral("12"),
         QStringLiteral("debian")},
        {"NAME=Ubuntu\nVERSION_ID=22.04\nID_LIKE=debian\nID=ubuntu\n", QStringLiteral("22.04"), QStringLiteral("ubuntu")},
        {"NAME=rolling\nID=arch\n", std::nullopt, QStringLiteral("arch")},
        {"NAME=none\n", std::nullopt, std::nullopt},
    };
    int index = 0;
    for (const Row &row : rows) {
        const QString path = folder + QStringLiteral("/os-release-%1").arg(index++);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(row.contents);
        // Closing writes out the buffered text; before that, the readers could find an empty file.
        file.close();
        EXPECT_EQ(KelvraApplication::macOSVersionString(path), row.expected) << row.contents;
        EXPECT_EQ(KelvraApplication::systemIdentifier(path), row.system) << row.contents;
    }
    // A missing file gives the same result as a file without the key.
    EXPECT_EQ(KelvraApplication::macOSVersionString(folder + QStringLiteral("/missing")), std::nullopt);
    EXPECT_EQ(KelvraApplication::systemIdentifier(folder + QStringLiteral("/missing")), std::nullopt);
    EXPECT_TRUE(KelvraApplication::isRunningOnElCapitanOrLater());
    EXPECT_TRUE(KelvraApplication::isRunningOnMountainLionOrLater());
}

} // namespace
