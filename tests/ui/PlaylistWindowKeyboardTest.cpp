// The playlist window's keyboard map and speed area on real playlist
// documents with a recording player: keys go to the window's own window
// (its focus is in the table), so the routing is tested with the map; the
// speed steps and read-outs; the jumps to five seconds before a clip's end.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/Alert.h"
#include "platform/Defaults.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "playlist/Scheduler.h"
#include "tests/doubles/RecordingApplicationDelegateServices.h"
#include "tests/doubles/RecordingPlaybackController.h"
#include "tests/doubles/RecordingPlaylistWindowServices.h"
#include "ui/FilePanel.h"
#include "ui/MIDIAssignableButton.h"
#include "ui/MIDIAssignableSegmentedControl.h"
#include "ui/PlaylistWindowController.h"
#include "ui/RateSlider.h"
#include "ui/SegmentedControl.h"
#include "KVRIOLib/Utilities/LocalizedStrings.h"

#include <QAbstractItemModel>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QHelpEvent>
#include <QToolTip>
#include <QApplication>
#include <QTest>
#include <QWindow>

#include <cmath>

using namespace vantelo::test;

// Drives real playlist windows around a recording player and compares the calls it recorded with
// readable strings such as "playItem B,15,false,false". The fixture installs doubles and static
// hooks before a document is opened, and puts the hooks back at the end. The player's status,
// position and current item are answers set by hand, so a test sets them before the action and
// clears the recorder between set-up and action. The key-map and five-second tables open a fresh
// document per row, while the player is shared by the rows of a test.
static void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

// GoogleTest prints a value through an unqualified PrintTo call, so this overload wins over its
// generic container printing and a failed comparison shows the calls on one line, as [pause |
// stop]. It has to stay outside the anonymous namespace: argument-dependent lookup searches the
// namespace of Qt's types, not the one of the tests.
static void PrintTo(const QStringList &entries, std::ostream *os)
{
    *os << '[' << entries.join(QStringLiteral(" | ")).toStdString() << ']';
}

namespace {

// Notes the key presses that reach the table itself.
class KeysReachingTable : public QObject
{
public:
    // Works as an event filter on the table. Qt runs the filter installed last first, so it sees a
    // key before the table handles it, and a key missing here was taken before it got to the table
    // at all.
    bool eventFilter(QObject *, QEvent *event) override
    {
        // The type check is what makes the cast to QKeyEvent valid; other events pass through
        // unrecorded.
        if (event->type() == QEvent::KeyPress)
            keys.append(static_cast<QKeyEvent *>(event)->key());
        // False lets the event go on, so the table still reacts to the key. The Down case needs
        // that, as it checks that the selection really moved.
        return false;
    }
    QList<int> keys;
};

// Shares one player, one scheduler and one set of hooks between the documents of a test. State
// left in the player, such as its answers or the lock, carries over to the next table row unless
// the row sets it again.
class PlaylistWindowKeyboardTest : public ::testing::Test
{
protected:
    // Puts the doubles and the factory in place before a document exists, because open() makes its
    // window through that factory. The earlier presenters and beep function are kept for TearDown.
    void SetUp() override
    {
        services.setVideoPlayer(&player);
        services.setScheduler(&scheduler);
        services.resumeFilePath = makeTempFolder(QStringLiteral("keyboard")) + QStringLiteral("/resume.plist");
        PlaylistDocument::registerXMLPlaylistFileFormat();
        // Windows that never take the focus: keys go to the window itself,
        // and the tests running beside this one keep their active windows.
        PlaylistDocument::setWindowControllerFactory([] {
            auto window = std::make_shared<PlaylistWindowController>();
            window->window()->setWindowFlag(Qt::WindowDoesNotAcceptFocus);
            return window;
        });
        // Alerts are answered with 0 at once instead of showing a dialog that would wait for a
        // person.
        previousPresenter = platform::Alert::setPresenter([](const platform::Alert &) { return 0; });
        previousBeep = PlaylistWindowController::setBeepFunction([] {});
        // Counts the requested panels and drops the completion uncalled, so no files come back and
        // the key-map test sees just that a panel was asked for.
        previousPanelPresenter = FilePanel::setPresenter(
            [this](const FilePanel::Request &, FilePanel::Completion) { ++panels; });
        // A speed stored by an earlier run would change the read-outs, so the tests start without
        // one; TearDown removes it again.
        platform::Defaults::standard().removeObject(QStringLiteral("MovieSpeed"));
    }

