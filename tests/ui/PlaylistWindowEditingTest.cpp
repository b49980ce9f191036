// The playlist window's editing commands on real playlist documents and real
// files, with a recording player, the recorded shell services, and the
// panels, alerts, beeps and sounds answered and counted by the test: the
// refusals of every command, live and offline clips, replacing, still-image
// durations, the details level and the counter menu, the switches, the clip
// menu with the file manager on the session bus, and the frame grab.
#include <gtest/gtest.h>

#include "ChildRun.h"
#include "TestSupport.h"
#include "KVRIOLib/decoding/KVRLiveSource.h"
#include "KVRIOLib/decoding/KVRLiveSourceController.h"
#include "platform/Alert.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/UndoManager.h"
#include "playlist/LivePlaylistItem.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "playlist/Scheduler.h"
#include "tests/doubles/RecordingApplicationDelegateServices.h"
#include "tests/doubles/RecordingPlaybackController.h"
#include "tests/doubles/RecordingPlaylistWindowServices.h"
#include "tests/ui/FakeFileManager.h"
#include "ui/FilePanel.h"
#include "ui/KVRColorView.h"
#include "ui/MIDIAssignableButton.h"
#include "ui/PlaylistWindowController.h"
#include "ui/SegmentedControl.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDBusConnection>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeySequence>
#include <QFileDialog>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QLineEdit>
#include <QKeySequence>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QProcess>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include <algorithm>
#include <cstdio>

using namespace vantelo::test;

namespace {

// The controller is shared by the whole process, so sources added by one test would show up in the
// next. That is why SetUp and TearDown both hand it an empty list.
KVRLiveSourceController &sourceList()
{
    return KVRLiveSourceController::sharedLiveSourceController();
}

// Inserts at the index equal to the current count, which is always the end: with two sources
// present the new one gets index 2. Tests rely on this order when they pick a pop-up entry by
// number. The pointer is returned so that a test can compare the very source a clip is bound to,
// not just its name.
std::shared_ptr<KVRLiveSource> addSource(const QString &name)
{
    auto source = std::make_shared<KVRLiveSource>();
    source->setDisplayName(name);
    sourceList().insertLiveSources({source}, platform::IndexSet(sourceList().liveSources().size()));
    return source;
}

// The clip gets the name of a source but no source object, so a name missing from the shared list
// gives a clip whose source does not exist. Both durations start equal; the tests read them back
// separately, because an edit has to change both.
std::shared_ptr<LivePlaylistItem> liveClip(const QString &name, const QString &sourceName, double duration)
{
    auto clip = std::make_shared<LivePlaylistItem>();
    clip->setDisplayName(name);
    clip->setLiveSourceName(sourceName);
    clip->setDurationInSeconds(duration);
    clip->setMediaFileDurationInSeconds(duration);
    return clip;
}

// The title must match the button's text exactly. Callers click the result without testing it, so
// a title passed here has to exist on the sheet.
QPushButton *buttonTitled(QDialog *sheet, const QString &title)
{
    for (QPushButton *button : sheet->findChildren<QPushButton *>()) {
        if (button->text() == title)
            return button;
    }
    return nullptr;
}

// Turns the pop-up into a plain list that can be compared in one expectation, separators included,
// so a test checks both the entries and their places.
QStringList popUpTitles(const QComboBox *popUp)
{
    QStringList titles;
    for (int i = 0; i < popUp->count(); ++i) {
        // QComboBox marks a separator through this role and not through its text, so reading the
        // text alone would not tell a separator from an entry with an empty title.
        const bool separator = popUp->itemData(i, Qt::AccessibleDescriptionRole).toString() == QStringLiteral("separator");
        titles.append(separator ? QStringLiteral("---") : popUp->itemText(i));
    }
    return titles;
}

// The value of the key as the settings file on disk holds it now ("" when
// the file has no line for it).
QString storedText(const QString &key)
{
    // Reads the file itself and does not ask the defaults object, which could answer from memory.
    // A test can thereby tell that a setting was really written out.
    QFile file(platform::Defaults::standard().filePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QString text = QString::fromUtf8(line).trimmed();
        // The equals sign belongs to the prefix, so a longer key that starts the same does not
        // match. For "DefaultDetailsLevel=@@Int(2)" the key has 19 characters, and dropping 20
        // leaves "@@Int(2)". Group headers are ignored; the first matching line wins.
        if (text.startsWith(key + QLatin1Char('=')))
            return text.mid(key.size() + 1);
    }
    return {};
}

// Clicks the segment of the control.
void clickSegment(SegmentedControl *control, int segment)
{
    // Scans from the left edge for the first position the control itself assigns to the segment,
    // then clicks three pixels further in, at half height, to stay off the border. The test thus
    // holds no segment widths of its own. The control must be laid out already, since a width of
    // zero finds nothing and reports a failure.
    for (int x = 1; x < control->width(); ++x) {
        if (control->segmentAtPosition(x) == segment) {
            QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(x + 3, control->height() / 2));
            return;
        }
    }
    ADD_FAILURE() << "no segment " << segment;
}

// Lists the names in playlist order, so one comparison checks which items are present and where
// they stand.
QStringList namesOf(const std::shared_ptr<PlaylistDocument> &document)
{
    QStringList names;
    for (const auto &item : document->playlistItems())
        names.append(item->displayName());
    return names;
}

// Replaces the process-wide hooks (alerts, beep, sound, file panels, window controller factory)
// with recorders for the length of one test. SetUp keeps what was installed before, and TearDown
// puts it back. Tests open documents through open() or openTimes(), which register them for
// closing.
class PlaylistWindowEditingTest : public ::testing::Test
{
protected:
    // A panel that was asked for but not yet answered. The test plays the operator: it looks at
    // the request, then calls the completion with true and the chosen URLs, or with false for
    // Cancel.
    struct PanelCall
    {
        FilePanel::Request request;
        FilePanel::Completion completion;
    };

    void SetUp() override
    {
        // The services receive the addresses of fixture members, so the player and the scheduler
        // must stay alive as long as a window may use them. TearDown closes the documents before
        // the members are destroyed.
        services.setVideoPlayer(&player);
        services.setScheduler(&scheduler);
        // The canonical path has its symbolic links resolved. Replacing a clip resolves links as
        // well, so a temporary folder reached through a link would otherwise make equal files
        // compare as different paths.
        folder = QFileInfo(makeTempFolder(QStringLiteral("playlist-editing"))).canonicalFilePath();
        services.resumeFilePath = folder + QStringLiteral("/resume.plist");
        PlaylistDocument::registerXMLPlaylistFileFormat();
        PlaylistDocument::setWindowControllerFactory([] { return std::make_shared<PlaylistWindowController>(); });
        // Each alert becomes one string, "message | informative text", and is answered with 0 at
        // once, so no dialog waits for an operator. A test can compare the whole wording in one
        // go.
        previousPresenter = platform::Alert::setPresenter([this](const platform::Alert &alert) {
            alerts.append(alert.messageText() + QStringLiteral(" | ") + alert.informativeText());
            return 0;
        });
        // The setters return the function they replace. It is kept here so that TearDown can
        // restore it; dropping the result would leave lambdas installed that capture a fixture
        // already destroyed.
        previousBeep = PlaylistWindowController::setBeepFunction([this] { ++beeps; });
        previousSound = PlaylistWindowController::setPlaySoundFunction([this](const QString &name) { sounds.append(name); });
        previousPanelPresenter = FilePanel::setPresenter(
            [this](const FilePanel::Request &request, FilePanel::Completion completion) {
                // The completion is stored and not called, so the command returns with its panel
                // still open, as it would with a real sheet. The test decides later whether and
                // how to answer.
                panels.append({request, std::move(completion)});
            });
        sourceList().setLiveSources({});
        clearDefaults();
    }

    void TearDown() override
    {
        // The documents close while the recorders are still installed, so an alert or a beep
        // raised by closing is recorded and does not reach the real presenter. Clearing the list
        // afterwards drops the fixture's references.
        for (const auto &document : std::as_const(documents))
            document->close();
        documents.clear();
        PlaylistDocument::setWindowControllerFactory({});
        platform::Alert::setPresenter(previousPresenter);
        PlaylistWindowController::setBeepFunction(previousBeep);
        PlaylistWindowController::setPlaySoundFunction(previousSound);
        FilePanel::setPresenter(previousPanelPresenter);
        sourceList().setLiveSources({});
        clearDefaults();
        // Takes away the fixed time set by the frame grab test, which would otherwise hold for
        // later tests in the same process.
        platform::Clock::setSource({});
    }

    // Called before and after each test: before, so that the expectations about unset values hold;
    // after, so that nothing stored here reaches another test.
    static void clearDefaults()
    {
        // A test that stores a further setting needs its key in this list. The spelling
        // "showPlaylistElasped" is the stored key as it stands, and the counter menu test looks it
        // up in the same form; correcting it here alone would leave the value behind.
        for (const char *key : {"DefaultDetailsLevel", "showPlaylistElasped", "showPlaylistRemaining",
                                "lastOfflineClipDuration", "JPEGDestinationFolder", "JPEGPlaySound"})
            platform::Defaults::standard().removeObject(QLatin1String(key));
    }

