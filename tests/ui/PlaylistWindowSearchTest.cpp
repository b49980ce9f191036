// The playlist window's reading position, auto-follow, search bar, scrub
// pop-over and offline re-check, on real playlist documents in a shown
// window with the recording player and services.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/Alert.h"
#include "platform/Dispatch.h"
#include "playlist/LivePlaylistItem.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "tests/doubles/RecordingApplicationDelegateServices.h"
#include "tests/doubles/RecordingPlaybackController.h"
#include "tests/doubles/RecordingPlaylistWindowServices.h"
#include "ui/CountersBackgroundView.h"
#include "ui/DraggableTableView.h"
#include "ui/KVRColorView.h"
#include "ui/KVRSearchFieldEditor.h"
#include "ui/PlaybackProgressView.h"
#include "ui/PlaylistWindowController.h"

#include <QAbstractAnimation>
#include <QFile>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

using namespace vantelo::test;

namespace {

std::shared_ptr<PlaylistWindowControllerInterface> makeWindow()
{
    auto window = std::make_shared<PlaylistWindowController>();
    window->window()->setWindowFlag(Qt::WindowDoesNotAcceptFocus);
    return window;
}

// Waits for the animation to end (it may already have).
void waitUntilFinished(QAbstractAnimation *animation)
{
    if (!animation || animation->state() == QAbstractAnimation::Stopped)
        return;
    QSignalSpy finished(animation, &QAbstractAnimation::finished);
    ASSERT_TRUE(finished.wait(5000));
}

class PlaylistWindowSearchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        services.setVideoPlayer(&player);
        folder = makeTempFolder(QStringLiteral("search"));
        PlaylistDocument::setWindowControllerFactory(makeWindow);
        previousPresenter = platform::Alert::setPresenter([](const platform::Alert &) { return 0; });
    }

    void TearDown() override
    {
        for (const auto &document : std::as_const(documents))
            document->close();
        documents.clear();
        PlaylistDocument::setWindowControllerFactory({});
        platform::Alert::setPresenter(previousPresenter);
    }

    std::shared_ptr<PlaylistDocument> open(const QStringList &names, uint64_t detailsLevel = 0)
    {
        auto document = std::make_shared<PlaylistDocument>();
        document->setDetailsLevel(detailsLevel);
        PlaylistDocument::ItemList items;
        for (const QString &name : names) {
            auto item = std::make_shared<PlaylistItem>();
            item->setDisplayName(name);
            item->setDurationInSeconds(10);
            item->setMediaFileDurationInSeconds(10);
            item->setValidationStatus(PlaylistItem::ValidationStatusValid);
            items.append(item);
        }
        document->addClips(items);
        document->setFileURL(QUrl::fromLocalFile(folder + QStringLiteral("/Evening News.xpls")));
        document->makeWindowControllers();
        documents.append(document);
        PlaylistWindowController *window = windowOf(document);
        window->window()->resize(480, 520);
        window->window()->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window->window()));
        return document;
    }

    std::shared_ptr<PlaylistDocument> openNumbered(int count)
    {
        QStringList names;
        for (int i = 1; i <= count; ++i)
            names.append(QStringLiteral("Clip %1").arg(i));
        return open(names);
    }

    static PlaylistWindowController *windowOf(const std::shared_ptr<PlaylistDocument> &document)
    {
        return dynamic_cast<PlaylistWindowController *>(document->playlistWindowController().get());
    }

    static int scrollPosition(PlaylistWindowController *window)
    {
        return window->tableView()->verticalScrollBar()->value();
    }

    static int expectedReadingPosition(PlaylistWindowController *window, int row)
    {
        const QHeaderView *rows = window->tableView()->verticalHeader();
        const int position = PlaylistWindowController::readingPositionForRow(
            rows->sectionPosition(row), rows->sectionSize(row), window->tableView()->viewport()->height());
        return std::min(position, window->tableView()->verticalScrollBar()->maximum());
    }

    RecordingApplicationDelegateServices services;
    RecordingPlaylistWindowServices windowServices;
    RecordingPlaybackController player;
    QString folder;
    QList<std::shared_ptr<PlaylistDocument>> documents;
    platform::Alert::Presenter previousPresenter;
};