    // Closes the documents first, while the replaced alert, beep and panel hooks still stand in
    // for the real ones. The panel hook captures this fixture and has to be taken out before the
    // fixture is destroyed.
    void TearDown() override
    {
        for (const auto &document : std::as_const(documents))
            document->close();
        documents.clear();
        PlaylistDocument::setWindowControllerFactory({});
        platform::Alert::setPresenter(previousPresenter);
        PlaylistWindowController::setBeepFunction(previousBeep);
        FilePanel::setPresenter(previousPanelPresenter);
        platform::Defaults::standard().removeObject(QStringLiteral("MovieSpeed"));
    }

    // Items "A", "B", ... of these durations, valid; the window shown with
    // the focus in its table.
    std::shared_ptr<PlaylistDocument> open(const QList<double> &durations)
    {
        auto document = std::make_shared<PlaylistDocument>();
        PlaylistDocument::ItemList items;
        // Names count up from A by index: three durations give "A", "B" and "C". The tests refer
        // to clips by these letters in their expected strings.
        for (qsizetype i = 0; i < durations.size(); ++i) {
            auto item = std::make_shared<PlaylistItem>();
            item->setDisplayName(QString(QChar(char16_t(u'A' + i))));
            item->setDurationInSeconds(durations.at(i));
            item->setValidationStatus(PlaylistItem::ValidationStatusValid);
            items.append(item);
        }
        document->addClips(items);
        document->makeWindowControllers();
        document->updatePlaylistItemsRelativeStartTimes();
        documents.append(document);
        PlaylistWindowController *window = windowOf(document);
        window->reloadClipTableView();
        window->window()->show();
        // EXPECT rather than ASSERT, because GoogleTest's fatal assertions return without a value
        // and this function returns the document.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window->window()));
        // The window takes no system focus, but it still remembers a focus widget of its own, and
        // that is where a key sent to the window is delivered.
        window->tableView()->setFocus();
        return document;
    }

    // The document hands out the interface; the cast gives null if the factory made another type.
    // The pointer is borrowed, so the document has to outlive its use.
    static PlaylistWindowController *windowOf(const std::shared_ptr<PlaylistDocument> &document)
    {
        return dynamic_cast<PlaylistWindowController *>(document->playlistWindowController().get());
    }

    // Presses the key in the window, as the keyboard does: to the window,
    // which hands it to its focused widget.
    static void press(PlaylistWindowController *window, Qt::Key key, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::keyClick(window->window()->windowHandle(), key, modifiers);
    }

    // The slider's scale is the natural logarithm of the rate times 10000: rate 1.0 sits at ln
    // 10000, about 9.21, and 3.3 at ln 33000, about 10.40. Callers clear the recorder afterwards,
    // so that moving the slider here is not counted as the key's work.
    static void setRate(PlaylistWindowController *window, float rate)
    {
        window->speedSlider()->setDoubleValue(std::log(rate * 10000.0f));
    }

    // Turns the recorded calls whose names are listed into "name arg,arg" strings in the order
    // they were made. Calls with other names are left out, so a test has to list a name to notice
    // it. A call without arguments is its bare name, such as "pause".
    QStringList playerCalls(const QStringList &names) const
    {
        QStringList calls;
        for (const RecordedCall &call : player.recorder.calls()) {
            if (!names.contains(call.name))
                continue;
            QStringList arguments;
            // The grab's file is named after the time of day.
            if (call.name == QStringLiteral("captureCurrentFrameToFileAtPath")) {
                calls.append(call.name);
                continue;
            }
            for (const QVariant &argument : call.arguments) {
                // An item is written as its display name, which gives "playItem C,0,false,false".
                // The second half of the test sends a null item to the plain conversion below
                // instead of dereferencing it.
                if (argument.canConvert<std::shared_ptr<PlaylistItem>>() && argument.value<std::shared_ptr<PlaylistItem>>())
                    arguments.append(argument.value<std::shared_ptr<PlaylistItem>>()->displayName());
                else
                    arguments.append(argument.toString());
            }
            calls.append(arguments.isEmpty() ? call.name : call.name + QLatin1Char(' ') + arguments.join(QLatin1Char(',')));
        }
        return calls;
    }