    // A playlist of the items with its window shown, nothing unsaved and no
    // undo history.
    std::shared_ptr<PlaylistDocument> open(const PlaylistDocument::ItemList &items)
    {
        // The items go in before the window controller is made, and the start times are computed
        // before the history is cleared. The caller gets a document that looks freshly opened,
        // with its table loaded and its window on screen.
        auto document = std::make_shared<PlaylistDocument>();
        document->addClips(items);
        document->makeWindowControllers();
        document->updatePlaylistItemsRelativeStartTimes();
        // Adding the items may itself leave an undo step and an edited mark. Both are wiped here,
        // because tests later take canUndo() and isDocumentEdited() as proof that a command did
        // something.
        document->undoManager().removeAllActions();
        document->updateChangeCount(platform::Document::ChangeType::Cleared);
        // The list keeps the document alive and lets TearDown close it, even when an assertion
        // ends the test early.
        documents.append(document);
        PlaylistWindowController *window = windowOf(document);
        window->reloadClipTableView();
        window->window()->resize(700, 700);
        window->window()->show();
        // Visibility checks, clicks by position and row rectangles need a window that is really on
        // screen. A timeout is recorded as a failure, but the document is still returned.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window->window()));
        return document;
    }

    // Items named "A", "B", ... of these durations, valid, without files.
    std::shared_ptr<PlaylistDocument> openTimes(const QList<double> &durations)
    {
        // Names come from counting up from 'A', so three durations give A, B and C. Beyond 26 the
        // names run on through the character table: the fortieth item is 65 + 39 = 104, "h". They
        // stay distinct but are no longer capital letters.
        PlaylistDocument::ItemList items;
        for (qsizetype i = 0; i < durations.size(); ++i)
            items.append(item(QString(QChar(char16_t(u'A' + i))), durations.at(i)));
        return open(items);
    }

    // The name is set after creation and so replaces whatever an item made from a path may have
    // been given. The two durations start equal.
    static std::shared_ptr<PlaylistItem> item(const QString &name, double duration, const QString &path = {})
    {
        auto item = path.isEmpty() ? std::make_shared<PlaylistItem>() : PlaylistItem::itemWithMediaFilePath(path);
        item->setDisplayName(name);
        item->setMediaFileDurationInSeconds(duration);
        item->setDurationInSeconds(duration);
        // The status is set by hand, so an item counts as valid without a readable movie behind
        // it. A test that needs another state, such as offline, overrides it after this call.
        item->setValidationStatus(PlaylistItem::ValidationStatusValid);
        return item;
    }

    // The cast works because the factory installed in SetUp makes this class. With a controller of
    // another class, or none, the result would be null, and the tests use it unchecked.
    static PlaylistWindowController *windowOf(const std::shared_ptr<PlaylistDocument> &document)
    {
        return dynamic_cast<PlaylistWindowController *>(document->playlistWindowController().get());
    }

    // The name may contain folders, as in "clips/Existing.mov"; the missing ones are made first
    // because opening a file does not create them. An existing file is truncated. The bytes are on
    // disk when the function returns, since the local QFile closes as it goes out of scope.
    QString makeFile(const QString &name, const QByteArray &bytes = "media")
    {
        const QString path = folder + QLatin1Char('/') + name;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    RecordingApplicationDelegateServices services;
    RecordingPlaylistWindowServices windowServices;
    RecordingPlaybackController player;
    Scheduler scheduler;
    QString folder;
    // Holds every document opened through open(), so that TearDown can close them all.
    QList<std::shared_ptr<PlaylistDocument>> documents;
    QStringList alerts;
    // Counts from the start of the test. Tests compare the total, so a beep nobody expected also
    // makes them fail.
    int beeps = 0;
    QStringList sounds;
    // Panels asked for and not yet answered, oldest first. Tests take them out with std::exchange
    // before calling the completion, which leaves the list empty for the next command and keeps a
    // panel opened by the completion itself apart.
    QList<PanelCall> panels;
    platform::Alert::Presenter previousPresenter;
    std::function<void()> previousBeep;
    std::function<void(const QString &)> previousSound;
    FilePanel::Presenter previousPanelPresenter;
};

// --- Refusals ----------------------------------------------------------------------------------

TEST_F(PlaylistWindowEditingTest, EachCommandAnswersTheLockAndTheQueuedItemsAsTheRulesSay)
{
    // The commands in the order they are tried; shuffling after deleting,
    // so that the selection still holds the cued item when deleting.
    const QStringList commands{QStringLiteral("addClips"),       QStringLiteral("addLiveClip"),
                               QStringLiteral("editLiveClip"),   QStringLiteral("addOfflineClip"),
                               QStringLiteral("replaceClip"),    QStringLiteral("setImageDuration"),
                               QStringLiteral("removeSelectedObjects"), QStringLiteral("randomize")};
    // The recorder's form of the alert: message, bar, informative text. The answer to the delete
    // command is compared with this string, so the wording is part of the test.
    const QString warning = QStringLiteral("Warning! | You can not delete a playing or cued item. Change your "
                                           "selection, or stop the playback to be able to delete your selection.");
    // One combination of the conditions and what each command must do under it. The locked flag
    // concerns the player, while queuedItemSelected locks one of the selected items; the two are
    // separate locks.
    struct Case
    {
        bool locked;
        bool delegate;
        bool queuedItemSelected;
        QStringList answers; // one per command
        int beeps;
    };
    // Answers stand in the order of the commands list above, so position 0 belongs to adding clips
    // and position 7 to shuffling. A command added to one list must be added to the other at the
    // same place.
    const QStringList allowed{QStringLiteral("panel"), QStringLiteral("sheet"), QStringLiteral("sheet"),
                              QStringLiteral("panel"), QStringLiteral("panel"), QStringLiteral("sheet"),
                              QStringLiteral("deleted"), QStringLiteral("shuffled")};
    QStringList allowedButQueued = allowed;
    // Position 6 is the delete command. It alone changes its answer when the selection holds a
    // locked item.
    allowedButQueued[6] = warning;
    // Position 0 is silent and the other seven beep, which is where the beep count of 7 in the
    // frozen cases comes from.
    const QStringList frozen{QStringLiteral("nothing"), QStringLiteral("beep"), QStringLiteral("beep"),
                             QStringLiteral("beep"),    QStringLiteral("beep"), QStringLiteral("beep"),
                             QStringLiteral("beep"),    QStringLiteral("beep")};
    const Case cases[] = {
        {false, false, false, allowed, 0},
        {false, true, true, allowedButQueued, 0},  // the cued item only stops deleting
        {true, false, true, allowedButQueued, 0},  // a lock leaves other playlists editable
        {true, true, false, frozen, 7},            // the playlist on air is frozen; adding says nothing
        {true, true, true, frozen, 7},             // the lock is asked first: a beep, no alert
    };

    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "locked " << c.locked << ", delegate " << c.delegate << ", queued "
                                        << c.queuedItemSelected);
        // Each row serves a command: row 0 is a still, without which setting the image duration
        // would raise an alert; row 1 can be locked to stop deleting; row 2 is a live clip to
        // edit. Rows 0 and 1 are the selection.
        auto still = item(QStringLiteral("Still"), 10);
        still->setIsStillImage(true);
        auto cued = item(QStringLiteral("Cued"), 10);
        cued->setIsLocked(c.queuedItemSelected);
        const auto document = open({still, cued, liveClip(QStringLiteral("Live"), QString(), 60)});
        PlaylistWindowController *window = windowOf(document);
        window->selectRowsAtIndexes({0, 1});
        player.setIsLocked(c.locked);
        if (c.delegate)
            window->becomePlayerDelegate();
        // Cleared after the window is open and the delegate is set, so that only what the commands
        // cause is counted.
        beeps = 0;
        alerts.clear();
        panels.clear();

        QStringList answers;
        for (const QString &command : commands) {
            // The beeps and the number of items are noted before the command, because the counters
            // run on through the whole case; the answer is read from the difference.
            const int beepsBefore = beeps;
            const qsizetype alertsBefore = alerts.size();
            const qsizetype countBefore = document->playlistItemsCount();
            // Wiped before each command so that an edited mark found afterwards comes from this
            // command. Without it, the mark left by deleting would make the shuffle look done even
            // if it had been refused.
            document->updateChangeCount(platform::Document::ChangeType::Cleared);
            if (command == QStringLiteral("addClips"))
                window->addClips(this);
            else if (command == QStringLiteral("addLiveClip"))
                window->addLiveClip(this);
            else if (command == QStringLiteral("editLiveClip")) {
                // Editing works on the live clips the menu was last built for, so the menu is
                // first asked for row 2. The selected rows 0 and 1 still have to be in place
                // afterwards for the commands that follow.
                window->tableView(nullptr, {2});
                window->editLiveClipMenuItemAction(window->editLiveClipMenuItem());
            } else if (command == QStringLiteral("addOfflineClip"))
                window->addOfflineClip(this);
            else if (command == QStringLiteral("replaceClip"))
                window->replaceClip(this);
            else if (command == QStringLiteral("setImageDuration"))
                window->setImageDuration(this);
            else if (command == QStringLiteral("removeSelectedObjects"))
                window->removeSelectedObjects(this);
            else
                window->randomize(this);

            // The order of the tests matters. A refusal is looked for first, then an open panel or
            // sheet, then a lower item count. The edited mark comes last because deleting sets it
            // too. In an allowed case, deleting takes the three items down to one, and shuffling
            // that one is visible through the edited mark alone.
            QString answer = QStringLiteral("nothing");
            if (alerts.size() > alertsBefore)
                answer = alerts.last();
            else if (beeps > beepsBefore)
                answer = QStringLiteral("beep");
            else if (!panels.isEmpty())
                answer = QStringLiteral("panel");
            else if (window->makeLiveClipPanel()->isVisible() || window->stillImageDurationPanel()->isVisible())
                answer = QStringLiteral("sheet");
            else if (document->playlistItemsCount() < countBefore)
                answer = QStringLiteral("deleted");
            else if (document->isDocumentEdited())
                answer = QStringLiteral("shuffled");
            answers.append(answer);
            // Nothing is chosen: the panels and sheets are cancelled.
            for (const PanelCall &panel : std::exchange(panels, {}))
                panel.completion(false, {});
            // Both sheets are closed whichever was shown, so that the visibility check for the
            // next command does not find one left over from this command.
            window->makeLiveClipPanel()->done(PlaylistWindowController::kSheetCancelled);
            window->stillImageDurationPanel()->done(PlaylistWindowController::kSheetCancelled);
        }
        EXPECT_EQ(answers, c.answers);
        EXPECT_EQ(beeps, c.beeps);
        // The player is shared by all cases, so the delegate and the lock are undone before the
        // next case opens its document.
        if (c.delegate)
            window->relinquishPlayerDelegate();
        player.setIsLocked(false);
    }
}