TEST(PlaylistWindowReadingPositionTest, TheRowStandsAQuarterOfTheVisibleRowsBelowTheTop)
{
    struct Case
    {
        int viewportHeight;
        int rowHeight;
        int row;
        int expected;
    };
    const Case cases[] = {
        // 600 / 28 = 21 rows visible: 5 above the row.
        {600, 28, 10, 280 - 5 * 28},
        {600, 28, 5, 0},
        {600, 28, 3, 0}, // would be above the top
        // 600 / 44 = 13 rows: 3 above.
        {600, 44, 10, 440 - 3 * 44},
        {600, 44, 2, 0},
        // 600 / 58 = 10 rows: 2 above.
        {600, 58, 10, 580 - 2 * 58},
        {600, 58, 2, 0},
        {600, 58, 0, 0},
        // Fewer than four rows visible: the row goes to the top.
        {100, 58, 5, 290},
        {170, 44, 7, 308},
        // 300 / 28 = 10 rows: 2 above.
        {300, 28, 1, 0},
        {300, 28, 40, 40 * 28 - 2 * 28},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(PlaylistWindowController::readingPositionForRow(c.row * c.rowHeight, c.rowHeight, c.viewportHeight),
                  c.expected)
            << "H " << c.viewportHeight << " h " << c.rowHeight << " row " << c.row;
    }
}

TEST_F(PlaylistWindowSearchTest, ScrollingToTheReadingPositionInTheWindow)
{
    const auto document = openNumbered(60);
    PlaylistWindowController *window = windowOf(document);
    ASSERT_GT(window->tableView()->verticalScrollBar()->maximum(), 0);

    // At once, then animated.
    window->scrollClipToCenter(30, false);
    EXPECT_EQ(scrollPosition(window), expectedReadingPosition(window, 30));
    EXPECT_GT(scrollPosition(window), 0);
    window->scrollClipToCenter(1, false);
    EXPECT_EQ(scrollPosition(window), 0);
    window->scrollClipToCenter(40, true);
    ASSERT_NE(window->scrollAnimation(), nullptr);
    EXPECT_FALSE(window->boundsChangedNotificationsEnabled());
    waitUntilFinished(window->scrollAnimation());
    EXPECT_EQ(scrollPosition(window), expectedReadingPosition(window, 40));
    EXPECT_TRUE(window->boundsChangedNotificationsEnabled());

    // Rows outside the list move nothing.
    const int before = scrollPosition(window);
    for (int row : {-1, 60, 1000}) {
        window->scrollClipToCenter(row, false);
        EXPECT_EQ(scrollPosition(window), before) << row;
    }

    // A scroll at once during the window's own animation ends it there.
    window->scrollClipToCenter(10, true);
    ASSERT_NE(window->scrollAnimation(), nullptr);
    window->scrollClipToCenter(50, false);
    EXPECT_EQ(window->scrollAnimation(), nullptr);
    EXPECT_EQ(scrollPosition(window), expectedReadingPosition(window, 50));
    EXPECT_TRUE(window->boundsChangedNotificationsEnabled());
}