    RecordingApplicationDelegateServices services;
    RecordingPlaylistWindowServices windowServices;
    RecordingPlaybackController player;
    Scheduler scheduler;
    // Keeps the opened documents alive until they are closed. It is declared after the doubles and
    // so destroyed before them, which lets a document outlive neither the player nor the
    // scheduler.
    QList<std::shared_ptr<PlaylistDocument>> documents;
    int panels = 0;
    platform::Alert::Presenter previousPresenter;
    std::function<void()> previousBeep;
    FilePanel::Presenter previousPanelPresenter;
};

TEST_F(PlaylistWindowKeyboardTest, KeyMapActsPassesOnOrDropsAsTheStateSays)
{
    // The player calls that count as an effect of a key. Calls outside this list are ignored, so
    // questions put to the player do not turn a "dropped" into something else.
    const QStringList watched{QStringLiteral("playItem"),     QStringLiteral("pause"),
                              QStringLiteral("resume"),       QStringLiteral("stop"),
                              QStringLiteral("stepForward"),  QStringLiteral("stepBackward"),
                              QStringLiteral("setMovieRate"), QStringLiteral("setCurrentPositionInSeconds"),
                              QStringLiteral("setIsLocked"),  QStringLiteral("setAlphaKeyState"),
                              QStringLiteral("captureCurrentFrameToFileAtPath")};
    // One row sets up the state, presses one key and names the single outcome. Locked, delegate,
    // status and cue mode vary apart from each other, since the same key can act, pass on or be
    // dropped depending on them.
    struct Case
    {
        const char *what;
        bool locked;
        bool delegate;
        KVREnginePlaybackStatus status;
        bool cueMode;
        bool playing; // the window's current clip is "B", at 10 s
        bool alphaEnabled;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QString expected; // the calls made, "passed on", "dropped" or a window effect
    };
    const auto S = [](const char *text) { return QString::fromLatin1(text); };
    const Qt::KeyboardModifiers none;
    // Row 0, "A", is selected in each case, while "B" may be the current clip. That tells the
    // sources apart: Alt+Right goes from B to "playItem C", but Space after the last frame plays
    // the selected A. With the position at 10, Shift+Right asks for 11 and Shift+Left for 9. The
    // speed steps start at 1.0; the long decimals are the floats 1.1 and 0.9 widened to double.
    const Case cases[] = {
        {"Ctrl+U unlocks", true, true, KVREnginePlaybackStatusPlaying, false, true, true, Qt::Key_U, Qt::ControlModifier, S("setIsLocked false")},
        {"locked: k ignored", true, true, KVREnginePlaybackStatusPlaying, false, true, true, Qt::Key_K, none, S("dropped")},
        {"locked: Right ignored", true, true, KVREnginePlaybackStatusPlaying, false, true, true, Qt::Key_Right, none, S("dropped")},
        {"locked: Down still the table's", true, true, KVREnginePlaybackStatusPlaying, false, true, true, Qt::Key_Down, none, S("passed on")},
        {"Ctrl+U locks", false, false, KVREnginePlaybackStatusStopped, false, false, true, Qt::Key_U, Qt::ControlModifier, S("setIsLocked true")},
        {"k pauses", false, true, KVREnginePlaybackStatusPlaying, false, true, true, Qt::Key_K, none, S("pause")},
        {"Shift+K is no letter rule", false, true, KVREnginePlaybackStatusPlaying, false, true, true, Qt::Key_K, Qt::ShiftModifier, S("passed on")},
        {"s stops", false, true, KVREnginePlaybackStatusPlaying, false, true, true, Qt::Key_S, none, S("stop; as-run MANUAL STOP")},
        {"s logs when nothing stops", false, false, KVREnginePlaybackStatusStopped, false, false, true, Qt::Key_S, none, S("as-run MANUAL STOP")},
        {"g grabs", false, true, KVREnginePlaybackStatusPlaying, false, true, true, Qt::Key_G, none, S("captureCurrentFrameToFileAtPath")},
        {"Alt+K keys", false, true, KVREnginePlaybackStatusPlaying, false, true, true, Qt::Key_K, Qt::AltModifier, S("setAlphaKeyState true")},
        {"Alt+K without keying", false, true, KVREnginePlaybackStatusPlaying, false, true, false, Qt::Key_K, Qt::AltModifier, S("dropped")},
        {"Alt+Q cue mode", false, false, KVREnginePlaybackStatusStopped, false, false, true, Qt::Key_Q, Qt::AltModifier, S("cue mode on")},
        {"Alt+L loop", false, false, KVREnginePlaybackStatusStopped, false, false, true, Qt::Key_L, Qt::AltModifier, S("loop on")},
        {"Alt+C chain", false, false, KVREnginePlaybackStatusStopped, false, false, true, Qt::Key_C, Qt::AltModifier, S("chain on")},
        {"Alt+A adds", false, false, KVREnginePlaybackStatusStopped, false, false, true, Qt::Key_A, Qt::AltModifier, S("panel")},
        {"Alt+O offline", false, false, KVREnginePlaybackStatusStopped, false, false, true, Qt::Key_O, Qt::AltModifier, S("panel")},
        {"Alt+Right skips", false, true, KVREnginePlaybackStatusPlaying, false, true, true, Qt::Key_Right, Qt::AltModifier, S("playItem C,0,false,false")},
        {"Alt+Right not the delegate", false, false, KVREnginePlaybackStatusStopped, false, false, true, Qt::Key_Right, Qt::AltModifier, S("passed on")},
        {"Shift+Right seeks", false, true, KVREnginePlaybackStatusPlaying, false, true, true, Qt::Key_Right, Qt::ShiftModifier, S("setCurrentPositionInSeconds 11")},
        {"Shift+Left seeks", false, true, KVREnginePlaybackStatusPlaying, false, true, true, Qt::Key_Left, Qt::ShiftModifier, S("setCurrentPositionInSeconds 9")},
        {"Shift+Left not the delegate", false, false, KVREnginePlaybackStatusStopped, false, false, true, Qt::Key_Left, Qt::ShiftModifier, S("passed on")},
        {"Shift+Ctrl+Right is a speed step", false, true, KVREnginePlaybackStatusPlaying, false, true, true, Qt::Key_Right, Qt::ShiftModifier | Qt::ControlModifier, S("setMovieRate 1.100000023841858")},
        {"Ctrl+Left is a speed step anywhere", false, false, KVREnginePlaybackStatusStopped, false, false, true, Qt::Key_Left, Qt::ControlModifier, S("setMovieRate 0.8999999761581421")},
        {"Right steps", false, true, KVREnginePlaybackStatusPaused, false, true, true, Qt::Key_Right, none, S("stepForward")},
        {"Left steps", false, true, KVREnginePlaybackStatusPaused, false, true, true, Qt::Key_Left, none, S("stepBackward")},
        {"Right with the output closed", false, true, KVREnginePlaybackStatusClosed, false, false, true, Qt::Key_Right, none, S("passed on")},
        {"Space starts in another window", false, false, KVREnginePlaybackStatusStopped, false, false, true, Qt::Key_Space, none, S("playItem A,0,false,false")},
        {"Space pauses", false, true, KVREnginePlaybackStatusPlaying, false, true, true, Qt::Key_Space, none, S("pause")},
        {"Space resumes", false, true, KVREnginePlaybackStatusPaused, false, true, true, Qt::Key_Space, none, S("resume")},
        {"Space after the last frame plays", false, true, KVREnginePlaybackStatusHoldLastFrame, false, true, true, Qt::Key_Space, none, S("playItem A,0,false,false")},
        {"Space while stopped", false, true, KVREnginePlaybackStatusStopped, false, true, true, Qt::Key_Space, none, S("dropped")},
        {"Space in cue mode holding the last frame cues", false, true, KVREnginePlaybackStatusHoldLastFrame, true, true, true, Qt::Key_Space, none, S("playItem A,0,true,true")},
        {"Space in cue mode resumes", false, true, KVREnginePlaybackStatusHoldFirstFrame, true, true, true, Qt::Key_Space, none, S("resume")},
        {"Escape deselects", false, false, KVREnginePlaybackStatusStopped, false, false, true, Qt::Key_Escape, none, S("deselected")},
        {"x matches nothing", false, true, KVREnginePlaybackStatusPlaying, false, true, true, Qt::Key_X, none, S("passed on")},
    };

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh document per case, so that loop, chain, cue mode and selection set by one key do
        // not reach the next case.
        const auto document = open({30, 30, 30});
        PlaylistWindowController *window = windowOf(document);
        document->setCueMode(c.cueMode);
        window->selectRowsAtIndexes({0});
        // As the operator's click leaves it: the arrows go on from the row.
        window->tableView()->selectionModel()->setCurrentIndex(window->tableView()->model()->index(0, 0),
                                                               QItemSelectionModel::NoUpdate);
        player.isARGBAnswer = c.alphaEnabled;
        // Called after the player's alpha answer is set, so that the window takes in this case's
        // answer before Alt+K is pressed.
        window->updateKeyButtonState();
        player.statusAnswer = c.status;
        player.currentPositionAnswer = 10;
        player.currentlyPlayingItemAnswer = c.playing ? document->playlistItemAtIndex(1) : nullptr;
        if (c.delegate) {
            window->becomePlayerDelegate();
            // The window is told the same status that the player answers when asked, so both views
            // of the state agree whichever one a key consults.
            window->playbackStatusDidChange(c.status);
            if (c.playing)
                window->setCurrentlyPlayingClip(document->playlistItemAtIndex(1));
        }
        player.setIsLocked(c.locked);
        // A known starting rate makes the speed steps come out as 1.1 and 0.9 whatever the case
        // before left on the slider.
        setRate(window, 1.0f);
        KeysReachingTable reaching;
        window->tableView()->installEventFilter(&reaching);
        // Everything up to here, the lock and the slider move included, may have left calls in the
        // recorder. Clearing it just before the key press leaves the effects of that key alone.
        player.recorder.clear();
        services.recorder.clear();
        panels = 0;

        press(window, c.key, c.modifiers);

        // Effects are gathered by kind, not by time: player calls, then as-run lines, then the
        // panel and the window's state. "stop; as-run MANUAL STOP" therefore says that both
        // happened, not which came first.
        QStringList effects = playerCalls(watched);
        for (const RecordedCall &call : services.recorder.calls()) {
            if (call.name == QStringLiteral("writeStringToAsRunLog"))
                effects.append(QStringLiteral("as-run ") + call.arguments.value(0).toString());
        }
        if (panels > 0)
            effects.append(QStringLiteral("panel"));
        // Compared with the case's own start value, because two cases begin in cue mode and would
        // otherwise report an effect they did not have.
        if (document->cueMode() != c.cueMode)
            effects.append(QStringLiteral("cue mode on"));
        if (document->loop())
            effects.append(QStringLiteral("loop on"));
        if (document->chain())
            effects.append(QStringLiteral("chain on"));
        // Row 0 was selected before the key, so an empty selection can come from the key alone.
        // After Down it holds row 1 and adds nothing here.
        if (window->selectedRowIndexes().isEmpty())
            effects.append(QStringLiteral("deselected"));
        QString outcome = effects.join(QStringLiteral("; "));
        const bool passedOn = reaching.keys.contains(c.key);
        if (outcome.isEmpty()) {
            // With no effect seen, the filter on the table decides: a key that arrived there was
            // passed on, one that did not was swallowed by the window.
            outcome = passedOn ? QStringLiteral("passed on") : QStringLiteral("dropped");
        } else {
            EXPECT_FALSE(passedOn) << "a key that acted went on to the table too";
        }
        EXPECT_EQ(outcome, c.expected);
        // Arriving at the table is not enough for Down; the selection has to move from row 0 to
        // row 1, even while the player is locked.
        if (c.key == Qt::Key_Down) {
            EXPECT_EQ(window->selectedRowIndexes(), platform::IndexSet{1});
        }
        if (c.key == Qt::Key_G && c.modifiers == Qt::NoModifier) {
            EXPECT_TRUE(window->captureButton()->isDown());
            // The button is shown pressed right after the key and comes up by itself later, so the
            // release is waited for.
            EXPECT_TRUE(spinUntil([&] { return !window->captureButton()->isDown(); }));
        }

        window->tableView()->removeEventFilter(&reaching);
        if (c.delegate)
            window->relinquishPlayerDelegate();
        // The player outlives the case, so the lock is taken off before the next document is
        // opened.
        player.setIsLocked(false);
        document->close();
        // Taken out of the list so that TearDown does not close it a second time; the local
        // pointer still holds it to the end of this round.
        documents.removeAll(document);
    }
}