// --- Live clips ----------------------------------------------------------------------------------

TEST_F(PlaylistWindowEditingTest, LiveSheetShowsMixedValuesAndAnEmptyTitleKeepsEachClipsName)
{
    addSource(QStringLiteral("Camera 1"));
    auto first = liveClip(QStringLiteral("News"), QStringLiteral("Camera 1"), 600);
    auto second = liveClip(QStringLiteral("News"), QStringLiteral("Camera 1"), 600);
    // At 600 a double can still tell steps far smaller than a billionth, so this value really
    // differs from 600. It checks that the sheet compares durations exactly and not as the
    // displayed text, which would look the same.
    auto third = liveClip(QStringLiteral("Weather"), QStringLiteral("Camera 1"), 600 + 1e-9);
    // The film in row 1 is no live clip. Clicking all four rows must therefore give three clips to
    // edit, and the film must keep its name.
    const auto document = open({first, item(QStringLiteral("Film"), 30), second, third});
    PlaylistWindowController *window = windowOf(document);

    // The menu of the clicked rows carries the live clips among them.
    window->selectRowsAtIndexes({0, 1, 2, 3});
    window->tableView(nullptr, {0, 1, 2, 3});
    EXPECT_TRUE(window->editLiveClipMenuItem()->isVisible());
    window->editLiveClipMenuItemAction(window->editLiveClipMenuItem());
    ASSERT_TRUE(window->makeLiveClipPanel()->isVisible());
    EXPECT_EQ(window->liveClipsBeingEdited().size(), 3);
    // The titles are News, News and Weather. Two equal ones are not enough to show a title: the
    // field stays empty and the placeholder tells why.
    EXPECT_EQ(window->liveClipTitleField()->text(), QString());
    EXPECT_EQ(window->liveClipTitleField()->placeholderText(), QStringLiteral("<Multiple Values>"));
    // A billionth of a second apart is apart.
    EXPECT_EQ(window->liveClipDurationField()->text(), QString());
    EXPECT_EQ(window->liveClipDurationField()->placeholderText(), QStringLiteral("<Multiple Values>"));
    // All three clips name the same source, so the pop-up shows it although title and duration are
    // mixed; each field is judged by itself.
    EXPECT_EQ(window->livePopupButton()->currentText(), QStringLiteral("Camera 1"));
    // Saves a picture of the sheet for people to look at. Its content is not compared with
    // anything.
    window->makeLiveClipPanel()->grab().save(artefactPath(QStringLiteral("playlist-window-live-clip-sheet.png")));

    // Left empty, both fields keep what each clip had.
    buttonTitled(window->makeLiveClipPanel(), QStringLiteral("OK"))->click();
    EXPECT_FALSE(window->makeLiveClipPanel()->isVisible());
    EXPECT_EQ(namesOf(document), (QStringList{QStringLiteral("News"), QStringLiteral("Film"), QStringLiteral("News"),
                                              QStringLiteral("Weather")}));
    // Compared to the last bit: the third clip must keep its own value and not take the 600 of its
    // neighbours.
    EXPECT_EQ(third->durationInSeconds(), 600 + 1e-9);
    EXPECT_TRUE(window->liveClipsBeingEdited().isEmpty());
    EXPECT_TRUE(document->isDocumentEdited());

    // A title and a duration typed go to every clip; the start times follow.
    window->tableView(nullptr, {0, 2, 3});
    window->editLiveClipMenuItemAction(window->editLiveClipMenuItem());
    window->liveClipTitleField()->setText(QStringLiteral("Studio"));
    // Two minutes, so 120 seconds are expected in both durations of each clip.
    window->liveClipDurationField()->setText(QStringLiteral("0:02:00"));
    buttonTitled(window->makeLiveClipPanel(), QStringLiteral("OK"))->click();
    for (const auto &clip : {first, second, third}) {
        EXPECT_EQ(clip->displayName(), QStringLiteral("Studio"));
        EXPECT_EQ(clip->durationInSeconds(), 120);
        EXPECT_EQ(clip->mediaFileDurationInSeconds(), 120);
    }
    // The third live clip stands in row 3, behind News (now 120), the film (30) and the second
    // clip (120), so it must start at 270 seconds. A start time left from before the edit would
    // still count 600 for each of the two clips.
    EXPECT_EQ(third->relativeStartTimeInSeconds(), 120 + 30 + 120);
}

TEST_F(PlaylistWindowEditingTest, NewLiveClipGoesAtTheSelectedRowWithThePlayersRateAndTheChosenSource)
{
    addSource(QStringLiteral("Camera 1"));
    const auto cameraTwo = addSource(QStringLiteral("Camera 2"));
    // A live clip has no file to take a rate from. The test gives the player a rate and a
    // drop-frame flag and expects to find exactly these on the new clip.
    player.framesPerSecondAnswer = 29.97;
    player.dropFrameAnswer = true;
    const auto document = openTimes({10, 20, 30});
    PlaylistWindowController *window = windowOf(document);
    window->selectRowsAtIndexes({1});

    window->addLiveClip(this);
    ASSERT_TRUE(window->makeLiveClipPanel()->isVisible());
    EXPECT_EQ(window->liveClipTitleField()->text(), QStringLiteral("Untitled Live"));
    EXPECT_EQ(window->liveClipDurationField()->text(), QStringLiteral("01:00:00"));
    EXPECT_EQ(popUpTitles(window->livePopupButton()),
              (QStringList{QStringLiteral("Camera 1"), QStringLiteral("Camera 2"), QStringLiteral("---"),
                           QStringLiteral("Edit Live Sources")}));
    EXPECT_EQ(window->livePopupButton()->currentIndex(), 0);

    // A duration without a digit is refused: a beep, the sheet stays.
    window->liveClipDurationField()->setText(QStringLiteral("soon"));
    buttonTitled(window->makeLiveClipPanel(), QStringLiteral("OK"))->click();
    // One beep and an unchanged count show that the refused OK did nothing else. The sheet is
    // still open, so the next lines correct the field without calling the command again.
    EXPECT_EQ(beeps, 1);
    EXPECT_TRUE(window->makeLiveClipPanel()->isVisible());
    EXPECT_EQ(document->playlistItemsCount(), 3);

    window->liveClipDurationField()->setText(QStringLiteral("0:10:00"));
    // Entry 1 is Camera 2, because the sources are listed in the order they were added.
    window->livePopupButton()->setCurrentIndex(1);
    buttonTitled(window->makeLiveClipPanel(), QStringLiteral("OK"))->click();
    ASSERT_EQ(document->playlistItemsCount(), 4);
    // Row 1 was selected, so the clip takes index 1 and B moves down to 2. The cast also proves
    // that the new item is a live clip and not a plain one.
    const auto clip = std::dynamic_pointer_cast<LivePlaylistItem>(document->playlistItemAtIndex(1));
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->displayName(), QStringLiteral("Untitled Live"));
    EXPECT_EQ(clip->durationInSeconds(), 600);
    // Compares the source object itself. The name is checked separately, since a clip can carry a
    // name without being bound to a source.
    EXPECT_EQ(clip->liveSource(), cameraTwo);
    EXPECT_EQ(clip->liveSourceName(), QStringLiteral("Camera 2"));
    EXPECT_EQ(clip->framesPerSecond(), 29.97);
    EXPECT_TRUE(clip->dropFrame());
    // One undo takes it away.
    document->undoManager().undo();
    EXPECT_EQ(namesOf(document), (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));

    // With nothing selected it goes first; Cancel adds nothing.
    window->selectRowsAtIndexes({});
    window->addLiveClip(this);
    buttonTitled(window->makeLiveClipPanel(), QStringLiteral("Cancel"))->click();
    EXPECT_EQ(document->playlistItemsCount(), 3);
    window->addLiveClip(this);
    buttonTitled(window->makeLiveClipPanel(), QStringLiteral("OK"))->click();
    ASSERT_EQ(document->playlistItemsCount(), 4);
    EXPECT_TRUE(document->playlistItemAtIndex(0)->isLiveClip());
    // One hour, the preset shown as "01:00:00". The ten minutes typed for the earlier clip are not
    // carried over to a new sheet.
    EXPECT_EQ(document->playlistItemAtIndex(0)->durationInSeconds(), 3600);
}

