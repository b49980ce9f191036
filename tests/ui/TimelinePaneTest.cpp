// The inspector's Timeline pane against a scripted preview, on clips of a
// real playlist document with its real window: marking and clearing points
// with their alerts, undo and redo, the display table, media durations,
// splitting, the keys and the actions table.
#include <gtest/gtest.h>

#include "KVRIOLib/Utilities/ApplicationBundle.h"
#include "TestSupport.h"
#include "platform/Document.h"
#include "platform/UndoManager.h"
#include "playlist/ActionsController.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "tests/doubles/AnsweringOperator.h"
#include "tests/doubles/RecordingApplicationDelegateServices.h"
#include "tests/doubles/RecordingPlaybackController.h"
#include "tests/doubles/RecordingPlaylistWindowServices.h"
#include "tests/doubles/ScriptedClipPreview.h"
#include "ui/ClipInspectorWindowController.h"
#include "ui/InOutCustomSlider.h"
#include "ui/InOutPointViewer.h"
#include "ui/KeyboardAwarePanel.h"
#include "ui/PlaylistWindowController.h"
#include "ui/SegmentedControl.h"
#include "ui/TimecodeFormatter.h"
#include "ui/TimelineClipInspectorViewController.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QFile>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <optional>

using namespace vantelo::test;

namespace {

using Pane = TimelineClipInspectorViewController;

// Used as the document's window factory. It returns the real controller through its interface, and
// the test that moves rows casts it back.
std::shared_ptr<PlaylistWindowControllerInterface> makeWindow()
{
    return std::make_shared<PlaylistWindowController>();
}

// The points of a clip.
struct Points
{
    // The flag and the value are independent: {false, 5, false, 0} is a clip with an in point
    // stored at 5 s but switched off.
    bool hasIn;
    double in;
    bool hasOut;
    double out;
};

// Writes to the clip directly, past the pane, so no undo step comes from it. The duration is
// updated last, from the final points: {true, 10, true, 50} plays 40 s.
void setPoints(PlaylistItem &clip, const Points &points)
{
    clip.setInPointInSeconds(points.in);
    clip.setHasInPoint(points.hasIn);
    clip.setOutPointInSeconds(points.out);
    clip.setHasOutPoint(points.hasOut);
    clip.updateDuration();
}

// The values are compared even where the flag is off, because clearing and undoing also decide
// what value stays behind.
void expectPoints(const PlaylistItem &clip, const Points &points)
{
    EXPECT_EQ(clip.hasInPoint(), points.hasIn);
    EXPECT_DOUBLE_EQ(clip.inPointInSeconds(), points.in);
    EXPECT_EQ(clip.hasOutPoint(), points.hasOut);
    EXPECT_DOUBLE_EQ(clip.outPointInSeconds(), points.out);
}

// The document, its window and the pane are real; the preview is scripted, so position, duration
// and end of play are set by the test. Nothing here waits for media.
class TimelinePaneTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        services.setVideoPlayer(&player);
        // The controller is in place before a clip is shown, so the pane can list its actions.
        windowServices.actions = &actions;
        PlaylistDocument::setWindowControllerFactory(makeWindow);
        document = std::make_shared<PlaylistDocument>();
        document->makeWindowControllers();
        pane = dynamic_cast<Pane *>(inspector.timelineClipInspectorViewController());
        ASSERT_TRUE(pane) << "the inspector's Timeline pane is the real one";
        // The pane owns the preview and the fixture keeps a raw pointer to the latest one. The
        // duration is read when the factory runs, so a test changes previewDuration before it
        // shows a clip.
        pane->setPreviewFactory([this](const QUrl &, ClipPreviewDelegate *delegate, QWidget *) {
            auto scripted = std::make_unique<ScriptedClipPreview>(delegate, previewDuration);
            preview = scripted.get();
            return scripted;
        });
        inspector.selectPaneWithIdentifier(ClipInspectorWindowController::TimelinePane);
        ASSERT_EQ(inspector.currentPanelViewController(), pane);
    }

    void TearDown() override
    {
        // With no clip the pane drops its preview and stops its timer. This comes first, while the
        // document is still open.
        inspector.setClipsArray({});
        document->close();
        PlaylistDocument::setWindowControllerFactory({});
    }

    // A 60 s movie clip of the document at 25 frames a second, nothing unsaved.
    std::shared_ptr<PlaylistItem> addClip(const QString &name, double mediaDuration = 60.0)
    {
        auto item = std::make_shared<PlaylistItem>();
        item->setDisplayName(name);
        // No such file is needed: the status is set by hand below and the scripted preview opens
        // nothing.
        item->setMediaFileURL(QUrl::fromLocalFile(QStringLiteral("/media/%1.mov").arg(name)));
        item->setMediaFileDurationInSeconds(mediaDuration);
        item->setFramesPerSecond(25);
        item->setValidationStatus(PlaylistItem::ValidationStatusValid);
        item->updateDuration();
        // As a playlist read from its file: no undo step.
        undo().disableUndoRegistration();
        document->addClips({item});
        undo().enableUndoRegistration();
        // Clears the mark that adding may have left, so that isDocumentEdited() later speaks for
        // the test's own edits.
        document->updateChangeCount(platform::Document::ChangeType::Cleared);
        return item;
    }

    // What the playlist window feeds the inspector when the row is selected.
    void show(const std::shared_ptr<PlaylistItem> &clip)
    {
        inspector.setCurrentDocument(document.get());
        inspector.setClipsArray({clip});
    }

    // A new clip on show with the points, the preview at the time.
    std::shared_ptr<PlaylistItem> showClip(const Points &points, double time = 20.0)
    {
        auto clip = addClip(QStringLiteral("Clip %1").arg(++m_clips));
        // The points are set before the clip is shown, so the pane first meets the clip with them
        // in place.
        setPoints(*clip, points);
        show(clip);
        // An ASSERT macro can't be used here, because it returns without a value and this function
        // returns the clip.
        EXPECT_TRUE(preview);
        // The time is set before the preview reports itself ready. Then the recorded calls are
        // cleared, so that a test sees just those it causes.
        preview->time = time;
        preview->initialize();
        preview->calls.clear();
        return clip;
    }

    // A new QKeyEvent starts out accepted, so false means that the pane explicitly ignored the key
    // and passed it on.
    bool sendKey(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        pane->keyDown(&event);
        return event.isAccepted();
    }

    platform::UndoManager &undo() { return document->undoManager(); }

    RecordingApplicationDelegateServices services;
    RecordingPlaybackController player;
    RecordingPlaylistWindowServices windowServices;
    // The folder starts without scripts. A test that needs action names writes its files there
    // before it shows a clip.
    ActionsController actions{makeTempFolder(QStringLiteral("Actions"))};
    // Answers the alerts with OK, so that a refused mark doesn't wait for a person, and keeps
    // their texts for checking.
    AnsweringOperator theOperator{QStringLiteral("OK")};
    std::shared_ptr<PlaylistDocument> document;
    ClipInspectorWindowController inspector;
    Pane *pane = nullptr;
    // Valid while the pane keeps this preview; showing another clip runs the factory again and
    // replaces the pointer.
    ScriptedClipPreview *preview = nullptr; // the pane's
    double previewDuration = 60.0;
    int m_clips = 0;
};

} // namespace