// Covers the speed keys first and then one long sequence of showing and hiding the speed area. The
// later steps build on the earlier ones: delegate role, player status, stored speed and measured
// table height carry on from step to step.
TEST_F(PlaylistWindowKeyboardTest, SpeedStepsHoldTheirRangeAndTheSpeedAreaRestoresTheStoredSpeed)
{
    const auto document = open({30});
    PlaylistWindowController *window = windowOf(document);
    struct Case
    {
        float rate;
        Qt::Key key;
        const char *readOut;
        float asked;
    };
    // A step goes from the nearest tenth, not from the exact rate: 1.04 counts as 1.0 and goes up
    // to 1.1, 1.05 counts as 1.1 and goes down to 1.0. At the ends, 3.3 and 0.1, the step stays
    // where it is. The asked rates are written as float sums because they are compared exactly,
    // and a sum can differ from the literal in its last bit.
    const Case cases[] = {
        {3.3f, Qt::Key_Right, "Speed: 3.30", 3.2f + 0.1f},
        {0.1f, Qt::Key_Left, "Speed: 0.10", 0.2f - 0.1f},
        {1.04f, Qt::Key_Right, "Speed: 1.10", 1.0f + 0.1f},
        {1.05f, Qt::Key_Left, "Speed: 1.00", 1.1f - 0.1f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rate);
        setRate(window, c.rate);
        player.recorder.clear();
        // The window is not yet the player's delegate here; a speed step asks the player all the
        // same.
        press(window, c.key, Qt::ControlModifier);
        EXPECT_EQ(window->speedField()->text(), QString::fromLatin1(c.readOut));
        const QList<RecordedCall> calls = player.recorder.calls();
        ASSERT_EQ(playerCalls({QStringLiteral("setMovieRate")}).size(), 1);
        for (const RecordedCall &call : calls) {
            if (call.name == QStringLiteral("setMovieRate")) {
                EXPECT_EQ(call.arguments.value(0).toDouble(), double(c.asked));
            }
        }
        // The slider has to follow the key on its logarithmic scale; for 1.1 that is ln 11000,
        // about 9.31.
        EXPECT_FLOAT_EQ(float(window->speedSlider()->doubleValue()), std::log(c.asked * 10000.0f));
    }

    // "MovieSpeed" near 1 shows normal speed; showing while playing asks it.
    platform::Defaults::standard().setValue(QStringLiteral("MovieSpeed"), 1.2);
    // Becoming the delegate and a playing status are both in place before the area is shown, as
    // showing it asks the player for a rate under these conditions.
    window->becomePlayerDelegate();
    player.statusAnswer = KVREnginePlaybackStatusPlaying;
    player.recorder.clear();
    // Measured before the area opens; the checks on the table giving and regaining height compare
    // with this value.
    const int tableHeight = window->tableView()->height();
    window->showJogShuttle();
    EXPECT_TRUE(window->speedAreaShown());
    // The stored 1.2 is drawn to normal speed, so the slider sits on its mark and the read-out
    // says 1.00 rather than 1.20.
    EXPECT_FLOAT_EQ(float(window->speedSlider()->doubleValue()), RateSlider::kNormalSpeedMark);
    EXPECT_EQ(window->speedField()->text(), QStringLiteral("Speed: 1.00"));
    ASSERT_EQ(playerCalls({QStringLiteral("setMovieRate")}).size(), 1);
    for (const RecordedCall &call : player.recorder.calls()) {
        if (call.name == QStringLiteral("setMovieRate")) {
            // The player is asked for floatValue(), the rate, whereas doubleValue() is the
            // slider's place on the logarithmic scale.
            EXPECT_EQ(call.arguments.value(0).toDouble(), double(window->speedSlider()->floatValue()));
        }
    }
    // The area opens with an animation, and its height is final once no animation is left.
    EXPECT_TRUE(spinUntil([&] { return !window->speedViewAnimation(); }));
    EXPECT_TRUE(window->speedView()->isVisible());
    EXPECT_EQ(window->speedView()->height(), PlaylistWindowController::kSpeedViewHeight);
    // The table gave the speed area its height (and the layout's spacing).
    EXPECT_TRUE(spinUntil([&] { return window->tableView()->height() < tableHeight - PlaylistWindowController::kSpeedViewHeight + 1; }))
        << window->tableView()->height() << " of " << tableHeight;
    // Together with the wait above, the table's loss lies between the speed area's height and 12
    // pixels more, which leaves room for the layout's spacing.
    EXPECT_GE(window->tableView()->height(), tableHeight - PlaylistWindowController::kSpeedViewHeight - 12);

    // The shuttle's rate while playing, the speed's rate when let go to 0.
    player.recorder.clear();
    // Setting the value stands for dragging the shuttle to -2 and letting it go. Two calls are
    // expected: -2 itself, then the speed slider's rate in place of 0, so playback goes on at the
    // chosen speed.
    window->jogShuttleSlider()->setDoubleValue(-2.0);
    window->jogShuttleSlider()->setDoubleValue(0.0);
    QList<double> rates;
    for (const RecordedCall &call : player.recorder.calls()) {
        if (call.name == QStringLiteral("setMovieRate"))
            rates.append(call.arguments.value(0).toDouble());
    }
    EXPECT_EQ(rates, (QList<double>{-2.0, double(window->speedSlider()->floatValue())}));
    window->window()->grab().save(artefactPath(QStringLiteral("playlist-window-speed-area.png")));

    // A speed far from normal stays as stored.
    platform::Defaults::standard().setValue(QStringLiteral("MovieSpeed"), 2.0);
    // The area is already open; showing it again reads the stored speed anew.
    window->showJogShuttle();
    EXPECT_EQ(window->speedField()->text(), QStringLiteral("Speed: 2.00"));

    // Hiding: normal speed while playing, still while stopped.
    player.recorder.clear();
    // The player still answers that it is playing, so hiding asks for rate 1 and the read-out
    // drops from 2.00 to 1.00.
    window->hideJogShuttle();
    EXPECT_EQ(playerCalls({QStringLiteral("setMovieRate")}), QStringList{QStringLiteral("setMovieRate 1")});
    EXPECT_EQ(window->speedField()->text(), QStringLiteral("Speed: 1.00"));
    EXPECT_TRUE(spinUntil([&] { return window->speedView()->isHidden(); }));
    player.statusAnswer = KVREnginePlaybackStatusStopped;
    player.recorder.clear();
    // Hiding an area that is already hidden still sets the rate, now 0 for the stopped player, but
    // must not change the layout again.
    window->hideJogShuttle();
    EXPECT_EQ(playerCalls({QStringLiteral("setMovieRate")}), QStringList{QStringLiteral("setMovieRate 0")});
    EXPECT_TRUE(window->speedView()->isHidden());
    // The table has its height back, and a second hide took no more.
    EXPECT_TRUE(spinUntil([&] { return window->tableView()->height() == tableHeight; }))
        << window->tableView()->height() << " of " << tableHeight;
    window->relinquishPlayerDelegate();
    // Not the delegate: the player is not asked.
    player.recorder.clear();
    // The same calls as before, now without the delegate role, show and hide the area and leave
    // the player's rate alone.
    window->showJogShuttle();
    window->hideJogShuttle();
    EXPECT_TRUE(playerCalls({QStringLiteral("setMovieRate")}).isEmpty());
}

