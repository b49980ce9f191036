// MIDI learn in the playlist window, on real playlist documents with the
// recording player and window services: the controls' menu and the control
// numbers a learned note is stored under, the assignment sheet, clip input
// notes and the output-note sheet's checks.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/Alert.h"
#include "platform/UndoManager.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "tests/doubles/RecordingApplicationDelegateServices.h"
#include "tests/doubles/RecordingPlaybackController.h"
#include "tests/doubles/RecordingPlaylistWindowServices.h"
#include "ui/MIDIAssignableButton.h"
#include "ui/PlaylistWindowController.h"

#include <QAction>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

using namespace vantelo::test;

namespace {

// Takes a playlist window through learning MIDI notes and setting a clip's output note, with real
// documents and recording services. Opening a control's menu or clicking a clip row chooses the
// target, the menu action opens a sheet, and receivedMIDINote() or OK answers it. A note learned
// for a control goes to the window services, one learned for a clip into the clip itself; outside
// learning, the same receivedMIDINote() call starts a matching clip. The target therefore has to
// be set before an action is triggered.
std::shared_ptr<PlaylistWindowControllerInterface> unfocusedWindow()
{
    auto window = std::make_shared<PlaylistWindowController>();
    window->window()->setWindowFlag(Qt::WindowDoesNotAcceptFocus);
    return window;
}

// Gives each test a fresh document with clips A, B and C and the window that belongs to it. The
// main window is not shown by the fixture; the tests look at the visibility of its sheets.
class PlaylistWindowMIDITest : public ::testing::Test
{
protected:
    // The player and the factory are set before the document makes its window. The clips start
    // without input or output notes, which the tests rely on when they expect 0.
    void SetUp() override
    {
        services.setVideoPlayer(&player);
        PlaylistDocument::setWindowControllerFactory(unfocusedWindow);
        previousPresenter = platform::Alert::setPresenter([](const platform::Alert &) { return 0; });
        previousBeep = PlaylistWindowController::setBeepFunction([this] { ++beeps; });
        document = std::make_shared<PlaylistDocument>();
        PlaylistDocument::ItemList items;
        for (const char *name : {"A", "B", "C"}) {
            auto item = std::make_shared<PlaylistItem>();
            item->setDisplayName(QLatin1String(name));
            item->setDurationInSeconds(10);
            item->setMediaFileDurationInSeconds(10);
            item->setValidationStatus(PlaylistItem::ValidationStatusValid);
            items.append(item);
        }
        document->addClips(items);
        document->makeWindowControllers();
        window = dynamic_cast<PlaylistWindowController *>(document->playlistWindowController().get());
        // A fatal failure in SetUp keeps GoogleTest from running the test body, which uses this
        // pointer without checking it.
        ASSERT_NE(window, nullptr);
    }

    // The beep function captures this fixture, so the earlier one has to be back before the
    // fixture goes.
    void TearDown() override
    {
        document->close();
        PlaylistDocument::setWindowControllerFactory({});
        platform::Alert::setPresenter(previousPresenter);
        PlaylistWindowController::setBeepFunction(previousBeep);
    }

    // Looks the clip up by its present place in the list: once B is removed, item(1) is C.
    std::shared_ptr<PlaylistItem> item(int index) const { return document->playlistItemAtIndex(index); }

    // The arguments of the setMIDINote calls, "note channel control part".
    QStringList storedNotes() const
    {
        QStringList stored;
        for (const RecordedCall &call : windowServices.recorder.calls()) {
            if (call.name != QStringLiteral("setMIDINote"))
                continue;
            QStringList arguments;
            for (const QVariant &argument : call.arguments)
                arguments.append(argument.toString());
            stored.append(arguments.join(QLatin1Char(' ')));
        }
        return stored;
    }