// Each case shows a new clip with the points before, marks one point at t, then checks the clip,
// the alert, the undo count and the document's edited state.
TEST_F(TimelinePaneTest, MarkingRefusesWhatWouldEndBeforeTheStartAndExplainsIt)
{
    enum Which { In, Out };
    struct Case
    {
        const char *what;
        Points before;
        Which which;
        double t;
        const QString *alert; // null: no alert
        Points after;
        // Set for the case where nothing is stored and no alert appears, yet the out field is
        // given the end of the media.
        std::optional<double> outFieldShows;
    };
    // Named strings, because the table keeps pointers to them.
    const QString same = Pane::kInSameAsOutMessage;
    const QString outSame = Pane::kOutSameAsInMessage;
    const QString after = Pane::kInAfterOutMessage;
    // An in point that isn't set counts as 0, so an out point at 0 is refused as equal to it. An
    // out point is also checked when the clip had none before.
    const Case cases[] = {
        {"in exactly at the out point", {false, 0, true, 40}, In, 40, &same, {false, 0, true, 40}, {}},
        {"in after the out point", {false, 0, true, 40}, In, 45, &after, {false, 0, true, 40}, {}},
        {"in with no out point", {false, 0, false, 0}, In, 59, nullptr, {true, 59, false, 0}, {}},
        {"in before the out point", {true, 5, true, 40}, In, 30, nullptr, {true, 30, true, 40}, {}},
        {"out beyond the media", {false, 0, true, 30}, Out, 70, nullptr, {false, 0, true, 30}, 60.0},
        {"out at the in point, no out point yet", {true, 10, false, 0}, Out, 10, &outSame, {true, 10, false, 0}, {}},
        {"out before the in point, no out point yet", {true, 10, false, 0}, Out, 5, &after, {true, 10, false, 0}, {}},
        {"out at the in point", {true, 10, true, 50}, Out, 10, &outSame, {true, 10, true, 50}, {}},
        {"out at 0 without an in point", {false, 0, false, 0}, Out, 0, &outSame, {false, 0, false, 0}, {}},
        {"out after the in point", {true, 10, false, 0}, Out, 50, nullptr, {true, 10, true, 50}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto clip = showClip(c.before);
        theOperator.informativeTexts.clear();
        theOperator.questions.clear();
        // Counted after showClip(), since showing another clip can itself remove undo steps.
        const int steps = undo().undoCount();
        if (c.which == In)
            pane->markInPoint(c.t);
        else
            pane->markOutPoint(c.t);

        expectPoints(*clip, c.after);
        if (c.alert) {
            EXPECT_EQ(theOperator.informativeTexts, QStringList{*c.alert});
            EXPECT_EQ(theOperator.questions, QStringList{ApplicationBundle::applicationBundleName()});
            // The list of buttons isn't cleared between cases, hence the last entry.
            EXPECT_EQ(theOperator.buttons.last(), QStringList{QStringLiteral("OK")});
        } else {
            EXPECT_TRUE(theOperator.informativeTexts.isEmpty());
        }
        // Just an accepted mark is an edit. A refusal, or an out point beyond the media, leaves
        // the undo stack and the document as they were.
        const bool changed = c.alert == nullptr && !c.outFieldShows;
        EXPECT_EQ(undo().undoCount(), steps + (changed ? 1 : 0));
        EXPECT_EQ(document->isDocumentEdited(), changed);
        if (c.outFieldShows) {
            EXPECT_EQ(pane->outPointTextField()->text(), pane->timeString(*c.outFieldShows));
        }
        if (changed) {
            // An unset out point counts as the media's 60 s and an unset in point as 0. In at 59
            // with no out point leaves 1 s; out at 50 after in at 10 leaves 40 s.
            EXPECT_DOUBLE_EQ(clip->durationInSeconds(),
                             (c.after.hasOut ? c.after.out : 60.0) - (c.after.hasIn ? c.after.in : 0.0));
        }
    }
}

TEST_F(TimelinePaneTest, ClearingPointsLeavesTheOutValueAtThePreviewsDuration)
{
    previewDuration = 58.0; // what the preview reads, not the stored media duration
    auto clip = showClip({true, 10, true, 40});
    // Placed after the clip under test, so its start time shows whether the document recalculates
    // when that clip's length changes.
    auto later = addClip(QStringLiteral("Later"));
    show(clip);
    pane->clearOutPoint();
    // The flag goes off and the value becomes the preview's 58, neither the old 40 nor the stored
    // 60.
    expectPoints(*clip, {true, 10, false, 58});
    EXPECT_EQ(pane->outPointTextField()->text(), pane->timeString(58));
    pane->clearInPoint();
    expectPoints(*clip, {false, 0, false, 58});
    // With both flags off the clip lasts its stored media duration. The 58 left in the out value
    // doesn't count.
    EXPECT_DOUBLE_EQ(clip->durationInSeconds(), 60.0);
    EXPECT_DOUBLE_EQ(later->relativeStartTimeInSeconds(), 60.0) << "the start times follow";
    EXPECT_EQ(undo().undoActionName(), Pane::kClearInActionName);
}

TEST_F(TimelinePaneTest, UndoRestoresAPointWithItsFlagAndRedoMarksAgain)
{
    // A stored in point that is switched off: undo must bring back both.
    auto clip = showClip({false, 5, false, 0});
    // Marks over the stored 5. An undo that restored just the flag would leave 20 behind.
    pane->markInPoint(20);
    expectPoints(*clip, {true, 20, false, 0});
    EXPECT_EQ(undo().undoActionName(), Pane::kMarkInActionName);
    EXPECT_TRUE(document->isDocumentEdited());

    // The second round shows that a redo registers an undo of its own, which again brings back
    // both value and flag.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(inspector.undo());
        expectPoints(*clip, {false, 5, false, 0});
        // The stored 5 is back but switched off, so the field shows the start of the clip.
        EXPECT_EQ(pane->inPointTextField()->text(), pane->timeString(0));
        EXPECT_FALSE(document->isDocumentEdited()) << "one step back is the saved state";
        ASSERT_TRUE(inspector.redo());
        expectPoints(*clip, {true, 20, false, 0});
        EXPECT_EQ(pane->inPointTextField()->text(), pane->timeString(20));
        EXPECT_DOUBLE_EQ(clip->durationInSeconds(), 40.0);
    }

    // Option-X: the in point, then the out point, as two steps.
    setPoints(*clip, {true, 10, true, 50});
    // setPoints() above registers nothing, so the count from here covers just the key's two steps.
    const int steps = undo().undoCount();
    EXPECT_TRUE(sendKey(Qt::Key_X, Qt::AltModifier));
    // The cleared out point takes the preview's duration of 60 as its value, as with
    // clearOutPoint().
    expectPoints(*clip, {false, 0, false, 60});
    EXPECT_EQ(undo().undoCount(), steps + 2);
    EXPECT_EQ(undo().undoActionName(), Pane::kClearOutActionName);
    // Undo runs backwards: the out point was cleared last and returns first, while the in point
    // stays cleared until the next undo.
    ASSERT_TRUE(inspector.undo());
    expectPoints(*clip, {false, 0, true, 50});
    ASSERT_TRUE(inspector.undo());
    expectPoints(*clip, {true, 10, true, 50});
}