// Both windows are open together, so the checks also show that one window's speed area does not
// open or close the other's.
TEST_F(PlaylistWindowKeyboardTest, AWindowOpenedWhileTheSpeedAreasAreShownShowsItsOwn)
{
    platform::Defaults::standard().setValue(QStringLiteral("MovieSpeed"), 0.5);
    platform::Defaults::standard().setValue(QStringLiteral("ShowJogShuttle"), true);
    const auto shown = open({30});
    // The stored flag counts when a window is opened. Removing it between the two leaves the first
    // window's area open and the second one's closed.
    platform::Defaults::standard().removeObject(QStringLiteral("ShowJogShuttle"));
    const auto hidden = open({30});
    EXPECT_TRUE(windowOf(shown)->speedAreaShown());
    EXPECT_TRUE(windowOf(shown)->speedView()->isVisible());
    EXPECT_EQ(windowOf(shown)->speedField()->text(), QStringLiteral("Speed: 0.50"));
    EXPECT_FALSE(windowOf(hidden)->speedAreaShown());
    EXPECT_TRUE(windowOf(hidden)->speedView()->isHidden());
    // No stored speed: normal speed.
    platform::Defaults::standard().removeObject(QStringLiteral("MovieSpeed"));
    windowOf(hidden)->showJogShuttle();
    EXPECT_EQ(windowOf(hidden)->speedField()->text(), QStringLiteral("Speed: 1.00"));
}