// Items shorter than the window's own scroll: the follow of the next item
// comes while the scroll to the last one still runs, and takes it over from
// where it has got to, so the playing row ends at the reading position.
TEST_F(PlaylistWindowSearchTest, AFollowAskedDuringTheWindowsOwnScrollTakesItOver)
{
    const auto document = openNumbered(60);
    PlaylistWindowController *window = windowOf(document);
    player.statusAnswer = KVREnginePlaybackStatusPlaying;
    window->setAutoFollowPlayback(true);

    struct Case
    {
        int first;
        int second;
    };
    // On past the first target, back above where the first began, and the
    // row already asked for.
    for (const Case &c : {Case{20, 40}, Case{50, 5}, Case{30, 30}}) {
        SCOPED_TRACE(testing::Message() << c.first << " then " << c.second);
        window->setCurrentlyPlayingClip(document->playlistItemAtIndex(c.first));
        window->scrollToPlayingItem();
        QAbstractAnimation *first = window->scrollAnimation();
        ASSERT_NE(first, nullptr);
        // Half-way through the first scroll, on its own clock.
        const int start = scrollPosition(window);
        const int firstTarget = expectedReadingPosition(window, c.first);
        ASSERT_NE(start, firstTarget);
        first->setCurrentTime(first->duration() / 2);
        EXPECT_NE(scrollPosition(window), start);
        EXPECT_NE(scrollPosition(window), firstTarget);

        window->setCurrentlyPlayingClip(document->playlistItemAtIndex(c.second));
        window->scrollToPlayingItem();
        ASSERT_NE(window->scrollAnimation(), nullptr);
        // The window's own moves are still not the operator's.
        EXPECT_FALSE(window->boundsChangedNotificationsEnabled());
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->scrollAnimation() == nullptr; }, 30000));
        EXPECT_EQ(scrollPosition(window), expectedReadingPosition(window, c.second));
        EXPECT_TRUE(window->boundsChangedNotificationsEnabled());
        EXPECT_TRUE(window->autoFollowPlayback());
    }
}

TEST_F(PlaylistWindowSearchTest, AutoFollowStopsWhenTheOperatorScrollsAwayAndNowBringsItBack)
{
    const auto document = openNumbered(60);
    PlaylistWindowController *window = windowOf(document);
    DraggableTableView *table = window->tableView();
    player.statusAnswer = KVREnginePlaybackStatusPlaying;
    window->setCurrentlyPlayingClip(document->playlistItemAtIndex(30));
    window->setAutoFollowPlayback(false);

    // now: the row comes back animated, auto-follow goes on; the window's own
    // scrolling neither switches it off nor marks the table as scrolling.
    table->setIsScrolling(false);
    window->now(nullptr);
    EXPECT_TRUE(window->autoFollowPlayback());
    QAbstractAnimation *animation = window->scrollAnimation();
    ASSERT_NE(animation, nullptr);
    QSignalSpy moved(table->verticalScrollBar(), &QScrollBar::valueChanged);
    waitUntilFinished(animation);
    EXPECT_GT(moved.count(), 0);
    EXPECT_TRUE(window->autoFollowPlayback());
    EXPECT_FALSE(table->isScrolling());
    EXPECT_EQ(scrollPosition(window), expectedReadingPosition(window, 30));

    // Scrolling within view keeps auto-follow on; scrolling the playing row
    // out of view switches it off and marks the table as scrolling.
    table->verticalScrollBar()->setValue(scrollPosition(window) - 10);
    EXPECT_TRUE(window->autoFollowPlayback());
    EXPECT_TRUE(table->isScrolling());
    table->verticalScrollBar()->setValue(0);
    EXPECT_FALSE(window->autoFollowPlayback());

    // A later item does not bring the table along.
    window->playbackItemDidChange(document->playlistItemAtIndex(45));
    // A follow would have been queued 0.1 s after the change; a mark queued
    // later on the same queue runs after it would have.
    bool markRan = false;
    platform::Dispatch::after(std::chrono::milliseconds(150), platform::Dispatch::mainQueue(),
                              [&markRan] { markRan = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return markRan; }, 30000));
    EXPECT_EQ(window->scrollAnimation(), nullptr);
    EXPECT_EQ(scrollPosition(window), 0);

    // now brings it back; from then on a new item is followed.
    window->now(nullptr);
    EXPECT_TRUE(window->autoFollowPlayback());
    waitUntilFinished(window->scrollAnimation());
    EXPECT_EQ(scrollPosition(window), expectedReadingPosition(window, 45));
    window->setCurrentlyPlayingClip(document->playlistItemAtIndex(55));
    window->playbackItemDidChange(document->playlistItemAtIndex(55));
    ASSERT_TRUE(QTest::qWaitFor([&] { return scrollPosition(window) == expectedReadingPosition(window, 55); })) << scrollPosition(window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->boundsChangedNotificationsEnabled(); })); // the animation's end

    // Without a current clip, now does nothing.
    window->setCurrentlyPlayingClip(nullptr);
    window->setAutoFollowPlayback(false);
    table->verticalScrollBar()->setValue(0);
    window->now(nullptr);
    EXPECT_FALSE(window->autoFollowPlayback());
    EXPECT_TRUE(window->boundsChangedNotificationsEnabled());
    EXPECT_EQ(scrollPosition(window), 0);
}

