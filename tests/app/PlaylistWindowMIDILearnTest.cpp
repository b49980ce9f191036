// MIDI learn end to end: a real playlist window under the real application
// delegate's MIDI routing, notes sent from a source of the fake MIDI service.
// The operator right-clicks a control and chooses "Assign MIDI Note..." in
// the menu that opens; the window learns the play segment's note, the
// delegate stores it, and the same note then reaches the global Play control.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "app/ApplicationDelegate.h"
#include "app/VanteloDocumentController.h"
#include "platform/Defaults.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "tests/doubles/FakeMIDIBackend.h"
#include "tests/doubles/RecordingPlaybackController.h"
#include "tests/doubles/RecordingPlayerFactory.h"
#include "ui/MIDIAssignableButton.h"
#include "ui/MIDIAssignableSegmentedControl.h"
#include "ui/PlaylistWindowController.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QMenu>
#include <QTest>

#include <functional>

using namespace vantelo::test;

namespace {

const QStringList kKeys{QStringLiteral("enableMIDI"),           QStringLiteral("MIDISourceName"),
                        QStringLiteral("MIDIDestinationName"),  QStringLiteral("MIDIChannelPlayButton"),
                        QStringLiteral("MIDINotePlayButton"),   QStringLiteral("MIDIChannelStopButton"),
                        QStringLiteral("MIDINoteStopButton"),   QStringLiteral("MIDIChannelAlphaKeyButton"),
                        QStringLiteral("MIDINoteAlphaKeyButton")};

// A right click as the window delivers it: the press, the context-menu
// event on the widget under the pointer (QTest's clicks leave it out), and
// the release.
void rightClick(QWidget *widget, const QPoint &position)
{
    QTest::mousePress(widget, Qt::RightButton, {}, position);
    QContextMenuEvent event(QContextMenuEvent::Mouse, position, widget->mapToGlobal(position));
    QCoreApplication::sendEvent(widget, &event);
    QTest::mouseRelease(widget, Qt::RightButton, {}, position);
}

QPoint centreOfSegment(MIDIAssignableSegmentedControl *control, int segment)
{
    int x = 0;
    for (int before = 0; before < segment; ++before)
        x += control->widthForSegment(before);
    return {x + control->widthForSegment(segment) / 2, control->height() / 2};
}

// Right-clicks the control and clicks the item in the menu that opens; false
// when no menu opened.
bool chooseFromContextMenu(QWidget *control, const QPoint &position, QMenu *menu, QAction *item)
{
    rightClick(control, position);
    if (!spinUntil([&] { return QApplication::activePopupWidget() == menu; }))
        return false;
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
    return spinUntil([&] { return QApplication::activePopupWidget() == nullptr; });
}

} // namespace