// The starting point is the end of a clip minus five seconds, not below 0. Which clip that is
// depends on the direction, the time left in the current clip, the selection when nothing plays,
// and the loop.
TEST_F(PlaylistWindowKeyboardTest, FiveSecondsBeforeTheEndFindsTheClipThePartSays)
{
    struct Case
    {
        const char *what;
        bool loop;
        int playing;       // index of the current item, -1 none
        double position;   // seconds played of it
        int selected;      // -1 none
        bool right;        // Alt+Ctrl+Right, else Alt+Ctrl+Left
        QString expected;  // the playItem call, or "" for none
    };
    // The clips last 30, 20 and 4 seconds. At 27 of A, 3 seconds are left, so the jump goes to B
    // at 20 - 5 = 15; at 20 of A, 10 are left and it goes to 30 - 5 = 25 in A itself. C would give
    // 4 - 5 = -1 and starts at 0. Past the last clip, or before the first, the loop wraps round
    // and without it nothing is played.
    const Case cases[] = {
        {"3 s left: the next clip", false, 0, 27, -1, true, QStringLiteral("playItem B,15,false,false")},
        {"10 s left: this clip", false, 0, 20, -1, true, QStringLiteral("playItem A,25,false,false")},
        {"the last clip without loop", false, 2, 2, -1, true, QString()},
        {"the last clip in a loop", true, 2, 2, -1, true, QStringLiteral("playItem A,25,false,false")},
        {"nothing playing: the selected clip", false, -1, 0, 1, true, QStringLiteral("playItem B,15,false,false")},
        {"a clip shorter than 5 s starts at 0", false, -1, 0, 2, true, QStringLiteral("playItem C,0,false,false")},
        {"before the first clip without loop", false, -1, 0, -1, false, QString()},
        {"before the first clip in a loop", true, -1, 0, -1, false, QStringLiteral("playItem C,0,false,false")},
        {"before the playing clip", false, 1, 3, -1, false, QStringLiteral("playItem A,25,false,false")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto document = open({30, 20, 4});
        PlaylistWindowController *window = windowOf(document);
        document->setLoop(c.loop);
        // An empty set clears the selection, so that the cases with nothing selected do not fall
        // back on a row chosen by the window.
        window->selectRowsAtIndexes(c.selected >= 0 ? platform::IndexSet(c.selected) : platform::IndexSet());
        player.currentlyPlayingItemAnswer = c.playing >= 0 ? document->playlistItemAtIndex(c.playing) : nullptr;
        player.currentPositionAnswer = c.position;
        // Status and current item are set together, so a case without a playing clip also answers
        // stopped.
        player.statusAnswer = c.playing >= 0 ? KVREnginePlaybackStatusPlaying : KVREnginePlaybackStatusStopped;
        window->becomePlayerDelegate();
        player.recorder.clear();
        press(window, c.right ? Qt::Key_Right : Qt::Key_Left, Qt::AltModifier | Qt::ControlModifier);
        const QStringList calls = playerCalls({QStringLiteral("playItem")});
        // An empty expectation means that playItem was not called at all; other player calls are
        // not looked at here.
        EXPECT_EQ(calls, c.expected.isEmpty() ? QStringList() : QStringList{c.expected});
        window->relinquishPlayerDelegate();
        document->close();
        documents.removeAll(document);
    }
}

} // namespace

