// The playlist window's remote-control handlers, against a recording window
// on a real playlist document, a recording player and the recorded as-run
// log.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "tests/doubles/RecordingApplicationDelegateServices.h"
#include "tests/doubles/RecordingPlaybackController.h"
#include "tests/doubles/RecordingPlaylistWindowController.h"

using namespace vantelo::test;

namespace {

// The calls that change something, "name" or "name(argument)", in order; the
// window's and the player's queries are left out.
QStringList actions(const CallRecorder &recorder)
{
    // Calls are dropped by name alone, whichever double recorded them. A call that is neither
    // listed here nor expected by a case makes that case fail, so a new harmless refresh or query
    // has to be added to this list.
    static const QStringList queries{QStringLiteral("currentlyPlayingClip"), QStringLiteral("playbackStatus"),
                                     QStringLiteral("status"), QStringLiteral("playlistDidChangeForItem"),
                                     QStringLiteral("reloadDurationAndInOutPoints"),
                                     QStringLiteral("reloadClipTableView")};
    QStringList calls;
    for (const RecordedCall &call : recorder.calls()) {
        if (queries.contains(call.name))
            continue;
        QStringList arguments;
        for (const QVariant &argument : call.arguments) {
            // A shared pointer has no text form of its own, so an item is written by its display
            // name. The pointer is dereferenced, so a recorded item must not be null.
            if (argument.metaType() == QMetaType::fromType<std::shared_ptr<PlaylistItem>>())
                arguments.append(argument.value<std::shared_ptr<PlaylistItem>>()->displayName());
            else if (argument.typeId() == QMetaType::QVariantList) {
                // A list argument becomes one word with commas, so rows 1 and 2 read "1,2" and
                // stay distinct from two separate arguments, which are joined by a space.
                QStringList rows;
                for (const QVariant &row : argument.toList())
                    rows.append(row.toString());
                arguments.append(rows.join(QLatin1Char(',')));
            } else {
                arguments.append(argument.toString());
            }
        }
        // Without arguments the bare name is kept, as in "stopPlaybackButtonPushed"; an item named
        // Jingle and the number 0 give "playClip(Jingle 0)".
        calls.append(arguments.isEmpty() ? call.name
                                         : call.name + QLatin1Char('(') + arguments.join(QLatin1Char(' ')) + ')');
    }
    return calls;
}

// A window that notes how many as-run lines were written when each of its
// transport actions ran.
class Window : public RecordingPlaylistWindowController
{
public:
    // Only a reference is kept, so the services must outlive the window.
    explicit Window(const RecordingApplicationDelegateServices &services) : m_services(services) {}
    void stopPlaybackButtonPushed() override
    {
        // The count is taken before the base class records the call, so it shows what had been
        // logged by the time the action began.
        linesAtAction = m_services.asRunLines.size();
        RecordingPlaylistWindowController::stopPlaybackButtonPushed();
    }
    void pauseButtonPushed() override
    {
        linesAtAction = m_services.asRunLines.size();
        RecordingPlaylistWindowController::pauseButtonPushed();
    }
    void releasePauseButtonPushed() override
    {
        linesAtAction = m_services.asRunLines.size();
        RecordingPlaylistWindowController::releasePauseButtonPushed();
    }
    // -1 means no transport action has run; 0 would mean that one ran before any line was written.
    qsizetype linesAtAction = -1;

private:
    const RecordingApplicationDelegateServices &m_services;
};

// The tests pass 0 for both channel and note to make an item that no MIDI note triggers.
std::shared_ptr<PlaylistItem> makeItem(const QString &name, int32_t channel, int32_t note)
{
    auto item = std::make_shared<PlaylistItem>();
    item->setDisplayName(name);
    item->setInputMIDIChannel(channel);
    item->setInputMIDINote(note);
    return item;
}

// Each test calls a handler on the window and reads the effect from the recorders and the as-run
// lines. The doubles' "Answer" fields decide what the window is told about its player, rows and
// selection, so a case is set up by assigning them first.
class PlaylistWindowRemoteControlTest : public ::testing::Test
{
protected:
    // The recorder is cleared last, so that nothing recorded while the window is attached to the
    // document counts as an action of the test.
    void SetUp() override
    {
        document->setDisplayName(QStringLiteral("Morning News"));
        document->addWindowController(window);
        window->videoPlayerAnswer = &player;
        window->recorder.clear();
    }

