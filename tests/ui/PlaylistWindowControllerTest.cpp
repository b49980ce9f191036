// The playlist window on real playlist documents, with a recording player,
// the recorded shell services and a real scheduler that notes the documents
// it is told about: its access rules, the lock, the document's switches, the
// start-time setting, closing, the keyboard, the selection line and the
// inspector feed.
#include <gtest/gtest.h>

#include "DisplayFocus.h"
#include "TestSupport.h"
#include "platform/Alert.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "playlist/Scheduler.h"
#include "tests/doubles/RecordingApplicationDelegateServices.h"
#include "tests/doubles/RecordingPlaybackController.h"
#include "tests/doubles/RecordingPlaylistWindowServices.h"
#include "ui/KVRColorView.h"
#include "ui/KVRTableViewWithMenu.h"
#include "ui/MIDIAssignableButton.h"
#include "ui/MIDIAssignableSegmentedControl.h"
#include "ui/PlaylistWindowController.h"

#include <QApplication>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QTest>

using namespace vantelo::test;

namespace {

// The real scheduler, noting which documents it was told are closing.
class NotingScheduler : public Scheduler
{
public:
    // The name is taken before the base class runs, so a test can compare it whatever the real
    // scheduler then does with the document. A null document is noted as an empty string, which
    // keeps one entry for each call.
    void documentWillClose(const PlaylistDocument *document) override
    {
        closedDocuments.append(document ? document->displayName() : QString());
        Scheduler::documentWillClose(document);
    }
    QStringList closedDocuments;
};

// Returns a picture from the resources in the same pixel format that iconImage uses. QImage's
// equality also compares size and format, so without the common conversion two pictures that look
// alike could count as different.
QImage resourceImage(const QString &name)
{
    return QImage(QStringLiteral(":/images/") + name).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Makes the window the active one, as the operator's click does. The test
// programs share the display's focus: the request is made, and Qt's
// activation awaited, while no other program can move it (DisplayFocus.h).
bool activate(QWidget *window)
{
    // Showing the window and waiting for its exposure need no focus, so both happen before the
    // display is held. Each step that fails returns false, and the tests assert on the result
    // instead of going on with an inactive window.
    window->show();
    if (!QTest::qWaitForWindowExposed(window))
        return false;
    // The hold lives until the function returns, so it still covers the wait for Qt's activation
    // in the last line. Releasing it earlier would let another program take the focus between the
    // request and the check.
    DisplayHold hold;
    if (!hold.isHeld())
        return false;
    window->activateWindow();
    // Two views must agree: the display's input focus is on this window, and Qt has come to regard
    // it as active. The focus is compared first, so a request that went elsewhere fails at once
    // without waiting.
    return inputFocus() == window->winId() && QTest::qWaitForWindowActive(window);
}

QImage iconImage(const QPushButton *button)
{
    // Renders the icon at 16 by 16 in resourceImage's format. Since images of different sizes are
    // never equal, comparing the two works only for resource pictures of that same size.
    return button->icon().pixmap(QSize(16, 16)).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Each test gets new doubles and a new scheduler, and opens its documents through open(). Factory,
// alert presenter, defaults and clock are reached through static functions and would outlast a
// test, so SetUp and TearDown must set and undo them in pairs.
class PlaylistWindowControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The player and the scheduler are handed to the services before a test can open a
        // document, so the windows made later find these doubles.
        services.setVideoPlayer(&player);
        services.setScheduler(&scheduler);
        folder = makeTempFolder(QStringLiteral("playlist-window"));
        services.resumeFilePath = folder + QStringLiteral("/resume.plist");
        PlaylistDocument::registerXMLPlaylistFileFormat();
        PlaylistDocument::setWindowControllerFactory([] { return std::make_shared<PlaylistWindowController>(); });
        // Every alert is answered with 1 at once, so no test waits for an operator. The presenter
        // replaced here is kept for TearDown to put back.
        previousPresenter = platform::Alert::setPresenter([](const platform::Alert &) { return 1; });
    }

    void TearDown() override
    {
        // Documents are closed while the doubles, the factory and the test's presenter are still
        // in place, so a question raised by closing is still answered. A test that closes a
        // document without taking it off the list has it closed a second time here.
        for (const auto &document : std::as_const(documents))
            document->close();
        documents.clear();
        PlaylistDocument::setWindowControllerFactory({});
        platform::Alert::setPresenter(previousPresenter);
        // Settings written by one test would otherwise decide how the next test's windows start.
        // The clock's source is emptied for the same reason, as one test fixes the time.
        for (const char *key : {"updateAbsoluteStartTimes", "DefaultDetailsLevel"})
            platform::Defaults::standard().removeObject(QLatin1String(key));
        platform::Clock::setSource({});
    }

    // A playlist of items of these durations (named "A", "B", ...) with its
    // window, nothing unsaved.
    std::shared_ptr<PlaylistDocument> open(const QList<double> &durations, const QString &name = {})
    {
        auto document = std::make_shared<PlaylistDocument>();
        if (!name.isEmpty())
            document->setDisplayName(name);
        PlaylistDocument::ItemList items;
        // The letter follows the index: open({10, 20, 30}) gives A with 10 s, B with 20 s and C
        // with 30 s. The inspector tests rely on these names to tell which rows were fed.
        for (qsizetype i = 0; i < durations.size(); ++i) {
            auto item = std::make_shared<PlaylistItem>();
            item->setDisplayName(QString(QChar(char16_t(u'A' + i))));
            item->setDurationInSeconds(durations.at(i));
            item->setValidationStatus(2);
            items.append(item);
        }
        // The clips go in before the window is made, so the window starts with its rows. The
        // change count is cleared last, after the steps that could mark the document as edited.
        document->addClips(items);
        document->makeWindowControllers();
        document->updateChangeCount(platform::Document::ChangeType::Cleared);
        documents.append(document);
        return document;
    }

    static PlaylistWindowController *windowOf(const std::shared_ptr<PlaylistDocument> &document)
    {
        // The result is a borrowed pointer that does not keep the controller alive, so it must not
        // be used once the document has let its controller go. The cast gives null for a
        // controller of another type; the factory set in SetUp is what makes it succeed.
        return dynamic_cast<PlaylistWindowController *>(document->playlistWindowController().get());
    }

    RecordingApplicationDelegateServices services;
    RecordingPlaylistWindowServices windowServices;
    RecordingPlaybackController player;
    NotingScheduler scheduler;
    QString folder;
    // Holds a reference to every document opened, for TearDown to close. Declared after the
    // doubles, the list is also destroyed before them.
    QList<std::shared_ptr<PlaylistDocument>> documents;
    platform::Alert::Presenter previousPresenter;
};

// One window goes through all four combinations. The table amounts to two rules: playback is
// allowed whenever the player is unlocked, and editing is refused only when the player is locked
// and this window is its delegate.
TEST_F(PlaylistWindowControllerTest, AccessRulesFollowTheLockAndTheDelegateRole)
{
    struct Case
    {
        bool locked;
        bool delegate;
        bool playbackAllowed;
        bool editingAllowed;
    };
    const Case cases[] = {
        {false, false, true, true},
        {false, true, true, true},
        {true, false, false, true}, // another playlist stays editable
        {true, true, false, false}, // the playlist on air is frozen
    };
    const auto document = open({30});
    PlaylistWindowController *window = windowOf(document);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "locked " << c.locked << ", delegate " << c.delegate);
        // Lock and role are both set in every case, because the window and the player carry their
        // state over from the case before.
        player.setIsLocked(c.locked);
        if (c.delegate)
            window->becomePlayerDelegate();
        else
            window->relinquishPlayerDelegate();
        EXPECT_EQ(window->shouldAllowPlaybackControls(), c.playbackAllowed);
        EXPECT_EQ(window->shouldAllowPlaylistEditing(), c.editingAllowed);
    }
}