    // Lists the started clips as "name@start", such as "B@0", in the order of the calls. It reads
    // the first two arguments directly and needs a clip in the first.
    QStringList playedItems() const
    {
        QStringList played;
        for (const RecordedCall &call : player.recorder.calls()) {
            if (call.name == QStringLiteral("playItem"))
                played.append(call.arguments.at(0).value<std::shared_ptr<PlaylistItem>>()->displayName() + QLatin1Char('@')
                              + call.arguments.at(1).toString());
        }
        return played;
    }

    RecordingApplicationDelegateServices services;
    RecordingPlaylistWindowServices windowServices;
    RecordingPlaybackController player;
    platform::Alert::Presenter previousPresenter;
    std::function<void()> previousBeep;
    int beeps = 0;
    // Declared after the doubles and so destroyed before them.
    std::shared_ptr<PlaylistDocument> document;
    // Borrowed from the document, which holds the controller; not to be used once the document has
    // let it go.
    PlaylistWindowController *window = nullptr;
};

TEST_F(PlaylistWindowMIDITest, EachControlLearnsUnderItsControlAndPartIndex)
{
    // The menu is opened through a function and not while the table is built, because opening it
    // sets the window's learning target. Built up front, all rows would be left with the target of
    // the last one.
    struct Case
    {
        const char *what;
        std::function<QMenu *()> openMenu;
        int control;
        int part;
    };
    // The part numbers do not follow the segments' places: previous, at place 0, is part 4, and
    // play, at place 3, is part 1. Learned notes are stored under these numbers, so a reordered
    // segment has to keep its own.
    const Case cases[] = {
        {"previous segment", [&] { return window->contextualMenuForSegmentAtIndex(0); }, 1, 4},
        {"stop segment", [&] { return window->contextualMenuForSegmentAtIndex(1); }, 1, 0},
        {"pause segment", [&] { return window->contextualMenuForSegmentAtIndex(2); }, 1, 2},
        {"play segment", [&] { return window->contextualMenuForSegmentAtIndex(3); }, 1, 1},
        {"next segment", [&] { return window->contextualMenuForSegmentAtIndex(4); }, 1, 3},
        {"loop button", [&] { return window->contextualMenuForButton(window->loopButton()); }, 2, 0},
        {"chain button", [&] { return window->contextualMenuForButton(window->chainButton()); }, 3, 0},
        {"cue button", [&] { return window->contextualMenuForButton(window->cueButton()); }, 4, 0},
        {"alpha-key button", [&] { return window->contextualMenuForButton(window->alphaKeyButton()); }, 5, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        windowServices.recorder.clear();
        player.recorder.clear();
        QMenu *menu = c.openMenu();
        // The controls share one menu, so nothing but the window's remembered control and part
        // says whom the assign action is for.
        ASSERT_EQ(menu, window->playbackControlsContextualMenu());
        ASSERT_TRUE(menu->actions().contains(window->assignMIDINoteMenuItem()));
        EXPECT_EQ(window->learningMIDIControlIndex(), c.control);
        EXPECT_EQ(window->learningMIDIControlPartIndex(), c.part);

        window->assignMIDINoteMenuItem()->trigger();
        EXPECT_TRUE(window->learningMIDINote());
        EXPECT_TRUE(window->midiAssignmentWindow()->isVisible());
        EXPECT_EQ(windowServices.recorder.count(QStringLiteral("startLearningMIDINoteForWindowController")), 1);
        // The note is taken by the sheet: true comes back, the sheet closes and learning stops
        // once.
        EXPECT_TRUE(window->receivedMIDINote(60, 2));
        EXPECT_FALSE(window->midiAssignmentWindow()->isVisible());
        EXPECT_FALSE(window->learningMIDINote());
        EXPECT_EQ(windowServices.recorder.count(QStringLiteral("stopLearningMIDINoteForWindowController")), 1);
        // The call's arguments in one string: note 60 on channel 2 for the previous segment gives
        // "60 2 1 4".
        EXPECT_EQ(storedNotes(), QStringList{QStringLiteral("60 2 %1 %2").arg(c.control).arg(c.part)});
        EXPECT_EQ(playedItems(), QStringList()); // learned, not played

        windowServices.recorder.clear();
        // Clearing stores note 0 and channel 0 under the same control and part. The target is thus
        // still remembered after the sheet has closed.
        window->clearMIDINoteMenuItem()->trigger();
        EXPECT_EQ(storedNotes(), QStringList{QStringLiteral("0 0 %1 %2").arg(c.control).arg(c.part)});
    }

    // A cancelled sheet stores nothing and stops the learning.
    window->contextualMenuForSegmentAtIndex(1);
    windowServices.recorder.clear();
    window->assignMIDINote(nullptr);
    QPushButton *cancel = nullptr;
    // The button is found by its label and clicked with the mouse, which tests its connection as
    // well as the cancelling.
    for (QPushButton *button : window->midiAssignmentWindow()->findChildren<QPushButton *>())
        if (button->text() == QStringLiteral("Cancel"))
            cancel = button;
    ASSERT_NE(cancel, nullptr);
    EXPECT_TRUE(window->midiAssignmentWindow()->grab().save(artefactPath(QStringLiteral("PlaylistWindowMIDIAssignmentSheet.png"))));
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_FALSE(window->midiAssignmentWindow()->isVisible());
    EXPECT_FALSE(window->learningMIDINote());
    EXPECT_EQ(storedNotes(), QStringList());
    EXPECT_EQ(windowServices.recorder.count(QStringLiteral("stopLearningMIDINoteForWindowController")), 1);
}

TEST_F(PlaylistWindowMIDITest, ClipNotesStartTheFirstMatchingClipAndLearnIntoTheClip)
{
    // Learn note 64 on channel 3 into B, then into C as well.
    for (int row : {1, 2}) {
        window->setLastClickedRow(row);
        window->assignMIDINoteToClip(nullptr);
        EXPECT_EQ(window->selectedRowIndexes(), platform::IndexSet(row));
        // 0 stands for a clip as the target; the controls use 1 to 5.
        EXPECT_EQ(window->learningMIDIControlIndex(), 0);
        EXPECT_TRUE(window->receivedMIDINote(64, 3));
        EXPECT_EQ(item(row)->inputMIDINote(), 64);
        EXPECT_EQ(item(row)->inputMIDIChannel(), 3);
    }
    EXPECT_EQ(playedItems(), QStringList());
    // Clip notes are kept in the clip, so nothing goes to the services.
    EXPECT_EQ(storedNotes(), QStringList());

    struct Case
    {
        int note;
        int channel;
        bool taken;
        QString played;
    };
    // Both note and channel have to match: 64 on channel 4 finds nothing. A still has 0 and 0, so
    // an incoming 0 on channel 0 would start it if "no note" were compared like a real one.
    const Case cases[] = {
        {64, 3, true, "B@0"}, // the first in playlist order
        {64, 4, false, ""},
        {0, 0, false, ""}, // A has no note: 0 and 0 match nothing
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1/%2").arg(c.note).arg(c.channel).toStdString());
        player.recorder.clear();
        EXPECT_EQ(window->receivedMIDINote(c.note, c.channel), c.taken);
        EXPECT_EQ(playedItems(), c.played.isEmpty() ? QStringList() : QStringList{c.played});
    }
    // The note is taken even when the player refuses the clip.
    player.playItemAnswer = false;
    // True means that a clip has this note, not that it started, so a refused clip does not offer
    // the note to C.
    EXPECT_TRUE(window->receivedMIDINote(64, 3));

    // Clearing B's note: C answers it now.
    window->setLastClickedRow(1);
    window->clearClipMIDINoteMenuItem()->trigger();
    EXPECT_EQ(item(1)->inputMIDINote(), 0);
    EXPECT_EQ(item(1)->inputMIDIChannel(), 0);
    // The refused attempt above was recorded too and would otherwise show up as a played clip.
    player.recorder.clear();
    player.playItemAnswer = true;
    EXPECT_TRUE(window->receivedMIDINote(64, 3));
    EXPECT_EQ(playedItems(), QStringList{QStringLiteral("C@0")});

}

TEST_F(PlaylistWindowMIDITest, ClipOperationsNeedARowAndTheOutputSheetTakesOnlyMIDIValues)
{
    // With three clips the rows are 0 to 2, so -1 and 3 lie just outside at either end. The three
    // actions must then open no sheet, start no learning and select nothing.
    for (int64_t row : {int64_t(-1), int64_t(3)}) {
        SCOPED_TRACE(row);
        window->selectRowsAtIndexes({});
        window->setLastClickedRow(row);
        window->assignClipMIDINoteMenuItem()->trigger();
        window->clearClipMIDINoteMenuItem()->trigger();
        window->configureClipMIDIOutputMenuItem()->trigger();
        EXPECT_FALSE(window->learningMIDINote());
        EXPECT_FALSE(window->midiAssignmentWindow()->isVisible());
        EXPECT_FALSE(window->midiOutputConfigurationWindow()->isVisible());
        EXPECT_TRUE(window->selectedRowIndexes().isEmpty());
        EXPECT_EQ(windowServices.recorder.count(QStringLiteral("startLearningMIDINoteForWindowController")), 0);
    }

    struct Case
    {
        QString channel;
        QString note;
        bool stored;
    };
    // Channels are accepted up to 15 and notes up to 127; 16 and 128 are the first values refused.
    // An empty channel is refused as well, although toInt() would make 0 of it.
    const Case cases[] = {
        {"16", "64", false},
        {"2", "128", false},
        {"", "64", false},
        {"-1", "64", false},
        {"2", "64", true},
        {"15", "127", true},
    };
    const auto clip = item(1);
    for (const Case &c : cases) {
        SCOPED_TRACE((c.channel + QLatin1Char('/') + c.note).toStdString());
        // Back to 0, so that a value stored by the case before cannot pass for one stored now.
        clip->setOutputMIDIChannel(0);
        clip->setOutputMIDINote(0);
        window->setLastClickedRow(1);
        window->configureMIDIOutputForClip(nullptr);
        ASSERT_TRUE(window->midiOutputConfigurationWindow()->isVisible());
        window->midiOutputChannelTextField()->setText(c.channel);
        window->midiOutputNoteTextField()->setText(c.note);
        window->OKMIDIOutputConfigurationDialog(nullptr);
        // A refused entry leaves the sheet open for correction. This tells a refusal from a stored
        // 0, which the clip's values alone could not.
        EXPECT_EQ(window->midiOutputConfigurationWindow()->isVisible(), !c.stored);
        EXPECT_EQ(clip->outputMIDIChannel(), c.stored ? c.channel.toInt() : 0);
        EXPECT_EQ(clip->outputMIDINote(), c.stored ? c.note.toInt() : 0);
        if (!c.stored)
            window->cancelMIDIOutputConfigurationDialog(nullptr);
        EXPECT_FALSE(window->midiOutputConfigurationWindow()->isVisible());
        // Checked again because a refused case has meanwhile been cancelled, and cancelling must
        // not store the fields either.
        EXPECT_EQ(clip->outputMIDIChannel(), c.stored ? c.channel.toInt() : 0);
    }

    // Cancel keeps what the clip had, with acceptable values in the fields.
    clip->setOutputMIDIChannel(1);
    clip->setOutputMIDINote(10);
    // The last clicked row is still 1 from the loop, so the sheet opens for the same clip.
    window->configureMIDIOutputForClip(nullptr);
    window->midiOutputChannelTextField()->setText(QStringLiteral("4"));
    window->midiOutputNoteTextField()->setText(QStringLiteral("40"));
    window->cancelMIDIOutputConfigurationDialog(nullptr);
    EXPECT_EQ(clip->outputMIDIChannel(), 1);
    EXPECT_EQ(clip->outputMIDINote(), 10);
}

TEST_F(PlaylistWindowMIDITest, ASheetClosedByEscapeOrWhoseClipWentStoresNothing)
{
    enum class Sheet { Assignment, Output };
    enum class End { Escape, ClipRemovedThenAnswer };
    struct Case
    {
        const char *what;
        Sheet sheet;
        End end;
    };
    // The removing cases come last because they shorten the list. The third takes B away and
    // leaves A and C; the fourth then finds C in row 1 and leaves A alone.
    const Case cases[] = {
        {"assignment sheet, Escape", Sheet::Assignment, End::Escape},
        {"output sheet, Escape", Sheet::Output, End::Escape},
        {"assignment sheet, clip removed, then a note", Sheet::Assignment, End::ClipRemovedThenAnswer},
        {"output sheet, clip removed, then OK", Sheet::Output, End::ClipRemovedThenAnswer},
    };
    // The notes of the clips still in the list: every one stays at none.
    const auto notesOfClips = [&] {
        QStringList notes;
        for (const auto &clip : document->playlistItems())
            notes.append(QStringLiteral("%1 %2/%3 %4/%5")
                             .arg(clip->displayName())
                             .arg(clip->inputMIDIChannel())
                             .arg(clip->inputMIDINote())
                             .arg(clip->outputMIDIChannel())
                             .arg(clip->outputMIDINote()));
        return notes;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        windowServices.recorder.clear();
        player.recorder.clear();
        window->setLastClickedRow(1);
        QDialog *sheet = nullptr;
        if (c.sheet == Sheet::Assignment) {
            window->assignClipMIDINoteMenuItem()->trigger();
            sheet = window->midiAssignmentWindow();
            ASSERT_TRUE(window->learningMIDINote());
        } else {
            window->configureClipMIDIOutputMenuItem()->trigger();
            sheet = window->midiOutputConfigurationWindow();
            // Both values would be accepted, so if nothing is stored it is because of how the
            // sheet ended and not because of the entry.
            window->midiOutputChannelTextField()->setText(QStringLiteral("2"));
            window->midiOutputNoteTextField()->setText(QStringLiteral("64"));
        }
        ASSERT_TRUE(sheet->isVisible());
        ASSERT_EQ(window->learningMIDIClip(), item(1));

        QStringList before;
        if (c.end == End::Escape) {
            before = notesOfClips();
            QTest::keyClick(sheet, Qt::Key_Escape);
        } else {
            // The clip leaves the list and the undo history: nothing holds
            // it any more.
            std::weak_ptr<PlaylistItem> removed = item(1);
            document->removeClipsAtIndexes(platform::IndexSet(1), std::nullopt, true);
            // The undo history could bring the clip back and so may hold it. Once it is emptied,
            // an expired pointer shows that the window's learning target does not own the clip.
            document->undoManager().removeAllActions();
            ASSERT_TRUE(removed.expired());
            EXPECT_EQ(window->learningMIDIClip(), nullptr);
            // Taken after the removal, so that the comparison below covers the clips still listed
            // and not the missing one.
            before = notesOfClips();
            if (c.sheet == Sheet::Assignment) {
                // The open sheet still takes the note although its clip is gone. It must go
                // neither into the clip that moved up to row 1 nor to the services, nor start
                // anything.
                EXPECT_TRUE(window->receivedMIDINote(64, 3)); // learned: the sheet's note
            } else {
                window->OKMIDIOutputConfigurationDialog(nullptr);
            }
        }

        EXPECT_FALSE(sheet->isVisible());
        EXPECT_FALSE(window->learningMIDINote());
        EXPECT_EQ(notesOfClips(), before);
        EXPECT_EQ(storedNotes(), QStringList());
        EXPECT_EQ(playedItems(), QStringList());
        // Stopping is expected for the assignment sheet, as that is the one that started learning;
        // it has to happen once, whichever way the sheet ended.
        if (c.sheet == Sheet::Assignment) {
            EXPECT_EQ(windowServices.recorder.count(QStringLiteral("stopLearningMIDINoteForWindowController")), 1);
        }
    }
}

} // namespace