TEST_F(PlaylistWindowEditingTest, SourcePopUpListsDeletedSourcesAndShowsMixedSourcesWithoutChangingThem)
{
    const auto cameraOne = addSource(QStringLiteral("Camera 1"));
    addSource(QStringLiteral("Camera 2"));
    // No source called "Van" is added, so this clip stands for one whose source has been deleted
    // from the list.
    auto orphan = liveClip(QStringLiteral("Old"), QStringLiteral("Van"), 60);
    auto onOne = liveClip(QStringLiteral("One"), QStringLiteral("Camera 1"), 60);
    auto onTwo = liveClip(QStringLiteral("Two"), QStringLiteral("Camera 2"), 60);
    const auto document = open({orphan, onOne, onTwo});
    PlaylistWindowController *window = windowOf(document);

    // A clip naming a source no longer configured.
    window->showLiveClipViewForLiveClips({orphan});
    EXPECT_EQ(popUpTitles(window->livePopupButton()),
              (QStringList{QStringLiteral("Camera 1"), QStringLiteral("Camera 2"), QStringLiteral("Van <Deleted>"),
                           QStringLiteral("---"), QStringLiteral("Edit Live Sources")}));
    EXPECT_EQ(window->livePopupButton()->currentText(), QStringLiteral("Van <Deleted>"));
    EXPECT_FALSE(window->livePopupButtonIsMixed());

    // "Edit Live Sources" opens the preferences and the list is read again.
    addSource(QStringLiteral("Camera 3"));
    // The command is the last entry, index 4 of the five listed above. QComboBox does not emit
    // activated when the index is set from code, so the next line emits it in place of the
    // operator's choice.
    window->livePopupButton()->setCurrentIndex(window->livePopupButton()->count() - 1);
    emit window->livePopupButton()->activated(window->livePopupButton()->count() - 1);
    EXPECT_EQ(windowServices.recorder.count(QStringLiteral("showLivePreferences")), 1);
    // The new source must come after the two others and before the deleted one, which shows that
    // the list was rebuilt and not just extended at its end.
    EXPECT_EQ(window->livePopupButton()->findText(QStringLiteral("Camera 3")), 2);
    // The command entry must not stay chosen: the pop-up goes back to the clip's own source,
    // otherwise OK would have no source name to keep.
    EXPECT_EQ(window->livePopupButton()->currentText(), QStringLiteral("Van <Deleted>"));
    // OK keeps the deleted name, bound to nothing.
    buttonTitled(window->makeLiveClipPanel(), QStringLiteral("OK"))->click();
    EXPECT_EQ(orphan->liveSourceName(), QStringLiteral("Van"));
    EXPECT_FALSE(orphan->liveSource());

    // Clips naming two sources: no source shown, and an OK that leaves the
    // pop-up alone keeps each clip's own.
    window->showLiveClipViewForLiveClips({onOne, onTwo});
    EXPECT_TRUE(window->livePopupButtonIsMixed());
    // An index of -1 means no entry is chosen, and that is when the combo box shows its
    // placeholder text.
    EXPECT_EQ(window->livePopupButton()->currentIndex(), -1);
    EXPECT_EQ(window->livePopupButton()->placeholderText(), QStringLiteral("<Multiple Values>"));
    buttonTitled(window->makeLiveClipPanel(), QStringLiteral("OK"))->click();
    EXPECT_EQ(onOne->liveSourceName(), QStringLiteral("Camera 1"));
    EXPECT_EQ(onTwo->liveSourceName(), QStringLiteral("Camera 2"));

    // A source chosen goes to both.
    window->showLiveClipViewForLiveClips({onOne, onTwo});
    window->livePopupButton()->setCurrentIndex(0);
    // Emitted by hand for the same reason as above. The choice ends the mixed state, and from then
    // on OK writes the shown source to every clip being edited instead of leaving each clip's own.
    emit window->livePopupButton()->activated(0);
    EXPECT_FALSE(window->livePopupButtonIsMixed());
    buttonTitled(window->makeLiveClipPanel(), QStringLiteral("OK"))->click();
    EXPECT_EQ(onTwo->liveSourceName(), QStringLiteral("Camera 1"));
    // Clip two named Camera 2 before. It must now carry the new name and also be bound to the
    // Camera 1 object.
    EXPECT_EQ(onTwo->liveSource(), cameraOne);
}

// --- Offline clips -------------------------------------------------------------------------------

TEST_F(PlaylistWindowEditingTest, OfflineClipNamesAFileWithoutWritingItAndIsOfflineOnlyForANewName)
{
    player.framesPerSecondAnswer = 50;
    const QByteArray bytes("an existing movie, left alone");
    const QString existing = makeFile(QStringLiteral("clips/Existing.mov"), bytes);
    const QString fresh = folder + QStringLiteral("/clips/Offline Clip.mov");
    // The first case types nothing and so must end up with these 90 seconds. The second case finds
    // whatever the first one stored.
    platform::Defaults::standard().setValue(QStringLiteral("lastOfflineClipDuration"), 90.0);

    // The expected status depends on the path alone: a file that exists still has to be validated,
    // while a name with no file behind it is offline. The row follows from the selection.
    struct Case
    {
        QString path;
        platform::IndexSet selection;
        QString duration; // typed into the panel's field
        int32_t status;
        qsizetype row;
    };
    const Case cases[] = {
        {existing, {}, QString(), PlaylistItem::ValidationStatusNotYetValidated, 0},
        {fresh, {2}, QStringLiteral("00:05:00:00"), PlaylistItem::ValidationStatusOffline, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const auto document = openTimes({10, 20, 30});
        PlaylistWindowController *window = windowOf(document);
        // With nothing selected the clip goes to row 0; with row 2 selected it goes in before C
        // and takes index 2.
        window->selectRowsAtIndexes(c.selection);

        window->addOfflineClip(this);
        ASSERT_EQ(panels.size(), 1);
        const FilePanel::Request request = panels.first().request;
        EXPECT_EQ(request.kind, FilePanel::Kind::Save);
        EXPECT_EQ(request.proposedName, QStringLiteral("Offline Clip.mov"));
        EXPECT_TRUE(request.canCreateDirectories);
        // The duration field has to be the window's own accessory view inside the panel, since the
        // typed duration is read from that field when the panel is answered.
        EXPECT_EQ(request.accessoryView, window->offlineAccessoryView());
        // The field starts from the last duration used.
        const double preset = platform::Defaults::standard().doubleForKey(QStringLiteral("lastOfflineClipDuration"));
        EXPECT_EQ(window->offlineDurationTextField()->text(),
                  window->offlineDurationFormatter().stringForObjectValue(preset));
        if (!c.duration.isEmpty())
            window->offlineDurationTextField()->setText(c.duration);
        // The expected value comes from the window's own formatter, read before the panel is
        // answered, so the test does not repeat the rules for time text. What it checks is that
        // the same value reaches the item and the settings.
        const double duration =
            window->offlineDurationFormatter().doubleValueFromString(window->offlineDurationTextField()->text());
        // Emptying the list first is what lets the next case expect exactly one panel again.
        std::exchange(panels, {}).first().completion(true, {QUrl::fromLocalFile(c.path)});

        ASSERT_EQ(document->playlistItemsCount(), 4);
        const auto added = document->playlistItemAtIndex(c.row);
        EXPECT_EQ(added->mediaFilePath(), c.path);
        EXPECT_EQ(added->validationStatus(), c.status);
        EXPECT_EQ(added->durationInSeconds(), duration);
        EXPECT_EQ(added->mediaFileDurationInSeconds(), duration);
        EXPECT_EQ(added->framesPerSecond(), 50);
        // The duration used becomes the preset for the next clip, and the loop's second pass
        // checks its field against this stored value.
        EXPECT_EQ(platform::Defaults::standard().doubleForKey(QStringLiteral("lastOfflineClipDuration")), duration);
        // No question was asked, and nothing was written.
        EXPECT_TRUE(alerts.isEmpty());
        // A question about overwriting could come as a Qt message box and so bypass the recorded
        // alerts. All top-level windows are searched for one.
        const QWidgetList windows = QApplication::topLevelWidgets();
        EXPECT_TRUE(std::none_of(windows.cbegin(), windows.cend(), [](QWidget *widget) {
            return qobject_cast<QMessageBox *>(widget) && widget->isVisible();
        }));
        QFile file(existing);
        // Naming the existing file as the clip's path must leave its bytes as they were, and
        // naming a new one must not create it. Both are checked in each pass, whichever path was
        // chosen.
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), bytes);
        EXPECT_FALSE(QFileInfo::exists(fresh));
    }
}

// --- Adding and replacing -------------------------------------------------------------------------