// Positions are compared with the preceding window's and not with fixed coordinates, so the test
// does not depend on where the first window lands. The third window ends up two steps from the
// first.
TEST_F(PlaylistWindowControllerTest, WindowsWithoutAFrameOfTheirOwnCascadeFromTheLastOneShown)
{
    const auto first = open({30});
    const auto second = open({30});
    const auto third = open({30});
    const QPoint step(PlaylistWindowController::kCascadeStep, PlaylistWindowController::kCascadeStep);
    EXPECT_EQ(windowOf(second)->window()->pos(), windowOf(first)->window()->pos() + step);
    EXPECT_EQ(windowOf(third)->window()->pos(), windowOf(second)->window()->pos() + step);
    // Shown again, a window stays where it is.
    const QPoint placed = windowOf(second)->window()->pos();
    windowOf(second)->showWindow();
    EXPECT_EQ(windowOf(second)->window()->pos(), placed);
}

// The lock belongs to the player and not to a window: a click in one window changes the player,
// and every window then sets its own controls from the player's notice. That is why the clicks and
// the checks are deliberately made on different windows.
TEST_F(PlaylistWindowControllerTest, TheLockNoticeSetsTheControlsOfEveryOpenWindow)
{
    player.isARGBAnswer = true; // an output that keys: its alpha button comes back too
    const auto first = open({30});
    const auto second = open({30});
    const auto controlsEnabled = [](PlaylistWindowController *window) {
        QList<bool> enabled;
        // The controls have different classes, so each is cast to QWidget to form one list. The
        // order matters to the expectations: alpha key, chain, cue, loop, then the playback
        // segments.
        for (QWidget *control :
             {static_cast<QWidget *>(window->alphaKeyButton()), static_cast<QWidget *>(window->chainButton()),
              static_cast<QWidget *>(window->cueButton()), static_cast<QWidget *>(window->loopButton()),
              static_cast<QWidget *>(window->playbackControlsSegmentedControl())})
            enabled.append(control->isEnabled());
        return enabled;
    };
    const QList<bool> allOff{false, false, false, false, false};
    const QList<bool> allOn{true, true, true, true, true};

    // The operator locks in the second window: the player's notice reaches
    // both.
    windowOf(second)->lockUnlockButton()->click();
    EXPECT_TRUE(player.isLocked());
    for (const auto &document : {first, second}) {
        PlaylistWindowController *window = windowOf(document);
        EXPECT_EQ(controlsEnabled(window), allOff);
        EXPECT_TRUE(window->enablePlaybackControlsButton()->isChecked());
        EXPECT_EQ(iconImage(window->enablePlaybackControlsButton()), resourceImage(QStringLiteral("NSLockLockedTemplate")));
    }

    // A window opened while the player is locked starts locked.
    const auto third = open({30});
    EXPECT_EQ(controlsEnabled(windowOf(third)), allOff);

    windowOf(first)->lockUnlockButton()->click();
    EXPECT_FALSE(player.isLocked());
    for (const auto &document : {first, second, third}) {
        PlaylistWindowController *window = windowOf(document);
        EXPECT_EQ(controlsEnabled(window), allOn);
        EXPECT_FALSE(window->enablePlaybackControlsButton()->isChecked());
        EXPECT_EQ(iconImage(window->enablePlaybackControlsButton()),
                  resourceImage(QStringLiteral("NSLockUnlockedTemplate")));
    }

    // An output that cannot key: unlocking gives back every control but the
    // alpha key.
    player.isARGBAnswer = false;
    // The first click locks and the second unlocks, so the controls are set anew with the changed
    // answer in force. The check is made on the second window, which was not clicked; the leading
    // false in its list is the alpha key.
    windowOf(first)->lockUnlockButton()->click();
    windowOf(first)->lockUnlockButton()->click();
    EXPECT_FALSE(player.isLocked());
    EXPECT_EQ(controlsEnabled(windowOf(second)), (QList<bool>{false, true, true, true, true}));
}