class PlaylistWindowFindTest : public PlaylistWindowSearchTest
{
protected:
    // Items 3 and 8 hold "news"; "in" is in items 1, 3, 6 and 10; "opening"
    // only in item 1.
    std::shared_ptr<PlaylistDocument> openNews()
    {
        return open({QStringLiteral("Opening Titles"), QStringLiteral("Weather"), QStringLiteral("Evening News"),
                     QStringLiteral("Sport"), QStringLiteral("Traffic"), QStringLiteral("Interview"),
                     QStringLiteral("Music"), QStringLiteral("NEWS flash"), QStringLiteral("Adverts"),
                     QStringLiteral("Closing Titles")},
                    2);
    }

    // Ten rows fill more than the table's height, whatever its rows' height.
    static void makeTableShort(PlaylistWindowController *window)
    {
        window->window()->resize(480, 400);
        ASSERT_TRUE(QTest::qWaitFor([window] {
            return window->tableView()->verticalScrollBar()->maximum()
                >= window->tableView()->verticalHeader()->sectionPosition(3);
        }));
    }
};

TEST_F(PlaylistWindowFindTest, FindNextWrapsToTheBeginningWithItsSign)
{
    const auto document = openNews();
    PlaylistWindowController *window = windowOf(document);
    DraggableTableView *table = window->tableView();
    makeTableShort(window);
    // Item 3 selected, at the top of the visible rows.
    window->selectRowsAtIndexes(platform::IndexSet(2));
    ASSERT_GE(table->verticalScrollBar()->maximum(), table->verticalHeader()->sectionPosition(2));
    table->verticalScrollBar()->setValue(table->verticalHeader()->sectionPosition(2));
    ASSERT_EQ(table->rowAt(0), 2);
    window->searchField()->setText(QStringLiteral("news"));

    window->findNextClip();
    EXPECT_EQ(window->selectedRowIndexes(), platform::IndexSet(7));
    EXPECT_EQ(window->wrapSignAnimation(), nullptr);
    EXPECT_EQ(window->returnToBeginningEndingImageName(), QStringLiteral("returnToBeginning"));
    EXPECT_EQ(scrollPosition(window), expectedReadingPosition(window, 7));

    window->findNextClip();
    EXPECT_EQ(window->selectedRowIndexes(), platform::IndexSet(2));
    QAbstractAnimation *sign = window->wrapSignAnimation();
    ASSERT_NE(sign, nullptr);
    EXPECT_TRUE(window->returnToBeginningEndingView()->isVisible());
    // The sign at full strength, for the record.
    sign->setCurrentTime(500);
    EXPECT_TRUE(window->window()->grab().toImage().save(artefactPath(QStringLiteral("playlist-window-wrap-sign.png"))));
    waitUntilFinished(sign);
    EXPECT_FALSE(window->returnToBeginningEndingView()->isVisible());

    // The window's Find Next item does the same.
    window->findMenuItems().at(1)->trigger();
    EXPECT_EQ(window->selectedRowIndexes(), platform::IndexSet(7));
}