TEST_F(PlaylistWindowEditingTest, AddClipsTakesFilesAndFoldersAtTheSelectedRowOrTheEnd)
{
    const QString movie = makeFile(QStringLiteral("add/one.mov"));
    const QString inFolder = makeFile(QStringLiteral("add/more/two.mov"));
    const auto document = openTimes({10, 20});
    PlaylistWindowController *window = windowOf(document);

    window->addClips(this);
    ASSERT_EQ(panels.size(), 1);
    EXPECT_EQ(panels.first().request.kind, FilePanel::Kind::Open);
    EXPECT_TRUE(panels.first().request.canChooseFiles);
    EXPECT_TRUE(panels.first().request.canChooseDirectories);
    EXPECT_TRUE(panels.first().request.allowsMultipleSelection);
    // One file and one folder are handed over together. The folder is not added as an item; the
    // movie inside it is.
    std::exchange(panels, {}).first().completion(
        true, {QUrl::fromLocalFile(movie), QUrl::fromLocalFile(QFileInfo(inFolder).absolutePath())});
    // With nothing selected the clips go to the end, unlike a new live or offline clip, which goes
    // to the top. The names are the file names without their extension.
    EXPECT_EQ(namesOf(document), (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("one"),
                                              QStringLiteral("two")}));

    window->selectRowsAtIndexes({1});
    window->addClips(this);
    std::exchange(panels, {}).first().completion(true, {QUrl::fromLocalFile(movie)});
    // Row 1 was selected, so the movie goes in before B. The first three names are enough here:
    // the two clips added earlier merely move down behind B.
    EXPECT_EQ(namesOf(document).mid(0, 3), (QStringList{QStringLiteral("A"), QStringLiteral("one"), QStringLiteral("B")}));
}

TEST_F(PlaylistWindowEditingTest, ReplaceFollowsASymbolicLinkAndReplacesEverySelectedRowInOneUndoStep)
{
    const QString original = makeFile(QStringLiteral("replace/first.mov"));
    const QString target = makeFile(QStringLiteral("replace/target.mov"));
    const QString link = folder + QStringLiteral("/links/latest.mov");
    QDir().mkpath(folder + QStringLiteral("/links"));
    // The link sits in another folder than its target, so an item that kept the link's own path
    // could not pass for one that followed it.
    ASSERT_TRUE(QFile::link(target, link));
    const QString dangling = folder + QStringLiteral("/links/gone.mov");
    // The link itself exists but its target does not, so it can be chosen in a panel and still
    // leads to no file.
    ASSERT_TRUE(QFile::link(folder + QStringLiteral("/nowhere.mov"), dangling));
    const auto document = open({item(QStringLiteral("First"), 10, original), item(QStringLiteral("B"), 20),
                                item(QStringLiteral("C"), 30)});
    PlaylistWindowController *window = windowOf(document);

    // One row selected: the panel starts in its file's folder.
    window->selectRowsAtIndexes({0});
    window->replaceClip(this);
    ASSERT_EQ(panels.size(), 1);
    EXPECT_EQ(panels.first().request.directory, folder + QStringLiteral("/replace"));
    EXPECT_FALSE(panels.first().request.canChooseDirectories);
    EXPECT_FALSE(panels.first().request.allowsMultipleSelection);
    // A link leading nowhere cannot become an item: nothing changes.
    std::exchange(panels, {}).first().completion(true, {QUrl::fromLocalFile(dangling)});
    // The item keeps its file and there is no undo step, so a failed replacement leaves no empty
    // step for the operator to undo.
    EXPECT_EQ(document->playlistItemAtIndex(0)->mediaFilePath(), original);
    EXPECT_FALSE(document->undoManager().canUndo());

    window->selectRowsAtIndexes({0, 2});
    window->replaceClip(this);
    // Several selected rows may have files in different folders, so the panel is given no starting
    // folder.
    EXPECT_TRUE(panels.first().request.directory.isEmpty());
    std::exchange(panels, {}).first().completion(true, {QUrl::fromLocalFile(link)});
    EXPECT_EQ(document->playlistItemAtIndex(0)->mediaFilePath(), target);
    EXPECT_EQ(document->playlistItemAtIndex(1)->displayName(), QStringLiteral("B"));
    // Rows 0 and 2 both get the resolved target and not the path of the link, while B between them
    // stays.
    EXPECT_EQ(document->playlistItemAtIndex(2)->mediaFilePath(), target);
    // An item put in by replacing must be attached to the document just as an added one is.
    EXPECT_EQ(document->playlistItemAtIndex(2)->document(), document);

    // A single undo has to bring back both rows. That nothing is left to undo afterwards proves
    // the two replacements were one step.
    ASSERT_TRUE(document->undoManager().undo());
    EXPECT_EQ(namesOf(document), (QStringList{QStringLiteral("First"), QStringLiteral("B"), QStringLiteral("C")}));
    EXPECT_EQ(document->playlistItemAtIndex(0)->mediaFilePath(), original);
    EXPECT_FALSE(document->undoManager().canUndo());
}

// --- Still images -----------------------------------------------------------------------------------

TEST_F(PlaylistWindowEditingTest, StillImageDurationGoesToTheSelectedStillsOnly)
{
    auto logo = item(QStringLiteral("Logo"), 5);
    logo->setIsStillImage(true);
    auto card = item(QStringLiteral("Card"), 8);
    card->setIsStillImage(true);
    // The film stands between the two stills, so the start times show whether it kept its 30
    // seconds and whether the later items moved.
    const auto document = open({logo, item(QStringLiteral("Film"), 30), card});
    PlaylistWindowController *window = windowOf(document);

    // No still among the selection.
    window->selectRowsAtIndexes({1});
    window->setImageDuration(this);
    // The command explains itself with an alert and opens no sheet. The alert brings no beep,
    // which is why the refused text further down can expect a total of one.
    EXPECT_EQ(alerts, QStringList{QStringLiteral("Invalid Clips Error! | None of the selected clips is a still image, "
                                                 "so you cannot change their durations.")});
    EXPECT_FALSE(window->stillImageDurationPanel()->isVisible());

    // Cancel changes nothing; a duration that is no time keeps the sheet.
    window->selectRowsAtIndexes({0, 1, 2});
    window->setImageDuration(this);
    ASSERT_TRUE(window->stillImageDurationPanel()->isVisible());
    buttonTitled(window->stillImageDurationPanel(), QStringLiteral("Cancel"))->click();
    EXPECT_EQ(logo->durationInSeconds(), 5);
    // Cancel must leave the document unedited as well, not merely write the old duration back.
    EXPECT_FALSE(document->isDocumentEdited());
    window->setImageDuration(this);
    window->stillImageDurationTextField()->setText(QStringLiteral("none"));
    buttonTitled(window->stillImageDurationPanel(), QStringLiteral("OK"))->click();
    EXPECT_EQ(beeps, 1);
    EXPECT_TRUE(window->stillImageDurationPanel()->isVisible());

    window->stillImageDurationTextField()->setText(QStringLiteral("0:00:12"));
    buttonTitled(window->stillImageDurationPanel(), QStringLiteral("OK"))->click();
    EXPECT_FALSE(window->stillImageDurationPanel()->isVisible());
    // Both durations are set: a still has no length of its own, so the media duration follows the
    // chosen one.
    for (const auto &still : {logo, card}) {
        EXPECT_EQ(still->mediaFileDurationInSeconds(), 12);
        EXPECT_EQ(still->durationInSeconds(), 12);
    }
    EXPECT_EQ(document->playlistItemAtIndex(1)->durationInSeconds(), 30);
    EXPECT_TRUE(document->isDocumentEdited());
    // The logo now takes 12 seconds and the film 30, so the card starts at 42, and the whole
    // playlist lasts 42 + 12 = 54 seconds.
    EXPECT_EQ(document->playlistItemAtIndex(2)->relativeStartTimeInSeconds(), 12 + 30);
    EXPECT_EQ(document->playlistDurationInSeconds(), 12 + 30 + 12);
}

// --- Details level, counters and switches -----------------------------------------------------------

TEST_F(PlaylistWindowEditingTest, DetailsLevelIsStoredAtOnceAndTheRowsFollowWhileTheSearchBarIsHidden)
{
    // Forty rows make a table long enough to scroll, so row 35 could drop out of sight when the
    // row height changes.
    QList<double> durations(40, 10.0);
    const auto document = openTimes(durations);
    PlaylistWindowController *window = windowOf(document);
    SegmentedControl *control = window->detailsLevelSegmentedControl();
    // The control stands with the switches, in sight with the search bar
    // hidden.
    window->hideSearchView(this);
    // The search bar need not be gone when the call returns, so the test waits for it. The control
    // must not sit inside the bar, or it would vanish with it.
    EXPECT_TRUE(spinUntil([&] { return window->searchView()->isHidden(); }));
    EXPECT_FALSE(window->searchView()->isAncestorOf(control));
    EXPECT_TRUE(control->isVisible());

    window->selectRowsAtIndexes({35});
    // Each level differs from the one before it, so every click after the first is a real change,
    // upwards and downwards.
    for (int level : {0, 2, 1}) {
        SCOPED_TRACE(level);
        clickSegment(control, level);
        EXPECT_EQ(control->selectedSegment(), level);
        EXPECT_EQ(document->detailsLevel(), uint64_t(level));
        // Written to the file at once.
        EXPECT_EQ(storedText(QStringLiteral("DefaultDetailsLevel")), QStringLiteral("@@Int(%1)").arg(level));
        // The first and the last row are checked, so a change that reached just the rows in view
        // would be noticed.
        for (int row : {0, 39})
            EXPECT_EQ(window->tableView()->rowHeight(row), PlaylistWindowController::rowHeightForDetailsLevel(level));
        // The selected row stays in sight.
        EXPECT_TRUE(spinUntil([&] {
            // visualRect answers in the viewport's coordinates, so any overlap with the viewport's
            // own rectangle means the row is at least partly visible. The scrolling may come later
            // than the click, hence the wait.
            const QRect rowRect = window->tableView()->visualRect(window->tableModel()->index(35, 0));
            return window->tableView()->viewport()->rect().intersects(rowRect);
        }));
    }
}