// Covers two effects of the document's switches: cue mode acts on the document's other switches,
// while use by the scheduler reaches the player through the window.
TEST_F(PlaylistWindowControllerTest, CueModeClearsLoopAndChainAndTheSchedulerUseLocksThePlayer)
{
    const auto document = open({30, 30});
    document->setLoop(true);
    document->setChain(true);
    document->setCueMode(true);
    EXPECT_FALSE(document->loop());
    EXPECT_FALSE(document->chain());

    // Off again leaves the others as they are.
    document->setLoop(true);
    document->setCueMode(false);
    EXPECT_TRUE(document->loop());

    document->setIsUsedByTheScheduler(true);
    EXPECT_TRUE(player.isLocked());
    EXPECT_FALSE(windowOf(document)->loopButton()->isEnabled());
    document->setIsUsedByTheScheduler(false);
    EXPECT_FALSE(player.isLocked());
    // One call for switching the scheduler's use on and one for switching it off. The total also
    // shows that opening the window and changing loop, chain and cue mode never touched the lock.
    EXPECT_EQ(player.recorder.count(QStringLiteral("setIsLocked")), 2);
}

// Start times are seconds since midnight, so the fixed 10:00:00 is 36000. With the second item 5 s
// in, it started at 36000 - 5 = 35995 and the third follows 30 s later at 36025. The first item,
// already past, keeps its planned 3600.
TEST_F(PlaylistWindowControllerTest, TheStartTimeSettingRecomputesFromThePlayersItemOrResets)
{
    platform::Clock::setFixed(QDateTime(QDate(2026, 3, 2), QTime(10, 0, 0)));
    struct Case
    {
        const char *name;
        int playingIndex; // -1: nothing plays
        double position;
        QList<double> expectedStarts; // absolute start times once switched on
    };
    const Case cases[] = {
        // Nothing plays: the start times stay those of the planned start.
        {"nothing plays", -1, 0, {3600, 3630, 3660}},
        // The second item plays 5 s in: it started at 09:59:55.
        {"second item plays", 1, 5, {3600, 35995, 36025}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto document = open({30, 30, 30});
        document->setStartTimeOffset(3600);
        // Gives the items their planned starts first: 3600, 3630 and 3660. The setting's effect
        // can then be told from what was there before it was switched on.
        document->updatePlaylistItemsAbsoluteStartTimes();
        player.currentlyPlayingItemAnswer = c.playingIndex >= 0 ? document->playlistItemAtIndex(c.playingIndex) : nullptr;
        player.currentPositionAnswer = c.position;

        platform::Defaults::standard().setValue(QStringLiteral("updateAbsoluteStartTimes"), true);
        QList<double> starts;
        for (const auto &item : document->playlistItems())
            starts.append(item->startTimeInSeconds());
        EXPECT_EQ(starts, c.expectedStarts);

        // Switching off drops the absolute times, and startTimeInSeconds falls back to the
        // relative one. It also leaves the setting false, so switching it on in the next case is a
        // real change.
        platform::Defaults::standard().setValue(QStringLiteral("updateAbsoluteStartTimes"), false);
        for (const auto &item : document->playlistItems()) {
            EXPECT_FALSE(item->hasAbsoluteStartTime());
            EXPECT_EQ(item->startTimeInSeconds(), item->relativeStartTimeInSeconds());
        }
        // The case's document is closed and taken off the list, so that the next switch of the
        // setting concerns the next case's document alone.
        document->close();
        documents.removeAll(document);
    }
}

// The idle window closes first, while the other still has the delegate role, so an empty list of
// player calls shows that the playlist on air was left alone. The second case then closes the
// window on air and expects the stop before the delegate is given up.
TEST_F(PlaylistWindowControllerTest, ClosingTheWindowOnAirStopsThePlayerWhileAnotherLeavesItAndEveryCloseErasesTheResumeFile)
{
    const auto onAir = open({30, 30}, QStringLiteral("OnAir"));
    const platform::Error saved = onAir->saveAs(QUrl::fromLocalFile(folder + QStringLiteral("/OnAir.xpls")),
                                                PlaylistDocument::kXMLPlaylistDocumentType);
    ASSERT_FALSE(saved) << saved.toString().toStdString();
    onAir->updateChangeCount(platform::Document::ChangeType::Cleared);
    const auto idle = open({30}, QStringLiteral("Idle"));
    windowOf(onAir)->becomePlayerDelegate();

    struct Case
    {
        // A shared reference, because the document's name and closed state are still read after
        // its window has gone.
        std::shared_ptr<PlaylistDocument> document;
        QStringList playerCalls;
    };
    const Case cases[] = {
        {idle, {}},
        {onAir, {QStringLiteral("stop"), QStringLiteral("setDelegate(0)")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.document->displayName().toStdString());
        // The resume file is written again for each case, since the previous close erased it. In
        // the first case it is the playlist on air that wrote it and the idle window's close that
        // removes it.
        onAir->saveCurrentRestartItemIndex(1, 12.5);
        ASSERT_TRUE(QFile::exists(services.resumeFilePath));
        // Cleared after the resume file is saved and before the close, so the lists checked below
        // hold only what closing caused.
        player.recorder.clear();
        windowServices.inspector.recorder.clear();
        scheduler.closedDocuments.clear();

        // Nothing to save: the close is not held up by the question.
        c.document->updateChangeCount(platform::Document::ChangeType::Cleared);
        // The operator's close: the window goes, then its document.
        windowOf(c.document)->window()->close();
        // Closed, the window hears nothing more of its document.
        c.document->setIsUsedByTheScheduler(true);
        // While a window listens, this switch locks the player, as the cue mode test shows. A
        // player still unlocked here means the closed window no longer follows its document.
        EXPECT_FALSE(player.isLocked());
        QStringList playerCalls;
        // Only stop and setDelegate are kept, in the order they were made; other calls the window
        // makes to the player while closing do not affect the result. The delegate's argument is
        // added as text so that giving up the role can be told from taking it.
        for (const RecordedCall &call : player.recorder.calls()) {
            if (call.name == QStringLiteral("stop"))
                playerCalls.append(call.name);
            else if (call.name == QStringLiteral("setDelegate"))
                playerCalls.append(call.name + QLatin1Char('(') + call.arguments.value(0).toString() + QLatin1Char(')'));
        }
        EXPECT_EQ(playerCalls, c.playerCalls);
        EXPECT_EQ(player.delegate(), nullptr);
        // The close step erases it whichever window closes.
        EXPECT_FALSE(QFile::exists(services.resumeFilePath));
        EXPECT_EQ(scheduler.closedDocuments, QStringList{c.document->displayName()});
        EXPECT_EQ(windowServices.inspector.recorder.callNames(),
                  (QStringList{QStringLiteral("setCurrentDocument"), QStringLiteral("setClipsArray")}));
        EXPECT_EQ(windowServices.inspector.currentDocument, nullptr);
        EXPECT_TRUE(windowServices.inspector.clipsArray.isEmpty());
        // The document finishes closing only later, as events are processed. The expectations
        // above come before this wait on purpose: the player, resume file, scheduler and inspector
        // must be settled by the time the window's close returns.
        ASSERT_TRUE(spinUntil([&] { return c.document->isClosed(); }));
    }
}

TEST_F(PlaylistWindowControllerTest, TheSelectionLineAddsTheSelectedDurationsAsTimecode)
{
    struct Case
    {
        double framesPerSecond;
        platform::IndexSet rows;
        QString expected;
    };
    const Case cases[] = {
        {25, {0, 1}, QStringLiteral("Selection: 00:01:00:00 (2 items)")},
        {25, {1}, QStringLiteral("Selection: 00:00:30:00 (1 item)")},
        {25, {}, QStringLiteral("Selection: 00:00:00:00 (0 items)")},
        {29.97, {0, 1}, QStringLiteral("Selection: 00:00:59;28 (2 items)")},
    };
    const auto document = open({30, 30});
    PlaylistWindowController *window = windowOf(document);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        player.framesPerSecondAnswer = c.framesPerSecond;
        window->selectRowsAtIndexes(c.rows);
        // Called directly because the frame rate is only a changed answer of the player, which by
        // itself sends no notice to the window.
        window->updateSelectedClipsTextField();
        EXPECT_EQ(window->selectedClipCountTextField()->text(), c.expected);
    }
}

// Follows the inspector as the main window changes: activation decides which window may feed it,
// and the selection decides what is fed. The play segment's picture and the search view's colour
// show the same main or not main state to the operator.
TEST_F(PlaylistWindowControllerTest, TheInspectorIsFedOnlyByTheMainWindowInRowOrder)
{
    const auto first = open({10, 20, 30}, QStringLiteral("First"));
    const auto second = open({10, 20}, QStringLiteral("Second"));
    PlaylistWindowController *firstWindow = windowOf(first);
    PlaylistWindowController *secondWindow = windowOf(second);
    RecordingClipInspector &inspector = windowServices.inspector;

    ASSERT_TRUE(activate(firstWindow->window()));
    EXPECT_EQ(firstWindow->playbackControlsSegmentedControl()->imageForSegment(3).convertToFormat(
                  QImage::Format_ARGB32_Premultiplied),
              resourceImage(QStringLiteral("PlaySmall")));
    EXPECT_EQ(firstWindow->searchView()->color(), QColor(Qt::white));

    // The rows are given as 2, 0 but reach the inspector as A, C: the playlist's order counts, not
    // the order of selection.
    firstWindow->selectRowsAtIndexes({2, 0});
    EXPECT_EQ(inspector.currentDocument, first.get());
    // The clips are handed over after the document, so the last recorded call is the one that
    // carries the clip names.
    EXPECT_EQ(inspector.recorder.calls().last().arguments, (QVariantList{QStringList{"A", "C"}}));

    // A window that is not main feeds nothing.
    inspector.recorder.clear();
    // The selection is kept although it is not fed. It is what the inspector receives further
    // down, when this window becomes main and B arrives without another selection.
    secondWindow->selectRowsAtIndexes({1});
    EXPECT_TRUE(inspector.recorder.calls().isEmpty());

    // No row selected: no document, no clips.
    firstWindow->selectRowsAtIndexes({});
    EXPECT_EQ(inspector.currentDocument, nullptr);
    EXPECT_TRUE(inspector.clipsArray.isEmpty());

    // The other window becoming main feeds its own selection.
    ASSERT_TRUE(activate(secondWindow->window()));
    EXPECT_EQ(inspector.currentDocument, second.get());
    EXPECT_EQ(inspector.recorder.calls().last().arguments, (QVariantList{QStringList{"B"}}));
    EXPECT_EQ(firstWindow->playbackControlsSegmentedControl()->imageForSegment(3).convertToFormat(
                  QImage::Format_ARGB32_Premultiplied),
              resourceImage(QStringLiteral("PlaySmall_KeyOff")));
    EXPECT_EQ(firstWindow->searchView()->color(), QColor::fromRgbF(0.95f, 0.95f, 0.95f));
}

// With A and B selected, a click on row 1 feeds both, while a click on row 2 feeds C alone. The
// playlist has rows 0 to 2, so -1 and 7 check both ends of the range; there the inspector keeps
// what it had.
TEST_F(PlaylistWindowControllerTest, AContextualClickFeedsTheClickedRowUnlessItIsPartOfTheSelection)
{
    struct Case
    {
        int64_t clickedRow;
        QStringList fedClips; // empty: the inspector is not fed
    };
    const Case cases[] = {
        {1, {"A", "B"}}, // part of the selection: the whole selection
        {2, {"C"}},      // outside it: that row alone
        {-1, {}},        // no row
        {7, {}},         // past the last row
    };
    const auto document = open({10, 20, 30});
    PlaylistWindowController *window = windowOf(document);
    // The window must be main, as one that is not feeds the inspector nothing when its selection
    // changes.
    ASSERT_TRUE(activate(window->window()));
    window->selectRowsAtIndexes({0, 1});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.clickedRow);
        // Selecting the rows, and each earlier case, already fed the inspector. Without clearing,
        // the cases that expect no call would see those older ones.
        windowServices.inspector.recorder.clear();
        window->setLastClickedRow(c.clickedRow);
        EXPECT_EQ(window->isLastClickedRowSelected(), c.clickedRow == 1);
        window->updateClipInspectorContentsWithContextualAction();
        const QList<RecordedCall> calls = windowServices.inspector.recorder.calls();
        if (c.fedClips.isEmpty()) {
            EXPECT_TRUE(calls.isEmpty());
            continue;
        }
        ASSERT_FALSE(calls.isEmpty());
        EXPECT_EQ(windowServices.inspector.currentDocument, document.get());
        EXPECT_EQ(calls.last().arguments, QVariantList{c.fedClips});
    }
}