TEST_F(PlaylistWindowFindTest, FindPreviousReachesRowZeroBeforeWrapping)
{
    const auto document = openNews();
    PlaylistWindowController *window = windowOf(document);
    window->searchField()->setText(QStringLiteral("opening"));
    window->selectRowsAtIndexes(platform::IndexSet(4));
    window->findPreviousClip();
    EXPECT_EQ(window->selectedRowIndexes(), platform::IndexSet(0));
    EXPECT_EQ(window->wrapSignAnimation(), nullptr);
    EXPECT_EQ(window->returnToBeginningEndingImageName(), QStringLiteral("returnToEnding"));

    // From row 0 again the search wraps to the end, with its sign.
    window->findPreviousClip();
    ASSERT_NE(window->wrapSignAnimation(), nullptr);
    waitUntilFinished(window->wrapSignAnimation());

    // The segmented control: 0 previous, 1 next, others nothing.
    window->searchField()->setText(QStringLiteral("news"));
    window->selectRowsAtIndexes(platform::IndexSet(4));
    window->findPreviousNextSoundClipSegmentedControlPushed(0);
    EXPECT_EQ(window->selectedRowIndexes(), platform::IndexSet(2));
    window->findPreviousNextSoundClipSegmentedControlPushed(1);
    EXPECT_EQ(window->selectedRowIndexes(), platform::IndexSet(7));
    window->findPreviousNextSoundClipSegmentedControlPushed(2);
    EXPECT_EQ(window->selectedRowIndexes(), platform::IndexSet(7));
}

TEST_F(PlaylistWindowFindTest, TheSearchFieldCountsMatchesAndSelectsTheFirst)
{
    const auto document = openNews();
    PlaylistWindowController *window = windowOf(document);
    struct Case
    {
        const char *pattern;
        const char *label;
        int selected; // -1: none
    };
    const Case cases[] = {
        {"", "Not found", -1}, // an empty pattern is in no name
        {"zzz", "Not found", -1},
        {"weather", "1 match", 1},
        {"in", "4 matches", 0},
        {"NeWs", "2 matches", 2},
    };
    for (const Case &c : cases) {
        window->tableView()->verticalScrollBar()->setValue(0);
        window->selectRowsAtIndexes(platform::IndexSet(5));
        window->searchField()->setText(QString::fromLatin1(c.pattern));
        window->searchFieldChanged(window->searchField());
        EXPECT_EQ(window->matchNumberLabel()->text(), QString::fromLatin1(c.label)) << c.pattern;
        EXPECT_EQ(window->selectedRow(), c.selected) << c.pattern;
        waitUntilFinished(window->wrapSignAnimation());
    }
    EXPECT_FALSE(PlaylistWindowController::stringContainsString(QStringLiteral("News"), QString()));
    EXPECT_FALSE(PlaylistWindowController::stringContainsString(QString(), QString()));
    EXPECT_TRUE(PlaylistWindowController::stringContainsString(QStringLiteral("Évening"), QStringLiteral("éVEN")));
}