TEST_F(PlaylistWindowEditingTest, CounterMenuStoresTheChoiceAndMovesTheCheckMarkFromThePartner)
{
    const auto document = openTimes({10});
    PlaylistWindowController *window = windowOf(document);
    QAction *playlistElapsed = window->playlistElapsedContextualMenuItem();
    QAction *itemElapsed = window->itemElapsedContextualMenuItem();
    QAction *playlistRemaining = window->playlistRemainingContextualMenuItem();
    QAction *itemRemaining = window->itemRemainingContextualMenuItem();
    // At load: the item counters (nothing stored).
    EXPECT_EQ((QList<bool>{playlistElapsed->isChecked(), itemElapsed->isChecked(), playlistRemaining->isChecked(),
                           itemRemaining->isChecked()}),
              (QList<bool>{false, true, false, true}));

    // The four items form two pairs, elapsed and remaining. Each pair has one stored flag: true
    // means the playlist's counter, false the item's. A step must move the check within its own
    // pair and leave the other pair alone.
    struct Step
    {
        QAction *item;
        QString key;
        bool stored;
        QList<bool> checks; // playlist elapsed, item elapsed, playlist remaining, item remaining
    };
    // The third step repeats the second because triggering a checkable action normally flips it,
    // which would leave the pair without any mark. The last step goes back to the item counter and
    // must store false, not remove the key.
    const Step steps[] = {
        {playlistElapsed, QStringLiteral("showPlaylistElasped"), true, {true, false, false, true}},
        {playlistRemaining, QStringLiteral("showPlaylistRemaining"), true, {true, false, true, false}},
        // Choosing the checked item again keeps its mark.
        {playlistRemaining, QStringLiteral("showPlaylistRemaining"), true, {true, false, true, false}},
        {itemElapsed, QStringLiteral("showPlaylistElasped"), false, {false, true, true, false}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.item->text().toStdString());
        step.item->trigger();
        EXPECT_EQ((QList<bool>{playlistElapsed->isChecked(), itemElapsed->isChecked(), playlistRemaining->isChecked(),
                               itemRemaining->isChecked()}),
                  step.checks);
        EXPECT_EQ(storedText(step.key), step.stored ? QStringLiteral("@@Bool(true)") : QStringLiteral("@@Bool(false)"));
    }
    // The window's own answers must agree with the last steps: remaining stayed with the playlist,
    // elapsed went back to the item.
    EXPECT_TRUE(window->showPlaylistRemaining());
    EXPECT_FALSE(window->showPlaylistElapsed());
}

TEST_F(PlaylistWindowEditingTest, SwitchesAreTheDocumentsSettingsBothWaysAndTheKeyIsThePlayers)
{
    const auto document = openTimes({10});
    PlaylistWindowController *window = windowOf(document);

    window->loopButton()->click();
    EXPECT_TRUE(document->loop());
    EXPECT_TRUE(document->isDocumentEdited());
    // This goes the other way round: the document is changed directly and the button has to follow
    // without a click.
    document->setChain(true);
    EXPECT_TRUE(window->chainButton()->isChecked());
    // Cue mode switches loop and chain off, and their buttons show it.
    window->cueButton()->click();
    EXPECT_TRUE(document->cueMode());
    EXPECT_FALSE(window->loopButton()->isChecked());
    EXPECT_FALSE(window->chainButton()->isChecked());
    EXPECT_TRUE(window->cueButton()->isChecked());

    // The key button depends on whether the player's output carries an alpha channel. The recorded
    // answer is changed behind the window's back, so the window is told to read it again before
    // the click.
    player.isARGBAnswer = true;
    window->updateKeyButtonState();
    window->alphaKeyButton()->click();
    EXPECT_TRUE(player.alphaKeyStateAnswer);
    window->alphaKeyButton()->click();
    EXPECT_FALSE(player.alphaKeyStateAnswer);
}

// --- Clip menu -------------------------------------------------------------------------------------------

TEST_F(PlaylistWindowEditingTest, ClipMenuCollectsLiveClipsAndTheFilesToRevealAndRevealsOverTheBus)
{
    const QString movie = makeFile(QStringLiteral("reveal/movie.mov"));
    // No file is made at this path, nor is its folder. The clip menu has to offer the folder,
    // since there is no file to show.
    auto offline = item(QStringLiteral("Offline"), 10, folder + QStringLiteral("/planned/later.mov"));
    offline->setValidationStatus(PlaylistItem::ValidationStatusOffline);
    auto live = liveClip(QStringLiteral("Live"), QString(), 60);
    const auto document = open({item(QStringLiteral("Movie"), 10, movie), offline, live, item(QStringLiteral("Bare"), 5)});
    PlaylistWindowController *window = windowOf(document);

    struct Case
    {
        platform::IndexSet rows;
        bool editLiveShown;
        QList<QUrl> urls;
        bool singleClipItemEnabled;
    };
    // Four rows give two URLs: the movie's file and the offline clip's folder. The live clip and
    // the bare item have no file and add nothing. The in and out point command wants a single row,
    // so it is off in the first case alone.
    const Case cases[] = {
        {{0, 1, 2, 3}, true, {QUrl::fromLocalFile(movie), QUrl::fromLocalFile(folder + QStringLiteral("/planned"))}, false},
        {{3}, false, {}, true},
        {{2}, true, {}, true},
        {{0}, false, {QUrl::fromLocalFile(movie)}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rows.toString().toStdString());
        QMenu *menu = window->tableView(nullptr, c.rows);
        EXPECT_EQ(menu, window->clipContextualMenu());
        EXPECT_EQ(window->lastClickedRow(), c.rows.first());
        EXPECT_EQ(window->editLiveClipMenuItem()->isVisible(), c.editLiveShown);
        EXPECT_EQ(window->revealInFinderMenuItem()->isEnabled(), !c.urls.isEmpty());
        // The URLs travel in the action's data, filled each time the menu is built. A reveal
        // through the menu therefore depends on the menu having been asked for the clicked rows
        // first.
        EXPECT_EQ(window->revealInFinderMenuItem()->data().value<QList<QUrl>>(), c.urls);
        EXPECT_EQ(window->inOutPointContextualMenuItem()->isEnabled(), c.singleClipItemEnabled);
        EXPECT_EQ(window->inOutPointContextualMenuItem()->property("tag").toInt(), 1);
        EXPECT_TRUE(window->attributesContextualMenuItem()->isEnabled());
    }
    // The menu holds its commands once each.
    QStringList titles;
    for (QAction *action : window->clipContextualMenu()->actions()) {
        if (!action->isSeparator())
            titles.append(action->text());
    }
    EXPECT_EQ(titles.count(QStringLiteral("Assign MIDI Note...")), 1);
    EXPECT_EQ(titles.mid(0, 4), (QStringList{QStringLiteral("Edit Live Clip..."), QStringLiteral("Reveal in File Manager"),
                                             QStringLiteral("Attributes..."), QStringLiteral("In and Out Points...")}));

    // The file manager on the bus is asked for the file, and for the folder
    // of an offline clip.
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "the tests run on a session bus";
    // A name on the session bus has one owner at a time. The lock is taken before the fake claims
    // the name, so that tests running side by side do not compete for it.
    const BusNameLock nameLock(FileManagerReveal::kService);
    FakeFileManagerOnTheBus onTheBus;
    ASSERT_TRUE(onTheBus.claimed());
    const FakeFileManager &fileManager = onTheBus.fileManager;
    // A reveal that does not reach the file manager opens the folder instead.
    FolderOpener opener;
    // A row outside the table reveals nothing: had it asked, its call would
    // arrive first.
    window->setLastClickedRow(9);
    window->revealInFinder(this);
    window->tableView(nullptr, {0});
    window->revealInFinderMenuItem()->trigger();
    window->tableView(nullptr, {1});
    window->revealInFinder(this);
    // Counts the folders opened as well as the calls, so a reveal that took the other way ends the
    // wait at once and is reported by the next check, not by a timeout.
    EXPECT_TRUE(spinUntil([&] { return fileManager.calls.size() + opener.opened.size() >= 2; }));
    EXPECT_EQ(opener.opened, QList<QUrl>());
    ASSERT_EQ(fileManager.calls.size(), 2);
    // The first call must be the movie's, which also proves that the request for row 9 sent
    // nothing. The arguments are a list of encoded URLs and an empty string.
    EXPECT_EQ(fileManager.calls.at(0),
              (QVariantList{QStringList{QUrl::fromLocalFile(movie).toString(QUrl::FullyEncoded)}, QString()}));
    EXPECT_EQ(fileManager.calls.at(1),
              (QVariantList{QStringList{QUrl::fromLocalFile(folder + QStringLiteral("/planned")).toString(QUrl::FullyEncoded)},
                            QString()}));
}