// Every transport segment, the grab button and the speed area's sliders say
// what they do when the pointer rests on them (a hover asks the segment).
TEST_F(PlaylistWindowKeyboardTest, TheTransportAndSpeedControlsNameWhatTheyDo)
{
    const auto document = open({30});
    PlaylistWindowController *window = windowOf(document);
    SegmentedControl *transport = window->playbackControlsSegmentedControl();
    QStringList segmentTips;
    // All tips are gathered and compared as one list, so a missing, extra or swapped segment fails
    // as well as a wrong text.
    for (int segment = 0; segment < transport->segmentCount(); ++segment)
        segmentTips.append(transport->toolTipForSegment(segment));
    EXPECT_EQ(segmentTips, (QStringList{QStringLiteral("Skip to the previous clip"), QStringLiteral("Stop"),
                                        QStringLiteral("Pause, or resume when paused"),
                                        QStringLiteral("Play the selected clip"), QStringLiteral("Skip to the next clip")}));
    // The casts bring the different control classes to one pointer type, which the braced list
    // needs for its element type to be deduced.
    for (QWidget *control : {static_cast<QWidget *>(window->captureButton()), static_cast<QWidget *>(window->timeSlider()),
                             static_cast<QWidget *>(window->speedSlider()),
                             static_cast<QWidget *>(window->jogShuttleSlider())}) {
        EXPECT_FALSE(control->toolTip().isEmpty()) << control->metaObject()->className();
        EXPECT_FALSE(LocalizedStrings::looksLikeIdentifier(control->toolTip())) << qPrintable(control->toolTip());
    }

    // A hover over the fourth segment shows its own tip (the window is shown).
    const int x = transport->widthForSegment(0) + transport->widthForSegment(1) + transport->widthForSegment(2)
                  + transport->widthForSegment(3) / 2;
    // The segment is found from the local position: the widths of the first three plus half the
    // fourth, so four segments of 40 would give 120 + 20 = 140. The global position is where the
    // pointer is said to be on the screen.
    QHelpEvent hover(QEvent::ToolTip, QPoint(x, transport->height() / 2), transport->mapToGlobal(QPoint(x, 2)));
    EXPECT_TRUE(QApplication::sendEvent(transport, &hover));
    // The tip's text is meaningful once a tip is showing, so the test stops here if none appears.
    ASSERT_TRUE(spinUntil([] { return QToolTip::isVisible(); }));
    EXPECT_EQ(QToolTip::text(), QStringLiteral("Play the selected clip"));
    // Tooltips belong to the whole application; hiding this one keeps it out of the next test.
    QToolTip::hideText();
}