TEST_F(PlaylistWindowFindTest, TheSearchBarFadesInAndEscapeHidesIt)
{
    const auto document = openNews();
    PlaylistWindowController *window = windowOf(document);
    KVRColorView *bar = window->searchView();
    window->hideSearchView(nullptr);
    waitUntilFinished(window->searchViewAnimation());
    ASSERT_TRUE(bar->isHidden());

    window->searchField()->setText(QStringLiteral("old"));
    window->performFindPanelAction(KVRSearchFieldEditor::ShowFindPanel);
    EXPECT_TRUE(window->searchField()->text().isEmpty());
    EXPECT_EQ(window->matchNumberLabel()->text(), QStringLiteral("Search Result"));
    waitUntilFinished(window->searchViewAnimation());
    QTest::qWait(0);
    EXPECT_TRUE(bar->isVisible());
    auto *alpha = qobject_cast<QGraphicsOpacityEffect *>(bar->graphicsEffect());
    ASSERT_NE(alpha, nullptr);
    EXPECT_DOUBLE_EQ(alpha->opacity(), 1.0);

    // Typing searches; the field hands Find Next to the window.
    QTest::keyClicks(window->searchField(), QStringLiteral("news"));
    EXPECT_EQ(window->matchNumberLabel()->text(), QStringLiteral("2 matches"));
    EXPECT_EQ(window->selectedRow(), 2);
    EXPECT_EQ(window->searchField()->findActionDelegate(), window);
    window->performFindPanelAction(KVRSearchFieldEditor::Next);
    EXPECT_EQ(window->selectedRow(), 7);
    EXPECT_TRUE(window->window()->grab().toImage().save(artefactPath(QStringLiteral("playlist-window-search-bar.png"))));
    window->performFindPanelAction(KVRSearchFieldEditor::Previous);
    EXPECT_EQ(window->selectedRow(), 2);
    window->performFindPanelAction(9);
    EXPECT_EQ(window->selectedRow(), 2);

    QTest::keyClick(window->searchField(), Qt::Key_Escape);
    waitUntilFinished(window->searchViewAnimation());
    EXPECT_TRUE(bar->isHidden());
}

TEST_F(PlaylistWindowFindTest, TheSearchBarTakesItsHeightFromTheRowsWhileItFadesInAndGivesItBack)
{
    const auto document = openNews();
    PlaylistWindowController *window = windowOf(document);
    KVRColorView *bar = window->searchView();
    QWidget *rows = window->playlistContainerView();
    // Hidden until first asked for.
    ASSERT_TRUE(bar->isHidden());
    const int fullHeight = rows->height();
    const int rowsTop = rows->mapTo(window->window(), QPoint(0, 0)).y();

    window->performFindPanelAction(KVRSearchFieldEditor::ShowFindPanel);
    QAbstractAnimation *appearing = window->searchViewAnimation();
    ASSERT_NE(appearing, nullptr);
    const int barHeight = bar->sizeHint().height();
    ASSERT_GT(barHeight, 0);
    // Half-way (held there) the rows have given up part of the height, not
    // all of it.
    appearing->pause();
    appearing->setCurrentTime(appearing->duration() / 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows->height() < fullHeight; })) << rows->height();
    EXPECT_GT(rows->height(), fullHeight - barHeight);
    auto *alpha = qobject_cast<QGraphicsOpacityEffect *>(bar->graphicsEffect());
    ASSERT_NE(alpha, nullptr);
    EXPECT_GT(alpha->opacity(), 0.0);
    EXPECT_LT(alpha->opacity(), 1.0);

    appearing->resume();
    waitUntilFinished(appearing);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows->height() == fullHeight - barHeight; }))
        << rows->height() << " of " << fullHeight << ", bar " << barHeight;
    // The rows' bottom stays; the bar stands on them, at the rows' old top.
    EXPECT_EQ(bar->height(), barHeight);
    EXPECT_EQ(bar->mapTo(window->window(), QPoint(0, 0)).y(), rowsTop);
    EXPECT_EQ(rows->mapTo(window->window(), QPoint(0, 0)).y(), rowsTop + barHeight);
    EXPECT_EQ(window->tableView()->height(), rows->height());

    // Asking again while it is shown starts nothing and moves nothing.
    QAbstractAnimation *before = window->searchViewAnimation();
    window->showSearchView(nullptr);
    EXPECT_EQ(window->searchViewAnimation(), before);
    EXPECT_EQ(rows->height(), fullHeight - barHeight);

    window->hideSearchView(nullptr);
    QAbstractAnimation *going = window->searchViewAnimation();
    ASSERT_NE(going, nullptr);
    waitUntilFinished(going);
    EXPECT_TRUE(bar->isHidden());
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows->height() == fullHeight; })) << rows->height();
    EXPECT_EQ(rows->mapTo(window->window(), QPoint(0, 0)).y(), rowsTop);

    // And the same again the second time.
    window->showSearchView(nullptr);
    waitUntilFinished(window->searchViewAnimation());
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows->height() == fullHeight - barHeight; })) << rows->height();
}