TEST_F(TimelinePaneTest, AnotherClipRemovesOnlyThePanesUndoSteps)
{
    auto first = showClip({false, 0, false, 0});
    auto second = addClip(QStringLiteral("Second"));
    pane->markInPoint(12);
    // Undo steps are grouped by event. Processing events here closes the group, so that Mark In
    // and the move stay two steps.
    QCoreApplication::processEvents();

    // The operator moves the first row below the second in the playlist.
    auto *window = dynamic_cast<PlaylistWindowController *>(document->playlistWindowController().get());
    ASSERT_TRUE(window);
    // Row 0 is dropped before index 2, the end of a list of two. Once it has left its old place it
    // lands at row 1.
    ASSERT_TRUE(window->tableViewDidDepositRowIndexes(platform::IndexSet(0), 2, false));
    QCoreApplication::processEvents(); // the event's undo group closes
    ASSERT_EQ(document->playlistItemAtIndex(1), first);
    ASSERT_EQ(undo().undoActionName(), QStringLiteral("Move"));
    const int steps = undo().undoCount();

    // Showing another clip must take out the pane's own Mark In step although the playlist's Move
    // lies above it on the stack.
    show(second);
    EXPECT_EQ(undo().undoActionName(), QStringLiteral("Move"));
    EXPECT_EQ(undo().undoCount(), steps - 1) << "the Mark In of the clip no longer shown is gone";
    ASSERT_TRUE(inspector.undo());
    EXPECT_EQ(document->playlistItemAtIndex(0), first);
    // Removing the step doesn't undo the mark: the clip keeps its in point at 12, which can no
    // longer be undone.
    expectPoints(*first, {true, 12, false, 0});
    EXPECT_FALSE(undo().canUndo());
}