// Both shortcuts belong to the active window's program and would fire if the key reached Qt's
// shortcut handling. A count of 0 for plain P therefore means the window claimed the key first,
// while Ctrl+P had to be let through.
TEST_F(PlaylistWindowControllerTest, PlainKeysEndInTheWindowWhileShortcutCombinationsStayWithTheMenus)
{
    const auto document = open({30});
    KeyboardAwareWindow *window = windowOf(document)->window();
    ASSERT_TRUE(activate(window));
    int plainShortcutFired = 0;
    int menuShortcutFired = 0;
    auto *plain = new QShortcut(QKeySequence(Qt::Key_P), window);
    QObject::connect(plain, &QShortcut::activated, [&] { ++plainShortcutFired; });
    auto *menu = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_P), window);
    menu->setContext(Qt::ApplicationShortcut);
    QObject::connect(menu, &QShortcut::activated, [&] { ++menuShortcutFired; });

    // The controller takes nothing yet: the key is dropped, no shortcut sees
    // it.
    QTest::keyClick(window, Qt::Key_P);
    EXPECT_EQ(plainShortcutFired, 0);
    QTest::keyClick(window, Qt::Key_P, Qt::ControlModifier);
    EXPECT_EQ(menuShortcutFired, 1);
}

// The button is enabled when the output has alpha, and checked only when it has alpha and is
// keying. In the first case the player reports keying on, yet the button stays unchecked because
// the output cannot key.
TEST_F(PlaylistWindowControllerTest, TheAlphaKeyButtonFollowsTheOutputsKeyingAndItsNotice)
{
    struct Case
    {
        bool isARGB;
        bool alphaKeyState;
        bool checked;
        bool enabled;
    };
    const Case cases[] = {
        {false, true, false, false}, // an output without alpha cannot key
        {true, true, true, true},
        {true, false, false, true},
    };
    const auto document = open({30});
    PlaylistWindowController *window = windowOf(document);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "ARGB " << c.isARGB << ", keying " << c.alphaKeyState);
        player.isARGBAnswer = c.isARGB;
        player.alphaKeyStateAnswer = c.alphaKeyState;
        window->videoPlayerSettingsDidChange();
        EXPECT_EQ(window->alphaKeyButton()->isChecked(), c.checked);
        EXPECT_EQ(window->alphaKeyButton()->isEnabled(), c.enabled);
    }

    // The player's keying notice shows its new state.
    player.alphaKeyStateAnswer = true;
    platform::NotificationCenter::defaultCenter().post(QStringLiteral("alphaKeyValueDidChange"),
                                                       static_cast<PlaybackController *>(&player));
    EXPECT_TRUE(window->alphaKeyButton()->isChecked());
}