TEST_F(PlaylistWindowSearchTest, TheScrubPopoverStandsAboveTheCountersAndShowsZerosWhileStopped)
{
    const auto document = openNumbered(3);
    PlaylistWindowController *window = windowOf(document);
    QFrame *popover = window->scrubPopover();
    ASSERT_FALSE(popover->isVisible());

    // A double click on the clip bar as the window system delivers it: two
    // presses and releases at the window, of which Qt makes the double click.
    PlaybackProgressView *bar = window->clipPlaybackProgressView();
    ASSERT_EQ(bar->delegate(), window);
    ASSERT_TRUE(bar->isVisible());
    QTest::mouseDClick(window->window()->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                       bar->mapTo(window->window(), bar->rect().center()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return popover->isVisible(); }));
    const QPoint countersTop = window->countersBackgroundView()->mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(popover->geometry().bottom() + 1, countersTop.y());
    const QPoint place = popover->pos();
    window->showScrubView(bar); // shown once: it stays where it is
    EXPECT_EQ(popover->pos(), place);
    popover->hide();

    const KVRTimeFormatter &formatter = window->elapsedTextFormatter();
    player.statusAnswer = KVREnginePlaybackStatusStopped;
    window->updateScrubTimeInformationsWithPosition(12.5, 7.5);
    EXPECT_EQ(window->scrubPositionField()->text(), formatter.stringForObjectValue(0.0));
    EXPECT_EQ(window->scrubRemainingField()->text(), formatter.stringForObjectValue(0.0));
    player.statusAnswer = KVREnginePlaybackStatusPlaying;
    window->updateScrubTimeInformationsWithPosition(12.5, 7.5);
    EXPECT_EQ(window->scrubPositionField()->text(), formatter.stringForObjectValue(12.5));
    EXPECT_EQ(window->scrubRemainingField()->text(), formatter.stringForObjectValue(7.5));
    EXPECT_NE(formatter.stringForObjectValue(12.5), formatter.stringForObjectValue(0.0));
}