TEST(PlaylistWindowMIDILearn, ALearnedPlayNoteIsStoredAndThenPlays)
{
    auto &defaults = platform::Defaults::standard();
    for (const QString &key : kKeys)
        defaults.removeObject(key);
    auto backend = std::make_shared<FakeMIDIBackend>();
    backend->addSource(QStringLiteral("Keys"));
    backend->addDestination(QStringLiteral("Lights"));
    MIDIBackend::setShared(backend);
    defaults.setValue(QStringLiteral("enableMIDI"), true);
    defaults.setValue(QStringLiteral("MIDISourceName"), QStringLiteral("Keys"));
    defaults.setValue(QStringLiteral("MIDIDestinationName"), QStringLiteral("Lights"));

    auto player = std::make_shared<RecordingPlaybackController>();
    // A keying output: the alpha-key button is enabled, and only an enabled
    // control opens its menu.
    player->isARGBAnswer = true;
    ApplicationDelegate::Configuration configuration;
    configuration.resumePlaybackCacheDirectoryPath = makeTempFolder(QStringLiteral("midi-learn-resume"));
    configuration.actionsFolderPath = makeTempFolder(QStringLiteral("midi-learn-actions"));
    configuration.systemBusConnectionName = QStringLiteral("no-such-bus");
    configuration.playerFactory = RecordingPlayerFactory::handingOut({player, std::make_shared<RecordingPlaybackController>()});
    configuration.makePlaylistWindow = [] {
        auto window = std::make_shared<PlaylistWindowController>();
        window->window()->setWindowFlag(Qt::WindowDoesNotAcceptFocus);
        return window;
    };
    auto delegate = std::make_unique<ApplicationDelegate>(std::move(configuration));
    delegate->init();
    delegate->awakeFromNib();

    auto document = std::make_shared<PlaylistDocument>();
    document->setDisplayName(QStringLiteral("Learn"));
    auto item = std::make_shared<PlaylistItem>();
    item->setDisplayName(QStringLiteral("A"));
    item->setDurationInSeconds(10);
    item->setValidationStatus(PlaylistItem::ValidationStatusValid);
    item->setOutputMIDIChannel(2);
    item->setOutputMIDINote(64);
    document->addClips({item});
    delegate->documentController()->addDocument(document);
    document->makeWindowControllers();
    auto *window = dynamic_cast<PlaylistWindowController *>(document->playlistWindowController().get());
    ASSERT_NE(window, nullptr);
    delegate->documentWindowDidBecomeMain(document);
    player->statusAnswer = KVREnginePlaybackStatusStopped;

    window->window()->resize(700, 500);
    window->window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window->window()));
    MIDIAssignableSegmentedControl *transport = window->playbackControlsSegmentedControl();
    QMenu *menu = window->playbackControlsContextualMenu();

    // Other controls: the keys the delegate fills, and "Clear MIDI Note".
    struct Case
    {
        QWidget *control;
        QPoint position;
        QString name;
    };
    const Case cases[] = {
        {transport, centreOfSegment(transport, PlaylistWindowController::StopSegment), "Stop"},
        {window->alphaKeyButton(), window->alphaKeyButton()->rect().center(), "AlphaKey"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString channelKey = QStringLiteral("MIDIChannel%1Button").arg(c.name);
        const QString noteKey = QStringLiteral("MIDINote%1Button").arg(c.name);
        ASSERT_TRUE(chooseFromContextMenu(c.control, c.position, menu, window->assignMIDINoteMenuItem()));
        ASSERT_TRUE(window->learningMIDINote());
        backend->sendFromSource(QStringLiteral("Keys"), {0x93, 70, 100});
        ASSERT_TRUE(spinUntil([&] { return !window->learningMIDINote(); }));
        EXPECT_EQ(defaults.integerForKey(channelKey), 3);
        EXPECT_EQ(defaults.integerForKey(noteKey), 70);
        ASSERT_TRUE(chooseFromContextMenu(c.control, c.position, menu, window->clearMIDINoteMenuItem()));
        EXPECT_EQ(defaults.integerForKey(channelKey), 0);
        EXPECT_EQ(defaults.integerForKey(noteKey), 0);
    }

    // The play segment's menu, then "Assign MIDI Note...".
    ASSERT_TRUE(chooseFromContextMenu(transport, centreOfSegment(transport, PlaylistWindowController::PlaySegment), menu,
                                      window->assignMIDINoteMenuItem()));
    ASSERT_TRUE(window->midiAssignmentWindow()->isVisible());
    backend->sendFromSource(QStringLiteral("Keys"), {0x92, 50, 100});
    ASSERT_TRUE(spinUntil([&] { return !window->learningMIDINote(); }));
    EXPECT_FALSE(window->midiAssignmentWindow()->isVisible());
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("MIDIChannelPlayButton")), 2);
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("MIDINotePlayButton")), 50);
    EXPECT_EQ(player->recorder.count(QStringLiteral("playItem")), 0); // learned, not played

    // No window learns now: the note is the global Play.
    backend->sendFromSource(QStringLiteral("Keys"), {0x92, 50, 100});
    ASSERT_TRUE(spinUntil([&] { return player->recorder.count(QStringLiteral("playItem")) == 1; }));

    // The player reports the clip on air: its output note goes to the
    // destination, on and then off.
    EXPECT_TRUE(backend->sent().empty());
    player->statusAnswer = KVREnginePlaybackStatusPlaying;
    player->currentlyPlayingItemAnswer = item;
    window->becomePlayerDelegate();
    window->playbackItemDidChange(item);
    ASSERT_TRUE(spinUntil([&] { return backend->sent().size() >= 2; }));
    const auto sent = backend->sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent.at(0).destination, QStringLiteral("Lights"));
    ASSERT_EQ(sent.at(0).bytes.size(), 3u);
    EXPECT_EQ(sent.at(0).bytes.at(0), 0x92);
    EXPECT_EQ(sent.at(0).bytes.at(1), 64);
    EXPECT_GT(sent.at(0).bytes.at(2), 0);
    ASSERT_EQ(sent.at(1).bytes.size(), 3u);
    const bool noteOff = sent.at(1).bytes.at(0) == 0x82 || (sent.at(1).bytes.at(0) == 0x92 && sent.at(1).bytes.at(2) == 0);
    EXPECT_TRUE(noteOff);
    EXPECT_EQ(sent.at(1).bytes.at(1), 64);
    window->relinquishPlayerDelegate();

    document->close();
    delegate.reset();
    MIDIBackend::setShared(nullptr);
    for (const QString &key : kKeys)
        defaults.removeObject(key);
}