    // The order of these members matters: the window's initializer uses the services, and members
    // are destroyed in reverse, so the services and the player outlive the document and the window
    // that refer to them.
    RecordingApplicationDelegateServices services;
    RecordingPlaybackController player;
    std::shared_ptr<PlaylistDocument> document = std::make_shared<PlaylistDocument>();
    std::shared_ptr<Window> window = std::make_shared<Window>(services);
};

} // namespace

// The expected lists are compared in order, so auto-follow has to be switched on before playback
// is asked for. The cue and re-play commands must leave it alone.
TEST_F(PlaylistWindowRemoteControlTest, TransportCommandsSendTheWindowsActionsAndOnlyPlayCommandsSetAutoFollow)
{
    using Handler = void (PlaylistWindowControllerInterface::*)();
    const struct
    {
        const char *name;
        // Pointers to the interface's methods let one loop run every handler; the call still
        // dispatches virtually to the window under test.
        Handler handler;
        QStringList expected;
    } cases[] = {
        {"cue selected", &PlaylistWindowControllerInterface::gpiCueSelectedClip, {"cueSelectedClip(self)"}},
        {"play selected", &PlaylistWindowControllerInterface::gpiPlaySelectedClip,
         {"setAutoFollowPlayback(true)", "playSelectedClip(self)"}},
        {"re-cue current", &PlaylistWindowControllerInterface::gpiReCueCurrentClip, {"reCueCurrentClip(self)"}},
        {"re-play current", &PlaylistWindowControllerInterface::gpiRePlayCurrentClip, {"rePlayCurrentClip(self)"}},
        {"cue next", &PlaylistWindowControllerInterface::gpiCueNextClip, {"cueNextClip(self)"}},
        {"play next", &PlaylistWindowControllerInterface::gpiPlayNextClip,
         {"setAutoFollowPlayback(true)", "skipToNextButtonPushed"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        window->recorder.clear();
        // Every case starts with auto-follow off, whatever the case before it did.
        window->autoFollowPlaybackAnswer = false;
        ((*window).*c.handler)();
        EXPECT_EQ(actions(window->recorder), c.expected);
        // These commands go through the window's own actions: the handler must neither drive the
        // player directly nor, unlike stop and pause, write an as-run line.
        EXPECT_TRUE(actions(player.recorder).isEmpty());
        EXPECT_TRUE(services.asRunLines.isEmpty());
    }
}

// The table follows the order of the decision. Not being the player's delegate overrides
// everything; then cue mode picks the branch, and within it the player's status chooses between
// pause, resume and a fresh start. With cue mode off and nothing playing, the status no longer
// matters in the rows listed.
TEST_F(PlaylistWindowRemoteControlTest, SpaceBarPlaysPausesResumesOrCuesByDelegateCueModeClipAndStatus)
{
    const auto clip = makeItem(QStringLiteral("Opener"), 0, 0);
    const struct
    {
        bool isPlayerDelegate;
        bool cueMode;
        bool clipPlaying;
        // Zero is a marker of this table, turned into a null player below, so a status whose value
        // is 0 could not be tested through this field.
        int status; // 0: no player at all
        const char *expected; // the one action, or "" for none
    } cases[] = {
        // Not the player's delegate: plays the selected row whatever the rest.
        {false, false, false, KVREnginePlaybackStatusStopped, "window.doubleClick(self)"},
        {false, true, true, KVREnginePlaybackStatusPlaying, "window.doubleClick(self)"},
        {false, true, true, KVREnginePlaybackStatusPaused, "window.doubleClick(self)"},
        // Cue mode.
        {true, true, true, KVREnginePlaybackStatusStopped, "window.cueSelectedClip(self)"},
        {true, true, true, KVREnginePlaybackStatusPlaying, "player.pause"},
        {true, true, true, KVREnginePlaybackStatusPaused, "player.resume"},
        {true, true, true, KVREnginePlaybackStatusHoldLastFrame, "window.cueSelectedClip(self)"},
        {true, true, false, KVREnginePlaybackStatusHoldFirstFrame, "player.resume"},
        {true, true, false, 0, "window.cueSelectedClip(self)"},
        // Cue mode off, a clip playing.
        {true, false, true, KVREnginePlaybackStatusStopped, ""},
        {true, false, true, KVREnginePlaybackStatusPlaying, "player.pause"},
        {true, false, true, KVREnginePlaybackStatusPaused, "player.resume"},
        {true, false, true, KVREnginePlaybackStatusHoldLastFrame, "window.doubleClick(self)"},
        {true, false, true, KVREnginePlaybackStatusHoldFirstFrame, "player.resume"},
        {true, false, true, 0, ""},
        // Cue mode off, nothing playing.
        {true, false, false, KVREnginePlaybackStatusStopped, "window.doubleClick(self)"},
        {true, false, false, KVREnginePlaybackStatusPlaying, "window.doubleClick(self)"},
        {true, false, false, KVREnginePlaybackStatusPaused, "window.doubleClick(self)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "delegate " << c.isPlayerDelegate << " cue " << c.cueMode << " clip "
                                        << c.clipPlaying << " status " << c.status);
        document->setCueMode(c.cueMode);
        window->setCurrentlyPlayingClip(c.clipPlaying ? clip : nullptr);
        window->isPlayerDelegateAnswer = c.isPlayerDelegate;
        window->videoPlayerAnswer = c.status == 0 ? nullptr : &player;
        // For the case without a player the double is left reporting that it plays. A handler that
        // reached it all the same would pause it, which neither of those rows expects.
        player.statusAnswer = KVREnginePlaybackStatus(c.status == 0 ? KVREnginePlaybackStatusPlaying : c.status);
        window->autoFollowPlaybackAnswer = false;
        // Both recorders are cleared only after the set-up above, so calls caused by changing the
        // cue mode or the clip are not taken for the space bar's.
        window->recorder.clear();
        player.recorder.clear();

        window->gpiSpaceBar();

        // Window calls are listed before player calls whatever their real order, so the order
        // between the two objects is not checked here.
        QStringList done;
        for (const QString &call : actions(window->recorder))
            done.append(QStringLiteral("window.") + call);
        for (const QString &call : actions(player.recorder))
            done.append(QStringLiteral("player.") + call);
        // This has to be fatal, because takeFirst() must not be called on an empty list.
        ASSERT_FALSE(done.isEmpty());
        // Auto-follow is switched on in every case, even where nothing else happens, so the table
        // leaves it out. Taking it off the list leaves the action to compare.
        EXPECT_EQ(done.takeFirst(), QStringLiteral("window.setAutoFollowPlayback(true)"));
        // The whole remainder is compared, so a second action fails the case as surely as a wrong
        // one. For "player.resume" the list must hold just that entry, and for "" it must be
        // empty.
        EXPECT_EQ(done, QString::fromLatin1(c.expected).isEmpty() ? QStringList() : QStringList{c.expected});
    }
}

// The as-run line records that the command arrived, not that it had an effect, so it is expected
// even with the output closed.
TEST_F(PlaylistWindowRemoteControlTest, StopAndPauseCommandsWriteTheirAsRunLineFirstEvenWithNothingPlaying)
{
    using Handler = void (PlaylistWindowControllerInterface::*)();
    const struct
    {
        Handler handler;
        const char *line;
        const char *action;
    } cases[] = {
        {&PlaylistWindowControllerInterface::gpiStop, "GPI STOP", "stopPlaybackButtonPushed"},
        {&PlaylistWindowControllerInterface::gpiPause, "GPI PAUSE ON", "pauseButtonPushed"},
        {&PlaylistWindowControllerInterface::gpiReleasePause, "GPI PAUSE OFF", "releasePauseButtonPushed"},
    };
    // Nothing plays: the window is not the player's delegate, the output is
    // closed.
    window->isPlayerDelegateAnswer = false;
    player.statusAnswer = KVREnginePlaybackStatusClosed;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        services.asRunLines.clear();
        window->recorder.clear();
        // Reset each time, so a handler that never reaches its action cannot pass on the count
        // left by the previous case.
        window->linesAtAction = -1;

        ((*window).*c.handler)();

        // Fatal, since first() below needs an entry.
        ASSERT_EQ(services.asRunLines.size(), 1);
        const auto &line = services.asRunLines.first();
        EXPECT_EQ(line.text, QLatin1String(c.line));
        EXPECT_EQ(line.documentName, QStringLiteral("Morning News"));
        EXPECT_FALSE(line.isProblem);
        EXPECT_FALSE(line.show);
        EXPECT_EQ(window->linesAtAction, 1); // the line was there when the action ran
        EXPECT_EQ(actions(window->recorder), QStringList{c.action});
    }

    // A window without a document still logs, under no name.
    auto orphan = std::make_shared<Window>(services);
    services.asRunLines.clear();
    // The handler must cope with having no document: it logs an empty name and still performs the
    // action.
    orphan->gpiStop();
    ASSERT_EQ(services.asRunLines.size(), 1);
    EXPECT_EQ(services.asRunLines.first().documentName, QString());
    EXPECT_EQ(actions(orphan->recorder), QStringList{"stopPlaybackButtonPushed"});
}

// The two directions differ at the ends. Previous stops at row 0 and selects it again, while next
// past the last row makes no call at all.
TEST_F(PlaylistWindowRemoteControlTest, RowSelectionMovesOneRowAndStopsAtTheEnds)
{
    const struct
    {
        const char *name;
        bool next;
        int64_t rows;
        // -1 stands for no selection. Stepping forward from it gives -1 + 1 = 0, the first row,
        // provided the table has one; stepping back also ends at row 0 and not at -2.
        int64_t selected;
        const char *expected; // the new selection, or "" for no call
    } cases[] = {
        {"previous from the middle", false, 3, 2, "1"},
        {"previous on the first row keeps it", false, 3, 0, "0"},
        {"previous with no selection takes the first", false, 3, -1, "0"},
        {"previous on an empty table", false, 0, -1, ""},
        {"next from the first", true, 3, 0, "1"},
        {"next on the last row changes nothing", true, 3, 2, ""},
        {"next with no selection takes the first", true, 3, -1, "0"},
        {"next on an empty table", true, 0, -1, ""},
        {"next on a one-row table", true, 1, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The table is not real: row count and selection are fixed answers, so both are set anew
        // for each case.
        window->numberOfRowsAnswer = c.rows;
        window->selectedRowAnswer = c.selected;
        window->recorder.clear();
        if (c.next)
            window->gpiSelectNextClip();
        else
            window->gpiSelectPreviousClip();
        const QString expected = QLatin1String(c.expected);
        // An expected "1" becomes the single call "selectRowsAtIndexes(1)"; an empty one demands
        // that no selection call is made, which is not the same as selecting nothing.
        const QStringList expectedCalls = expected.isEmpty()
                                              ? QStringList()
                                              : QStringList{QStringLiteral("selectRowsAtIndexes(%1)").arg(expected)};
        EXPECT_EQ(actions(window->recorder), expectedCalls);
    }
}

TEST_F(PlaylistWindowRemoteControlTest, MIDINotePlaysTheFirstMatchingItemFromItsStart)
{
    // The order is part of the test. The untriggered item comes first, so a plain comparison would
    // let note 0 on channel 0 play it, and the two Jingles share a trigger so that only the
    // earlier one may answer.
    document->addClips({makeItem(QStringLiteral("Untriggered"), 0, 0), makeItem(QStringLiteral("Jingle"), 1, 60),
                        makeItem(QStringLiteral("Jingle again"), 1, 60), makeItem(QStringLiteral("Sting"), 2, 61)});
    const struct
    {
        int32_t note;
        int32_t channel;
        bool playAnswer;
        // The answer tells whether an item matched and the note was used up, not whether playback
        // started.
        bool expectedAnswer;
        const char *expectedPlay; // "" for none
    } cases[] = {
        {60, 1, true, true, "playClip(Jingle 0)"},
        {60, 1, false, true, "playClip(Jingle 0)"}, // consumed even when the player refuses
        {61, 2, true, true, "playClip(Sting 0)"},
        {60, 2, true, false, ""}, // note of one, channel of another
        {0, 0, true, false, ""},  // an item without a trigger never matches
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "note " << c.note << " channel " << c.channel);
        window->playAnswer = c.playAnswer;
        window->recorder.clear();
        EXPECT_EQ(window->processMIDINote(c.note, c.channel), c.expectedAnswer);
        const QString expected = QLatin1String(c.expectedPlay);
        // The 0 after the name is the start position handed to playClip.
        EXPECT_EQ(actions(window->recorder), expected.isEmpty() ? QStringList() : QStringList{expected});
    }

    // Note 60 on channel 1 matches in the fixture's document, but this window has no document to
    // search, so the note is not consumed.
    Window orphan(services);
    EXPECT_FALSE(orphan.processMIDINote(60, 1));
}