TEST_F(PlaylistWindowSearchTest, TheOfflineRecheckLogsEachChangeOfAvailabilityOnce)
{
    const auto document = openNumbered(4);
    const QString present = folder + QStringLiteral("/present.mov");
    const QString returning = folder + QStringLiteral("/returning.mov");
    const QString leaving = folder + QStringLiteral("/leaving.mov");
    for (const QString &path : {present, leaving}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("media");
    }
    auto item = [&](int index) { return document->playlistItemAtIndex(index); };
    item(0)->setMediaFileURL(QUrl::fromLocalFile(present));
    item(1)->setMediaFileURL(QUrl::fromLocalFile(returning));
    item(1)->setValidationStatus(PlaylistItem::ValidationStatusOffline);
    item(2)->setMediaFileURL(QUrl::fromLocalFile(leaving));
    item(2)->setMetadata({{QStringLiteral("title"), QStringLiteral("Line one\nline\ttwo")}});
    // item(3) has no media file: it counts as missing.
    for (int i : {0, 2, 3})
        item(i)->setValidationStatus(PlaylistItem::ValidationStatusValid);
    PlaylistWindowController *window = windowOf(document);

    window->updateOfflineClips();
    ASSERT_EQ(services.asRunLines.size(), 1);
    EXPECT_TRUE(services.asRunLines.at(0).text.startsWith(QStringLiteral("MISSING CLIP AT POSITION 4\tClip 4\t")));
    EXPECT_EQ(item(3)->validationStatus(), PlaylistItem::ValidationStatusOffline);
    EXPECT_EQ(item(1)->validationStatus(), PlaylistItem::ValidationStatusOffline);
    services.asRunLines.clear();

    // The file comes back, another goes.
    {
        QFile file(returning);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QFile::remove(leaving));
    window->updateOfflineClips();
    ASSERT_EQ(services.asRunLines.size(), 2);
    const auto &relink = services.asRunLines.at(0);
    EXPECT_TRUE(relink.text.startsWith(QStringLiteral("RELINK CLIP AT POSITION 2\tClip 2\t"))) << relink.text.toStdString();
    EXPECT_FALSE(relink.isProblem);
    EXPECT_FALSE(relink.show);
    EXPECT_EQ(relink.documentName, document->displayName());
    EXPECT_EQ(item(1)->validationStatus(), PlaylistItem::ValidationStatusValid);
    const auto &missing = services.asRunLines.at(1);
    EXPECT_TRUE(missing.isProblem);
    EXPECT_TRUE(missing.show);
    EXPECT_EQ(item(2)->validationStatus(), PlaylistItem::ValidationStatusOffline);
    // The metadata's line break and tab stay inside its one field.
    EXPECT_EQ(missing.text.split(QLatin1Char('\t')).size(), 3) << missing.text.toStdString();
    EXPECT_FALSE(missing.text.contains(QLatin1Char('\n')));
    EXPECT_TRUE(missing.text.startsWith(QStringLiteral("MISSING CLIP AT POSITION 3\tClip 3\t{title = Line one line two;}")))
        << missing.text.toStdString();
    services.asRunLines.clear();

    // Nothing changed since: nothing is written.
    window->updateOfflineClips();
    EXPECT_TRUE(services.asRunLines.isEmpty());
}

TEST_F(PlaylistWindowSearchTest, TheOfflineRecheckLeavesLiveClipsAlone)
{
    // Live clips have no media file of their own: looked at like files, an
    // available one would read as missing and an offline one that names a
    // file on disk as relinked.
    const QString onDisk = folder + QStringLiteral("/on-disk.mov");
    {
        QFile file(onDisk);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const auto document = open({QStringLiteral("Opening")});
    auto available = std::make_shared<LivePlaylistItem>();
    available->setLiveSourceName(QStringLiteral("Studio A"));
    auto offline = std::make_shared<LivePlaylistItem>();
    offline->setLiveSourceName(QStringLiteral("Studio B"));
    offline->setMediaFileURL(QUrl::fromLocalFile(onDisk));
    auto closing = std::make_shared<PlaylistItem>();
    closing->setDisplayName(QStringLiteral("Closing"));
    document->addClips({available, offline, closing});
    ASSERT_EQ(document->playlistItemsCount(), 4);
    available->setValidationStatus(PlaylistItem::ValidationStatusValid);
    offline->setValidationStatus(PlaylistItem::ValidationStatusOffline);
    closing->setValidationStatus(PlaylistItem::ValidationStatusValid);
    services.asRunLines.clear();

    windowOf(document)->updateOfflineClips();
    EXPECT_EQ(available->validationStatus(), PlaylistItem::ValidationStatusValid);
    EXPECT_EQ(offline->validationStatus(), PlaylistItem::ValidationStatusOffline);
    // The items around them are checked, at their places in the list.
    QStringList lines;
    for (const auto &line : std::as_const(services.asRunLines))
        lines.append(line.text.section(QLatin1Char('\t'), 0, 1));
    EXPECT_EQ(lines, (QStringList{QStringLiteral("MISSING CLIP AT POSITION 1\tOpening"),
                                  QStringLiteral("MISSING CLIP AT POSITION 4\tClosing")}));
}

} // namespace