TEST_F(PlaylistWindowEditingTest, ClipMenuCopiesPastesAndRemovesTheClickedRowsAsTheKeysDo)
{
    // The copy below is pasted back: no other test's copy may land between.
    const ClipboardLock clipboardLock;
    const auto document = openTimes({10, 20, 30});
    PlaylistWindowController *window = windowOf(document);
    const auto names = [&] {
        QStringList shown;
        for (qsizetype i = 0; i < document->playlistItemsCount(); ++i)
            shown.append(document->playlistItemAtIndex(i)->displayName());
        return shown;
    };
    // In the menu with the keys they stand for.
    QStringList titles;
    for (QAction *action : window->clipContextualMenu()->actions())
        titles.append(action->text());
    for (const char *title : {"Copy", "Paste", "Remove"})
        EXPECT_EQ(titles.count(QString::fromLatin1(title)), 1) << title;
    EXPECT_EQ(window->removeContextualMenuItem()->shortcut(), QKeySequence(QKeySequence::Delete));

    // Copy on B (outside the selection, which becomes B), paste on A:
    // the copy goes in at A's place.
    window->selectRowsAtIndexes({0});
    // Asking for the menu notes row 1 as clicked while A is still the selected row. The copy must
    // go by the click and not by the selection.
    window->tableView(nullptr, {1});
    window->copyContextualMenuItem()->trigger();
    EXPECT_EQ(window->selectedRowIndexes(), platform::IndexSet(1));
    EXPECT_TRUE(window->tableView(nullptr, {0})->actions().contains(window->pasteContextualMenuItem()));
    EXPECT_TRUE(window->pasteContextualMenuItem()->isEnabled());
    window->pasteContextualMenuItem()->trigger();
    // The paste lands at the end of the event that asked for it.
    ASSERT_TRUE(spinUntil([&] { return document->playlistItemsCount() == 4; })) << names().join(' ').toStdString();
    EXPECT_EQ(names(), (QStringList{"B", "A", "B", "C"}));
    // The pasted B and the original share a name but must not share an identity, or anything that
    // looks items up by their ID would confuse the two.
    EXPECT_NE(document->playlistItemAtIndex(0)->uniqueID(), document->playlistItemAtIndex(2)->uniqueID());

    // Remove on C, inside a selection of two: both go.
    window->selectRowsAtIndexes(platform::IndexSet::range(2, 2));
    window->tableView(nullptr, {3});
    window->removeContextualMenuItem()->trigger();
    ASSERT_TRUE(spinUntil([&] { return document->playlistItemsCount() == 2; })) << names().join(' ').toStdString();
    EXPECT_EQ(names(), (QStringList{"B", "A"}));
}

// Another program owns the clipboard and does not answer for it (a program
// that hangs): this test program again, started with the variable set, takes
// the clipboard and then blocks without handling its window system's events.
const char *const kSilentClipboardOwner = "VANTELO_TEST_SILENT_CLIPBOARD_OWNER";
// Runs while the program's static objects are set up, before main and before any test. In an
// ordinary run the variable is not set and this returns false at once. In the child it never
// returns, so the child runs no tests.
const bool silentClipboardOwnerRan = [] {
    if (!isChildRun(kSilentClipboardOwner))
        return false;
    // QApplication keeps a reference to the argument count and uses the argument array, so both
    // are locals that live as long as the application does.
    int argc = 1;
    char name[] = "silent-clipboard-owner";
    char *argv[] = {name, nullptr};
    QApplication application(argc, argv);
    QGuiApplication::clipboard()->setText(QStringLiteral("held by a program that does not answer"));
    // Tells the parent whether the clipboard was really taken. The flush is needed because output
    // into a pipe is buffered, and the parent waits for this line before it goes on.
    std::puts(QGuiApplication::clipboard()->ownsClipboard() ? "owner" : "not owner");
    std::fflush(stdout);
    // Until the test closes the channel; no event is handled meanwhile.
    while (std::getchar() != EOF) {
    }
    // Leaves at once, without destructors and without going on to main, where the test program
    // would begin its normal run.
    std::_Exit(0);
}();

// Set in the run of the test below on a display of its own.
const char *const kOnADisplayOfItsOwn = "VANTELO_TEST_ON_A_DISPLAY_OF_ITS_OWN";