TEST_F(PlaylistWindowControllerTest, CtrlClickOnTheWindowsBackgroundIsItsRightClick)
{
    const auto document = open({30});
    KeyboardAwareWindow *window = windowOf(document)->window();
    // Mouse clicks are sent straight to the widget, so an exposed window is enough and the shared
    // focus is not needed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    struct MenuRequests : QObject
    {
        int count = 0;
        // Counts the context menu requests that reach the window and returns false, so each event
        // still goes on to the window as usual.
        bool eventFilter(QObject *, QEvent *event) override
        {
            count += event->type() == QEvent::ContextMenu ? 1 : 0;
            return false;
        }
    } requests;
    window->installEventFilter(&requests);
    // A point of the content's margin: no child widget is there.
    QWidget *content = window->centralWidget();
    // The click goes to the content widget while the filter sits on the window: what is counted is
    // the request the window itself receives. The plain click comes first, to show that the Ctrl
    // key makes the difference.
    QTest::mouseClick(content, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    EXPECT_EQ(requests.count, 0);
    QTest::mouseClick(content, Qt::LeftButton, Qt::ControlModifier, QPoint(2, 2));
    EXPECT_EQ(requests.count, 1);
    window->removeEventFilter(&requests);
}

// The window alone: a delegate gets every key that reaches the window; with
// none the key is dropped, accepted so nothing else handles it.
class KeyRecorder : public KeyboardAwareWindow_Delegate
{
public:
    bool keyDown(QKeyEvent *event) override
    {
        keys.append(event->key());
        return true;
    }
    QList<int> keys;
};

TEST(KeyboardAwareWindowTest, KeysGoToTheDelegateOrAreDroppedAndNeverHandedOn)
{
    KeyboardAwareWindow window;
    KeyRecorder recorder;
    window.setDelegate(&recorder);
    QKeyEvent withDelegate(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    // A new key event starts out accepted. It is marked ignored first, so that the accepted state
    // checked afterwards can only have been set by handling it.
    withDelegate.ignore();
    QApplication::sendEvent(&window, &withDelegate);
    EXPECT_EQ(recorder.keys, QList<int>{Qt::Key_Space});
    EXPECT_TRUE(withDelegate.isAccepted());

    // Without a delegate the recorder must hear nothing more, so its list stays at the one key
    // from before, while the event is still accepted.
    window.setDelegate(nullptr);
    QKeyEvent withoutDelegate(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    withoutDelegate.ignore();
    QApplication::sendEvent(&window, &withoutDelegate);
    EXPECT_EQ(recorder.keys.size(), 1);
    EXPECT_TRUE(withoutDelegate.isAccepted());
}

// Goes through a window's life: what it reads when made, how it follows edits of its document, and
// when it lets go of the time information.
TEST_F(PlaylistWindowControllerTest, TheWindowIsMadeBeforeItsDocumentAndBindsItsSettings)
{
    // The details level and the player's description are set before open(), because the new window
    // takes its first values from them while it is being made.
    platform::Defaults::standard().setValue(QStringLiteral("DefaultDetailsLevel"), 2);
    player.playerFormatDescriptionAnswer = QStringLiteral("Virtual Output 1 (1080i 50)");
    const auto document = open({30, 30, 30});
    PlaylistWindowController *window = windowOf(document);

    EXPECT_EQ(document->detailsLevel(), 2u);
    EXPECT_EQ(window->detailsLevelSegmentedControl()->selectedSegment(), 2);
    EXPECT_EQ(window->playerDescriptionLabel()->text(), QStringLiteral("Virtual Output 1 (1080i 50)"));
    EXPECT_EQ(window->scrubClipTitleField()->text(), QStringLiteral("<none>"));
    EXPECT_EQ(window->numberOfRows(), 3);
    EXPECT_TRUE(window->dropVideoPlaylistHereImageView()->isHidden());
    // The time information was read once and is followed.
    EXPECT_EQ(windowServices.times.recorder.callNames(),
              (QStringList{QStringLiteral("timeInformation"), QStringLiteral("observeTimeInformation")}));
    EXPECT_EQ(windowServices.times.observerCount(), 1);
    // The big counters' narrow bold face.
    ASSERT_TRUE(PlaylistWindowController::isBigCounterFontAvailable());
    // QFontInfo names the face that is really used, whereas the font's own family is only the one
    // asked for. A substituted face would otherwise go unnoticed.
    EXPECT_EQ(QFontInfo(window->elapsedBigTextField()->font()).family(), QStringLiteral("Liberation Sans Narrow"));
    EXPECT_EQ(window->remainingBigTextField()->font().pointSize(), 34);

    // An edit reloads the rows and keeps the selection.
    window->selectRowsAtIndexes({1});
    // The row removed lies after the selected one, so the selection's index stays valid at 1
    // through the reload. Removing the remaining two rows empties the playlist, and the drop hint
    // comes back.
    document->removeClipsAtIndexes({2}, std::nullopt, true);
    EXPECT_EQ(window->numberOfRows(), 2);
    EXPECT_EQ(window->selectedRowIndexes(), platform::IndexSet{1});
    document->removeClipsAtIndexes({0, 1}, std::nullopt, true);
    EXPECT_FALSE(window->dropVideoPlaylistHereImageView()->isHidden());

    // Leaving the window with its document ends the time information's
    // observation only when the controller goes.
    document->close();
    // The local variable still holds the document, so it is closing, not the document's
    // destruction, that releases the controller and its observer. This happens as events are
    // processed, hence the wait; the window pointer must not be used after it.
    documents.removeAll(document);
    EXPECT_TRUE(spinUntil([&] { return windowServices.times.observerCount() == 0; }));
}

} // namespace