TEST_F(TimelinePaneTest, DisplayFollowsThePoints)
{
    // Differs from the stored 60 s, so that the table shows which of the two durations each field
    // uses.
    previewDuration = 58.0;
    struct Case
    {
        const char *what;
        Points points;
        bool still;
        // The first three are the times in the text fields; the last two are the viewer's values,
        // where 0 means that the point isn't set.
        double in, out, duration, barIn, barOut;
    };
    // With just an in point the out field shows the preview's end, 58, while the duration comes
    // from the media: 60 - 10 = 50. With neither point the duration is the preview's 58.
    const Case cases[] = {
        {"both", {true, 10, true, 50}, false, 10, 50, 40, 10, 50},
        {"in only", {true, 10, false, 0}, false, 10, 58, 50, 10, 0},
        {"out only", {false, 0, true, 50}, false, 0, 50, 50, 0, 50},
        {"neither", {false, 0, false, 0}, false, 0, 58, 58, 0, 0},
        // A still's preview lasts its media duration.
        {"neither, a still", {false, 0, false, 0}, true, 0, 60, 60, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto clip = addClip(QStringLiteral("Clip %1").arg(++m_clips));
        // Set before the clip is shown. This is why the case builds its clip by hand instead of
        // calling showClip().
        clip->setIsStillImage(c.still);
        setPoints(*clip, c.points);
        show(clip);
        EXPECT_EQ(pane->inPointTextField()->text(), pane->timeString(c.in));
        EXPECT_EQ(pane->outPointTextField()->text(), pane->timeString(c.out));
        EXPECT_EQ(pane->durationLabel()->text(), pane->timeString(c.duration));
        EXPECT_DOUBLE_EQ(pane->inOutPointViewer()->inPointValue(), c.barIn);
        EXPECT_DOUBLE_EQ(pane->inOutPointViewer()->outPointValue(), c.barOut);
        // This field shows the stored 60 s even where the preview lasts 58.
        EXPECT_EQ(pane->mediaDurationField()->text(), pane->timeString(60));
        // Stills are timed by the operator: the points can't be marked.
        EXPECT_EQ(pane->mediaDurationField()->isEnabled(), c.still);
        EXPECT_EQ(pane->inPointTextField()->isEnabled(), !c.still);
    }
    // The checks above compare the fields with timeString() itself, so its format is pinned down
    // once here.
    EXPECT_EQ(pane->timeString(50), QStringLiteral("00:00:50:00"));
}

TEST_F(TimelinePaneTest, AStillsDurationEditSetsItsThreeDurationsAndMarksTheDocument)
{
    auto still = addClip(QStringLiteral("Still"), 10);
    still->setIsStillImage(true);
    // Follows the still in the playlist, so its start time must equal the still's new length.
    auto after = addClip(QStringLiteral("After"));
    show(still);
    ASSERT_TRUE(preview);
    EXPECT_TRUE(preview->calls.contains(QStringLiteral("duration 10"))) << "the still's length is the preview's";

    // 12 frames at 25 frames a second are 0.48 s, so the text stands for 4.48 s.
    pane->mediaDurationField()->setText(QStringLiteral("00:00:04:12"));
    // Setting the text from code doesn't count as editing by the operator, so the field's action
    // is called by hand.
    pane->mediaDurationFieldAction();
    EXPECT_DOUBLE_EQ(still->mediaFileDurationInSeconds(), 4.48);
    EXPECT_DOUBLE_EQ(still->durationInSeconds(), 4.48);
    // The out value follows the new length, but the point stays switched off, as the next check
    // shows.
    EXPECT_DOUBLE_EQ(still->outPointInSeconds(), 4.48);
    EXPECT_FALSE(still->hasOutPoint());
    EXPECT_DOUBLE_EQ(preview->duration, 4.48);
    EXPECT_TRUE(pane->didFinishPlaying()) << "the preview is now past its end";
    EXPECT_EQ(pane->durationLabel()->text(), QStringLiteral("00:00:04:12"));
    EXPECT_DOUBLE_EQ(after->relativeStartTimeInSeconds(), 4.48);
    EXPECT_TRUE(document->isDocumentEdited());
    EXPECT_FALSE(undo().canUndo()) << "durations are not undoable";
}

// The preview's time decides where the cut falls, so each case shows a new clip with the preview
// at t.
TEST_F(TimelinePaneTest, SplitHappensOnlyInsideWhatPlays)
{
    // In point 10 s, no out point, 60 s of media.
    struct Case
    {
        double t;
        bool splits;
    };
    // Both ends are excluded, since a cut at 10 or at 60 would leave one part empty. 5 and 0 lie
    // before the in point.
    const Case cases[] = {{55, true}, {30, true}, {5, false}, {0, false}, {10, false}, {60, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.t);
        auto clip = showClip({true, 10, false, 0}, c.t);
        // The playlist grows with each case, so the count and the row are read again.
        const qsizetype count = document->playlistItemsCount();
        const qsizetype row = document->indexOfPlaylistItem(clip);
        pane->splitButtonPushed();
        // An ASSERT, because the checks below read the row after the clip, which exists only if
        // the split took place.
        ASSERT_EQ(document->playlistItemsCount(), count + (c.splits ? 1 : 0));
        if (!c.splits) {
            expectPoints(*clip, {true, 10, false, 0});
            continue;
        }
        const auto second = document->playlistItemAtIndex(row + 1);
        // The first part keeps its in point and ends at t. The second starts at t and has no out
        // point, like the clip before the split.
        expectPoints(*clip, {true, 10, true, c.t});
        expectPoints(*second, {true, c.t, false, 0});
        EXPECT_NE(second->uniqueID(), clip->uniqueID());
        // What played before is shared out with nothing lost: a cut at 55 gives 45 + 5, one at 30
        // gives 20 + 30, each 50 in total.
        EXPECT_DOUBLE_EQ(clip->durationInSeconds() + second->durationInSeconds(), 50.0);
        EXPECT_EQ(pane->outPointTextField()->text(), pane->timeString(c.t)) << "the display follows";
    }
}

TEST_F(TimelinePaneTest, KeysWaitForThePositionAfterADrag)
{
    auto clip = showClip({false, 0, false, 0}, 20);
    // Half of the preview's 60 s, hence the seek to 30 below.
    pane->positionSlider()->setDoubleValue(0.5);
    pane->userStartedDraggingSlider(pane->positionSlider());
    EXPECT_FALSE(pane->didScrubToTime());
    EXPECT_EQ(preview->calls, QStringList{QStringLiteral("seek 30 precisely")});
    EXPECT_FALSE(pane->inPointSegmentedControl()->isEnabled());

    // The keys are accepted, so they aren't passed on, but they mark nothing while the position is
    // unsettled.
    EXPECT_TRUE(sendKey(Qt::Key_I));
    EXPECT_TRUE(sendKey(Qt::Key_O));
    expectPoints(*clip, {false, 0, false, 0});

    pane->userStoppedDraggingSlider(pane->positionSlider());
    // The test has the preview report its position after the drag has ended. From then on the
    // controls and the keys work again.
    preview->report();
    EXPECT_TRUE(pane->inPointSegmentedControl()->isEnabled());
    EXPECT_EQ(pane->currentPositionTextField()->text(), pane->timeString(30));
    EXPECT_TRUE(sendKey(Qt::Key_I));
    // The mark is at 30, where the drag led, not at 20, where the preview began.
    expectPoints(*clip, {true, 30, false, 0});
}

TEST_F(TimelinePaneTest, KeyTable)
{
    using Mods = Qt::KeyboardModifiers;
    const Mods none = Qt::NoModifier;
    const Mods shift = Qt::ShiftModifier;
    const Mods option = Qt::AltModifier;
    struct Case
    {
        const char *what;
        int key;
        Mods modifiers;
        // What the preview must record for the key, compared as a whole list, so an extra call
        // fails as well.
        QStringList calls;
        Points after;
        // Defaults to true, so the one key that is passed on says false.
        bool accepted = true;
    };
    const Points start{true, 10, true, 50};
    const QString seekIn = QStringLiteral("seek 10 precisely");
    const QString seekOut = QStringLiteral("seek 50 precisely");
    const QString pause = QStringLiteral("pause");
    const Case cases[] = {
        {"Shift-I goes to the in point", Qt::Key_I, shift, {pause, seekIn}, start},
        {"Shift-Option-I too", Qt::Key_I, shift | option, {pause, seekIn}, start},
        {"Shift-O goes to the out point", Qt::Key_O, shift, {pause, seekOut}, start},
        {"Option-I clears the in point", Qt::Key_I, option, {}, {false, 0, true, 50}},
        {"Option-O clears the out point", Qt::Key_O, option, {}, {true, 10, false, 60}},
        {"I marks the in point", Qt::Key_I, none, {}, {true, 20, true, 50}},
        {"Control-I marks it too", Qt::Key_I, Qt::ControlModifier, {}, {true, 20, true, 50}},
        {"O marks the out point", Qt::Key_O, none, {}, {true, 10, true, 20}},
        {"Space plays", Qt::Key_Space, none, {QStringLiteral("play")}, start},
        {"Left steps back", Qt::Key_Left, none, {QStringLiteral("previous frame")}, start},
        {"Right steps on", Qt::Key_Right, none, {QStringLiteral("next frame")}, start},
        {"Shift-Left goes 1 s back", Qt::Key_Left, shift, {QStringLiteral("seek 19 precisely backwards")}, start},
        {"Shift-Right goes 1 s on", Qt::Key_Right, shift, {QStringLiteral("seek 21 precisely")}, start},
        {"Option-Left goes to the start", Qt::Key_Left, option, {QStringLiteral("seek 0 precisely")}, start},
        {"Option-Right goes to the end", Qt::Key_Right, option, {QStringLiteral("seek 60 precisely")}, start},
        {"Shift-Option-Right too", Qt::Key_Right, shift | option, {QStringLiteral("seek 60 precisely")}, start},
        {"another key is passed on", Qt::Key_A, none, {}, start, false},
        {"Option-X is not passed on", Qt::Key_X, option, {}, {false, 0, false, 60}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Some keys change the points, so each case starts with its own clip from 10 to 50 and the
        // preview at 20.
        auto clip = showClip(start, 20);
        // Starts from the pause image, so that the arrows' change to the play image can be seen.
        pane->playPauseButton()->setIcon(pane->pauseImage());
        EXPECT_EQ(sendKey(c.key, c.modifiers), c.accepted);
        EXPECT_EQ(preview->calls, c.calls);
        expectPoints(*clip, c.after);
        if (c.key == Qt::Key_Left || c.key == Qt::Key_Right) {
            // QIcon has no equality operator, so the cache keys tell whether it is the same image.
            EXPECT_EQ(pane->playPauseButton()->icon().cacheKey(), pane->playImage().cacheKey());
        }
    }

    // Space again pauses; Tab walks in field, out field, the window.
    EXPECT_TRUE(sendKey(Qt::Key_Space));
    EXPECT_TRUE(sendKey(Qt::Key_Space));
    EXPECT_EQ(preview->calls.last(), QStringLiteral("pause"));
    KeyboardAwarePanel *panel = inspector.window();
    // Up to here the panel was never shown. The focus checks wait until its window is exposed.
    panel->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    pane->positionSlider()->setFocus();
    ASSERT_EQ(panel->focusWidget(), pane->positionSlider());
    // The panel itself is a stop between the out field and the in field, and the fourth Tab closes
    // the circle.
    QWidget *expected[] = {pane->inPointTextField(), pane->outPointTextField(), panel, pane->inPointTextField()};
    for (QWidget *widget : expected) {
        EXPECT_TRUE(sendKey(Qt::Key_Tab));
        EXPECT_EQ(panel->focusWidget(), widget);
    }
}

TEST_F(TimelinePaneTest, PlayAfterTheEndStartsFromZero)
{
    showClip({false, 0, false, 0}, 20);
    pane->playPauseButtonPushed();
    EXPECT_EQ(preview->calls, QStringList{QStringLiteral("play")});
    EXPECT_EQ(pane->playPauseButton()->icon().cacheKey(), pane->pauseImage().cacheKey());
    // The preview is put at its end before it reports that it has finished, as in real playing.
    preview->time = 60;
    preview->finish();
    EXPECT_TRUE(pane->didFinishPlaying());
    EXPECT_EQ(pane->playPauseButton()->icon().cacheKey(), pane->playImage().cacheKey());
    preview->calls.clear();
    pane->playPauseButtonPushed();
    // The order matters: the seek to 0 comes before play, so that playing doesn't begin at the
    // end.
    EXPECT_EQ(preview->calls, (QStringList{QStringLiteral("seek 0 precisely backwards"), QStringLiteral("play")}));
    EXPECT_FALSE(pane->didFinishPlaying());
    preview->calls.clear();
    pane->playPauseButtonPushed();
    EXPECT_EQ(preview->calls, QStringList{QStringLiteral("pause")});
}

TEST_F(TimelinePaneTest, SelectionChangesDropThePreviewAndTheTimer)
{
    auto clip = showClip({false, 0, false, 0});
    EXPECT_TRUE(pane->assetLayer());
    EXPECT_TRUE(pane->isMovieTimerActive());
    ScriptedClipPreview *first = preview;
    // Changes the scripted position without telling the pane, which reads it in
    // updateCurrentTimeCode() below.
    first->time = 12;
    // The same clip again keeps the preview and its position.
    show(clip);
    // The same pointer shows that the preview was kept. A new one would have lost the position.
    EXPECT_EQ(pane->assetLayer(), first);
    pane->updateCurrentTimeCode();
    EXPECT_EQ(pane->currentPositionTextField()->text(), pane->timeString(12));
    // 12 s of the preview's 60 s.
    EXPECT_DOUBLE_EQ(pane->positionSlider()->doubleValue(), 0.2);

    auto other = addClip(QStringLiteral("Other"));
    inspector.setCurrentDocument(document.get());
    // Two clips together leave nothing to preview. The pane destroys the preview here, so the
    // pointers to it end their use.
    inspector.setClipsArray({clip, other});
    EXPECT_FALSE(pane->assetLayer());
    EXPECT_FALSE(pane->isMovieTimerActive());
    EXPECT_EQ(pane->selectionValidationLabel()->text(), QStringLiteral("Multiple Selection"));
    // The document was set just before, but with several clips selected the inspector gives none.
    EXPECT_EQ(inspector.currentDocument(), nullptr);
    inspector.setClipsArray({});
    EXPECT_EQ(pane->selectionValidationLabel()->text(), QStringLiteral("No Selection"));

    // An offline clip gets no preview; only its media duration can be edited.
    other->setValidationStatus(PlaylistItem::ValidationStatusOffline);
    show(other);
    EXPECT_FALSE(pane->assetLayer());
    // isVisibleTo() asks whether the label would show if its parent did. The window isn't shown in
    // this test, so isVisible() would be false in any case.
    EXPECT_TRUE(pane->mediaOfflineLabel()->isVisibleTo(pane->view()));
    EXPECT_FALSE(pane->assetPlayerView()->isVisibleTo(pane->view()));
    EXPECT_TRUE(pane->mediaDurationField()->isEnabled());
    EXPECT_FALSE(pane->inPointSegmentedControl()->isEnabled());
}

// --- Actions --------------------------------------------------------------------------

namespace {

// An action file the controller accepts: an executable of the user's.
void makeActionFile(const QString &folder, const QString &name)
{
    QFile file(folder + QLatin1Char('/') + name);
    // A failure here returns from this helper only; the calling test goes on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\nexit 0\n");
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                        | QFile::ReadOther | QFile::ExeOther);
}

// Returns the times in the clip's stored order, without sorting, so that a comparison tests the
// order too.
QList<double> actionTimes(const PlaylistItem &clip)
{
    QList<double> times;
    for (const QVariantMap &action : clip.actions().snapshot())
        times.append(action.value(PlaylistItem::kActionTimeKey).toDouble());
    return times;
}

// The tests give each action its own parameter as a label, which shows where it went when times
// are equal.
QStringList actionParameters(const PlaylistItem &clip)
{
    QStringList parameters;
    for (const QVariantMap &action : clip.actions().snapshot())
        parameters.append(action.value(PlaylistItem::kActionParameterKey).toString());
    return parameters;
}

// Replaces the selection. Each row is then added to it, and the Rows flag extends the one index to
// the full row.
void selectRows(QTableView *table, const QList<int> &rows)
{
    table->clearSelection();
    for (int row : rows)
        table->selectionModel()->select(table->model()->index(row, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

} // namespace

TEST_F(TimelinePaneTest, AddingWithNoActionsStoresAnEmptyName)
{
    auto clip = showClip({false, 0, false, 0}, 12);
    EXPECT_TRUE(pane->actionNames().isEmpty());
    // The empty list says where scripts go.
    EXPECT_FALSE(pane->noActionsLabel()->isHidden());
    EXPECT_TRUE(pane->noActionsLabel()->text().contains(actions.actionsFolderPath()))
        << qPrintable(pane->noActionsLabel()->text());
    EXPECT_FALSE(pane->deleteActionButton()->isEnabled());
    pane->addAction();
    ASSERT_EQ(clip->actions().count(), 1);
    const QVariantMap action = clip->actions().at(0);
    // With no scripts to choose from, the action is still added, with an empty name and the
    // preview's time.
    EXPECT_EQ(action.value(PlaylistItem::kActionNameKey), QString());
    EXPECT_DOUBLE_EQ(action.value(PlaylistItem::kActionTimeKey).toDouble(), 12.0);
    EXPECT_EQ(action.value(PlaylistItem::kActionParameterKey), QString());
    EXPECT_TRUE(document->isDocumentEdited());
    EXPECT_EQ(pane->actionsTableView()->model()->rowCount(), 1);
    EXPECT_EQ(pane->actionsTableView()->model()->index(0, Pane::ActionTimeColumn).data().toString(),
              QStringLiteral("00:00:12:00"));
}

TEST_F(TimelinePaneTest, ActionsStayInTimeOrderAndEveryEditMarksTheDocument)
{
    makeActionFile(actions.actionsFolderPath(), QStringLiteral("Alpha"));
    makeActionFile(actions.actionsFolderPath(), QStringLiteral("Beta"));
    auto clip = showClip({false, 0, false, 0}, 30);
    ASSERT_EQ(pane->actionNames(), (QStringList{QStringLiteral("Alpha"), QStringLiteral("Beta")}));
    EXPECT_TRUE(pane->noActionsLabel()->isHidden());
    QAbstractItemModel *model = pane->actionsTableView()->model();

    // Each edit, then whether the document was marked (cleared between).
    const auto marked = [this] {
        // Reads the state and clears it, so each call tells about the edits since the last one.
        const bool edited = document->isDocumentEdited();
        document->updateChangeCount(platform::Document::ChangeType::Cleared);
        return edited;
    };
    // Goes through the model with the edit role, the way a table's editor stores its value.
    const auto setParameter = [&](int row, const QString &text) {
        model->setData(model->index(row, Pane::ActionParameterColumn), text, Qt::EditRole);
    };

    pane->addAction(); // 30
    setParameter(0, QStringLiteral("a"));
    // The next action, at 10, sorts before the one at 30, so it is row 0 when its parameter is set
    // to b. The third, also at 10, goes after it and is row 1.
    preview->time = 10;
    pane->addAction();
    setParameter(0, QStringLiteral("b"));
    pane->addAction(); // a tie: after the earlier one
    setParameter(1, QStringLiteral("c"));
    EXPECT_EQ(actionTimes(*clip), (QList<double>{10, 10, 30}));
    EXPECT_EQ(actionParameters(*clip), (QStringList{"b", "c", "a"}));
    EXPECT_TRUE(marked());
    // A new action takes the first name in the list.
    EXPECT_EQ(clip->actions().at(0).value(PlaylistItem::kActionNameKey), QStringLiteral("Alpha"));

    // Re-timing the last one to the preview's time sorts, ties in order.
    selectRows(pane->actionsTableView(), {2});
    EXPECT_TRUE(pane->changeTimeActionsButton()->isEnabled());
    // Moves a from 30 to 10, equal to the other two. It stays last, so rows with equal times keep
    // their order.
    pane->changeTimeActions();
    EXPECT_EQ(actionParameters(*clip), (QStringList{"b", "c", "a"}));
    preview->time = 5;
    // Selected again after the sort above, so that the row to be re-timed is certain. At 5 it
    // becomes the first.
    selectRows(pane->actionsTableView(), {2});
    pane->changeTimeActions();
    EXPECT_EQ(actionTimes(*clip), (QList<double>{5, 10, 10}));
    EXPECT_EQ(actionParameters(*clip), (QStringList{"a", "b", "c"}));
    EXPECT_TRUE(marked()) << "re-timing is an edit";

    // A typed time, a chosen name and a parameter: each sorts or stores, and marks.
    model->setData(model->index(0, Pane::ActionTimeColumn), QStringLiteral("00:00:20:00"), Qt::EditRole);
    // The typed 20 s moves a from the front to the end, behind b and c at 10.
    EXPECT_EQ(actionTimes(*clip), (QList<double>{10, 10, 20}));
    EXPECT_EQ(actionParameters(*clip), (QStringList{"b", "c", "a"}));
    EXPECT_TRUE(marked());
    // The name column is edited with an index into actionNames(), where 1 is Beta.
    model->setData(model->index(1, Pane::ActionNameColumn), 1, Qt::EditRole);
    EXPECT_EQ(clip->actions().at(1).value(PlaylistItem::kActionNameKey), QStringLiteral("Beta"));
    EXPECT_EQ(model->index(1, Pane::ActionNameColumn).data().toString(), QStringLiteral("Beta"));
    EXPECT_TRUE(marked());
    model->setData(model->index(1, Pane::ActionNameColumn), 7, Qt::EditRole);
    EXPECT_EQ(clip->actions().at(1).value(PlaylistItem::kActionNameKey), QString()) << "out of range: no name";
    // With an empty name there is no index to show in the editor, and -1 means no choice.
    EXPECT_EQ(model->index(1, Pane::ActionNameColumn).data(Qt::EditRole).toInt(), -1);
    EXPECT_TRUE(marked());

    // Go to: the first selected row's time is the one that stays.
    selectRows(pane->actionsTableView(), {0, 2});
    preview->calls.clear();
    pane->goToActionTime();
    // The selected rows are at 10 and 20. They are visited from the last to the first, so the seek
    // to 10 comes last and wins.
    EXPECT_EQ(preview->calls, (QStringList{QStringLiteral("seek 20 precisely"), QStringLiteral("seek 10 precisely")}));

    // Duplicates are copies; deleting several rows removes them all.
    const QList<QVariantMap> copies = pane->duplicateActions();
    EXPECT_EQ(copies, clip->actions().snapshot());
    selectRows(pane->actionsTableView(), {0, 2});
    // Rows 0 and 2 hold b and a, which leaves c. Deleting must not let the first removal shift the
    // second row out of reach.
    pane->deleteAction();
    EXPECT_EQ(actionParameters(*clip), QStringList{"c"});
    EXPECT_EQ(model->rowCount(), 1);
    // The selected rows are gone, so nothing is left to delete until another row is selected.
    EXPECT_FALSE(pane->deleteActionButton()->isEnabled());
    EXPECT_TRUE(marked());
    EXPECT_EQ(copies.size(), 3) << "the duplicates are not the clip's list";
}