// Reading the clipboard waits for the program that owns it, up to five
// seconds when it does not answer. The window reads it only where the
// operator is about to paste: a change of the clipboard, an edit and a key
// other than Paste leave it alone, so they take no such wait.
TEST_F(PlaylistWindowEditingTest, OnlyAPasteAboutToBeUsedWaitsForTheProgramThatOwnsTheClipboard)
{
    // The clipboard belongs to the display: a silent owner on the display
    // the other tests share would hold up their reads too. The test runs
    // again, with its owner, on a display of its own.
    if (!isChildRun(kOnADisplayOfItsOwn)) {
        // The filter is built from the running test's own names, so it still fits if the test is
        // renamed.
        const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
        // The variable sends the second run past this branch into the test proper. The option -a
        // lets xvfb-run pick a free display number, so several runs can go on together. The time
        // limit has to cover the waits inside that run.
        const ProgramRun run = runProgram(
            QStringLiteral("xvfb-run"),
            {QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 1280x1024x24"),
             QCoreApplication::applicationFilePath(),
             QStringLiteral("--gtest_filter=%1.%2").arg(QLatin1String(test->test_suite_name()), QLatin1String(test->name()))},
            {{QString::fromLatin1(kOnADisplayOfItsOwn), QStringLiteral("1")}}, std::chrono::seconds(150), true);
        ASSERT_TRUE(run.started) << run.output.toStdString();
        ASSERT_TRUE(run.finished) << run.output.toStdString();
        EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
        // The exit code alone is not enough: a filter that matches no test also ends with 0. The
        // line proves that one test ran and passed.
        EXPECT_TRUE(run.output.contains("[  PASSED  ] 1 test")) << run.output.toStdString();
        return;
    }
    const auto document = openTimes({10, 20, 30});
    PlaylistWindowController *window = windowOf(document);
    window->window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window->window()));
    // The spy is set up before the owner starts, so the change the owner makes cannot slip by
    // unnoticed.
    QSignalSpy changed(QGuiApplication::clipboard(), &QClipboard::dataChanged);

    QProcess owner;
    // Starts from the present environment, so the owner connects to the same private display as
    // this run. The added variable turns the same program into the owner.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kSilentClipboardOwner), QStringLiteral("1"));
    owner.setProcessEnvironment(environment);
    owner.start(QCoreApplication::applicationFilePath(), {});
    // Closing the channel gives the owner the end of input it waits for, so it exits. As a guard
    // this also happens when an assertion leaves the test early; otherwise the blocked process
    // would stay behind.
    const auto endOwner = qScopeGuard([&] {
        owner.closeWriteChannel();
        owner.waitForFinished(10000);
    });
    ASSERT_TRUE(owner.waitForStarted(10000));
    ASSERT_TRUE(spinUntil([&] { return owner.canReadLine(); }, std::chrono::seconds(30))) << owner.readAllStandardError().toStdString();
    // Without this the test could pass for the wrong reason: if the owner had not got the
    // clipboard, reading it would cost no time at all.
    ASSERT_EQ(owner.readLine().trimmed(), QByteArray("owner"));

    // The change reaches this program, an edit is made and undone, and a key
    // moves the selection: none of them asks the owner.
    QElapsedTimer took;
    // Started once the owner is known to hold the clipboard, so the time its process needs to
    // start does not count against the limit.
    took.start();
    QStringList steps;
    // Notes the time reached after each step. The list is printed if the limit is exceeded and
    // shows which step waited.
    const auto step = [&](const char *name) { steps.append(QStringLiteral("%1 at %2 ms").arg(QLatin1String(name)).arg(took.elapsed())); };
    EXPECT_TRUE(spinUntil([&] { return !changed.isEmpty(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(drainPostedEvents());
    step("the change");
    window->selectRowsAtIndexes({2});
    QTest::keyClick(window->tableView(), Qt::Key_Delete);
    ASSERT_TRUE(spinUntil([&] { return document->playlistItemsCount() == 2; }));
    step("the edit");
    document->undoManager().undo();
    ASSERT_TRUE(spinUntil([&] { return document->playlistItemsCount() == 3; }));
    step("the undo");
    QTest::keyClick(window->tableView(), Qt::Key_Up);
    EXPECT_TRUE(drainPostedEvents());
    step("the key");
    // Far below the owner's five seconds, on any machine.
    EXPECT_LT(took.elapsed(), 2500) << steps.join(QStringLiteral(", ")).toStdString();
}

TEST_F(PlaylistWindowEditingTest, InspectorTargetsSelectTheClickedRowAndOpenTheirPane)
{
    const auto document = openTimes({10, 20, 30});
    PlaylistWindowController *window = windowOf(document);
    struct Case
    {
        platform::IndexSet selection;
        int64_t clicked;
        bool timeline;
        platform::IndexSet selectedAfter;
        int pane;
    };
    // The two cases also differ in the command: Attributes must open pane 3, In and Out Points
    // pane 1.
    const Case cases[] = {
        {{0, 1}, 2, false, {2}, 3},    // a row outside the selection becomes the selection
        {{0, 1}, 1, true, {0, 1}, 1},  // one inside keeps it
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.clicked);
        window->selectRowsAtIndexes(c.selection);
        window->tableView(nullptr, platform::IndexSet(c.clicked));
        // Cleared after the menu is built, so that only calls made by the command itself are
        // compared.
        windowServices.recorder.clear();
        windowServices.inspector.recorder.clear();
        if (c.timeline)
            window->inOutPointContextualMenuItem()->trigger();
        else
            window->attributesContextualMenuItem()->trigger();
        EXPECT_EQ(window->selectedRowIndexes(), c.selectedAfter);
        EXPECT_EQ(windowServices.recorder.callNames(), QStringList{QStringLiteral("showClipInspector")});
        const QList<RecordedCall> panes = windowServices.inspector.recorder.calls();
        ASSERT_FALSE(panes.isEmpty());
        // Other calls to the inspector may come before it; what counts is that the pane is chosen
        // last.
        EXPECT_EQ(panes.last().name, QStringLiteral("selectPaneWithIdentifier"));
        EXPECT_EQ(panes.last().arguments, QVariantList{c.pane});
    }
    // Nothing for a row that is not one of the table.
    windowServices.recorder.clear();
    // The table has rows 0 to 2, so 7 stands for a click remembered from rows that are no longer
    // there.
    window->setLastClickedRow(7);
    window->setAttributesContextualTarget(this);
    EXPECT_TRUE(windowServices.recorder.callNames().isEmpty());
}

// --- Frame grab ------------------------------------------------------------------------------------------

TEST_F(PlaylistWindowEditingTest, FrameGrabAsksThePlayerForATimeNamedFileOnlyAsTheDelegate)
{
    // The file is named after the time of the grab, so the clock is stopped to make the name
    // predictable.
    platform::Clock::setFixed(QDateTime(QDate(2015, 3, 2), QTime(6, 7, 8)));
    const QString grabs = makeTempFolder(QStringLiteral("grabs"));
    platform::Defaults::standard().setValue(QStringLiteral("JPEGDestinationFolder"), grabs);
    const auto document = openTimes({10});
    PlaylistWindowController *window = windowOf(document);

    struct Case
    {
        bool delegate;
        bool playSound;
        QStringList paths;
        QStringList sounds;
    };
    // The name puts year and month together, then the day, then the time, each padded with zeros:
    // 2 March 2015, 06:07:08 gives "201503i-02 06h07m08s". The path handed to the player carries
    // no extension.
    const QString path = grabs + QStringLiteral("/201503i-02 06h07m08s");
    // The first case has the sound switched on and must still be silent, which shows that the
    // sound belongs to a grab that was asked for and not to the click. The window becomes the
    // delegate in the second case and stays so for the rest of the test.
    const Case cases[] = {
        {false, true, {}, {}},
        {true, false, {path}, {}},
        {true, true, {path}, {QStringLiteral("Grab")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "delegate " << c.delegate << ", sound " << c.playSound);
        platform::Defaults::standard().setValue(QStringLiteral("JPEGPlaySound"), c.playSound);
        if (c.delegate)
            window->becomePlayerDelegate();
        // Becoming the delegate may call the player too, so the record is cleared after it and
        // before the click.
        player.recorder.clear();
        sounds.clear();
        window->captureButton()->click();
        QStringList asked;
        for (const RecordedCall &call : player.recorder.calls()) {
            if (call.name == QStringLiteral("captureCurrentFrameToFileAtPath"))
                asked.append(call.arguments.value(0).toString());
        }
        EXPECT_EQ(asked, c.paths);
        EXPECT_EQ(sounds, c.sounds);
        EXPECT_EQ(beeps, 0);
    }
    // The player's capture writes nothing.
    EXPECT_TRUE(QDir(grabs).entryList(QDir::Files).isEmpty());

    // An empty setting grabs into the user's Pictures folder, made when missing.
    const QString pictures = makeTempFolder(QStringLiteral("home")) + QStringLiteral("/My Pictures");
    // On Linux, Qt reads the place of the Pictures folder from this file, which is how the test
    // can redirect it.
    const QString userDirs =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/user-dirs.dirs");
    // Stops here if such a file already exists. The test writes and later removes it, and must not
    // do either to one it did not make.
    ASSERT_FALSE(QFile::exists(userDirs));
    {
        // The block closes the file before the path is asked for below. Without that, the line
        // could still be in the buffer and Qt would find an empty file.
        QFile file(userDirs);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("XDG_PICTURES_DIR=\"" + pictures.toUtf8() + "\"\n");
    }
    // Removes the file however the test ends, so that later tests see the usual folders again.
    const auto forget = qScopeGuard([&] { QFile::remove(userDirs); });
    ASSERT_EQ(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation), pictures);
    platform::Defaults::standard().setValue(QStringLiteral("JPEGDestinationFolder"), QString());
    player.recorder.clear();
    window->captureButton()->click();
    ASSERT_EQ(player.recorder.count(QStringLiteral("captureCurrentFrameToFileAtPath")), 1);
    EXPECT_EQ(player.recorder.calls().last().arguments.value(0).toString(),
              pictures + QStringLiteral("/201503i-02 06h07m08s"));
    EXPECT_TRUE(QFileInfo(pictures).isDir());
    // The year is padded to four digits, so 987 becomes "0987" and with month 12 gives "098712".
    // Without the padding the names would not line up or sort by date. Zero seconds are written as
    // "00".
    EXPECT_EQ(PlaylistWindowController::captureFileNameForDate(QDateTime(QDate(987, 12, 31), QTime(23, 59, 0))),
              QStringLiteral("098712i-31 23h59m00s"));
}

// --- The panel itself -----------------------------------------------------------------------------------

TEST_F(PlaylistWindowEditingTest, TheRealPanelNamesAnExistingFileWithoutAskingAndTakesFolders)
{
    // An empty presenter takes the recorder away, so beginSheet shows the real dialog. TearDown
    // restores the presenter that was there before the test.
    FilePanel::setPresenter({});
    const QByteArray bytes("keep me");
    const QString existing = makeFile(QStringLiteral("panel/Offline Clip.mov"), bytes);
    const QString subfolder = folder + QStringLiteral("/panel/sub");
    QDir().mkpath(subfolder);
    QWidget owner;
    owner.resize(600, 500);
    owner.show();
    // The field starts as a hidden child of the owner. The panel borrows it for as long as it is
    // open and has to give it back.
    auto *accessory = new QLineEdit(&owner);
    accessory->hide();

    // The sheet may appear a little after beginSheet returns, so this waits until a visible file
    // dialog turns up among the top-level windows. It returns null when none does, which the
    // callers assert on. A dialog accepted earlier must be hidden by then, or it could be taken
    // for the new one.
    const auto openDialog = [] {
        QFileDialog *found = nullptr;
        spinUntil([&] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                if (auto *dialog = qobject_cast<QFileDialog *>(widget); dialog && dialog->isVisible())
                    found = dialog;
            }
            return found != nullptr;
        });
        return found;
    };

    // Save over an existing file: no question, the path comes back, the
    // accessory goes home.
    QList<QUrl> answered;
    bool accepted = false;
    FilePanel::Request save;
    save.kind = FilePanel::Kind::Save;
    save.window = &owner;
    save.directory = folder + QStringLiteral("/panel");
    save.proposedName = QStringLiteral("Offline Clip.mov");
    save.accessoryView = accessory;
    // The lambda writes to locals of the test, so the test waits for the answer before it goes on
    // and checks them.
    FilePanel::beginSheet(save, [&](bool ok, const QList<QUrl> &urls) {
        accepted = ok;
        answered = urls;
    });
    QFileDialog *dialog = openDialog();
    ASSERT_TRUE(dialog);
    // Qt's own dialog is required here: a native one would not be a widget tree that the accessory
    // can join and the test can search.
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(dialog->isAncestorOf(accessory));
    // The cast is needed because accept() is protected in QFileDialog but public in QDialog. The
    // call is virtual, so the file dialog's own version still runs.
    static_cast<QDialog *>(dialog)->accept();
    EXPECT_TRUE(spinUntil([&] { return accepted; }));
    EXPECT_EQ(answered, QList<QUrl>{QUrl::fromLocalFile(existing)});
    // The accessory must be back with its former parent. Left inside the dialog, it would be
    // destroyed together with it, and the next panel could not use it.
    EXPECT_EQ(accessory->parentWidget(), &owner);
    QFile file(existing);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), bytes);

    // Open with folders allowed: a selected folder is taken, not entered.
    accepted = false;
    FilePanel::Request openRequest;
    openRequest.window = &owner;
    openRequest.directory = folder + QStringLiteral("/panel");
    openRequest.canChooseDirectories = true;
    openRequest.allowsMultipleSelection = true;
    FilePanel::beginSheet(openRequest, [&](bool ok, const QList<QUrl> &urls) {
        accepted = ok;
        answered = urls;
    });
    dialog = openDialog();
    ASSERT_TRUE(dialog);
    // Selects the folder by its full path, as one click on it would, without opening it.
    dialog->selectFile(subfolder);
    static_cast<QDialog *>(dialog)->accept();
    EXPECT_TRUE(spinUntil([&] { return accepted; }));
    EXPECT_EQ(answered, QList<QUrl>{QUrl::fromLocalFile(subfolder)});
}

} // namespace
