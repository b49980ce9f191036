// The preferences window on screen: its toolbar and pane switching, window
// sizing and closing, and the Defaults, Graphics, Logs, GPI and MIDI panes,
// with a real application delegate over a recording player, the fake GPI kit
// and the fake MIDI service, and real folders. Screenshots of the panes go to
// the test artefacts.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "app/ATEMDevicePreferencesViewController.h"
#include "app/ApplicationDelegate.h"
#include "app/GPIGlobalController.h"
#include "app/KVRLiveInputViewController.h"
#include "app/PreferencesWindowController.h"
#include "platform/Defaults.h"
#include "tests/doubles/RecordingPlayerFactory.h"
#include "tests/doubles/AnsweringOperator.h"
#include "tests/doubles/FakeIOWarriorKit.h"
#include "tests/doubles/FakeMIDIBackend.h"
#include "tests/doubles/RecordingPlaybackController.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

using namespace std::chrono_literals;
using namespace vantelo::test;

// Lists read as their entries in failure messages.
static void PrintTo(const QStringList &entries, std::ostream *os)
{
    *os << '[' << entries.join(QStringLiteral(" | ")).toStdString() << ']';
}

// GoogleTest finds a PrintTo by looking in the namespace of the value's type. QString and
// QStringList are global, so both overloads stay out of the unnamed namespace below; moved into
// it, they would no longer be picked and failures would print the strings element by element. The
// quotes make an empty text or a trailing space visible.
static void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

// The settings these tests write or read, apart from the GPI port keys that allKeys() adds. The
// defaults object is shared by the whole process, so a new test that touches another key must list
// it here, or its value stays behind for the next test.
const QStringList kKeys = {
    "enableTorvexaPlayoutEngine", "logoEnabledByDefault", "defaultLogoFolderPath", "defaultLogoName",
    "asRunLogFolderPath", "technicalLogFolderPath", "JPEGDestinationFolder", "GPICommanderSerialNumber",
    "GPICommanderTriggerAllDocuments", "enableMIDI", "sendMIDIEventsToAllOpenDocuments", "MIDISourceName",
    "MIDIDestinationName", "defaultResizeMode", "playbackMode", "updateAbsoluteStartTimes", "useImagesAsLogos",
    "newV3Players",
};

// Takes the port keys from the window controller's own table, so a port added there is cleared
// between tests without an edit here.
QStringList allKeys()
{
    QStringList keys = kKeys;
    for (const auto &port : PreferencesWindowController::gpiPorts())
        keys.append(port.key);
    return keys;
}

// Entries come in index order, so comparing the result with a list checks both the wording and the
// order of a pop-up.
QStringList titles(const QComboBox *popUp)
{
    QStringList entries;
    for (int index = 0; index < popUp->count(); ++index)
        entries.append(popUp->itemText(index));
    return entries;
}

// Chooses an entry as the operator does.
void choose(QComboBox *popUp, int index)
{
    // A QComboBox emits activated for a user's choice but not for setCurrentIndex, so the signal
    // is sent by hand. That also covers choosing the entry already shown: with index 0 current,
    // setCurrentIndex(0) changes nothing, yet activated(0) still reaches the window's handler.
    popUp->setCurrentIndex(index);
    emit popUp->activated(index);
}

void writeImage(const QString &path)
{
    // A new QImage has undefined pixels, so it is filled before saving. The format written follows
    // the suffix of the path, and the callers pass names ending in .png.
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::red);
    // ASSERT macros leave the function with a bare return, which is why this helper returns void.
    // A failure here ends the helper, not the calling test.
    ASSERT_TRUE(image.save(path)) << qPrintable(path);
}

// A preferences window whose Playback test answers as the test says and
// counts the questions.
class PreferencesWithPlaybackTest : public PreferencesWindowController
{
public:
    using PreferencesWindowController::PreferencesWindowController;
    // The window calls this before it leaves the Playback pane and before it closes. False must
    // keep the pane or the window as it is; true lets the change go on.
    bool shouldChangeOrClosePlaybackPane() override
    {
        ++asked;
        return answer;
    }
    // Runs on for the life of the window and is not reset, so a test compares it with a known
    // total or with a value it read earlier.
    int asked = 0;
    bool answer = true;
};

// Each test stores the settings it wants, calls start() to build a delegate that reads them, then
// shows a window and works its controls. Settings written after start() test something else: how a
// running delegate reacts. SetUp puts the fake MIDI service in place before a delegate exists, and
// TearDown takes things down in the opposite order.
class PreferencesWindowControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Cleared here as well as in TearDown, so a test does not depend on what ran earlier in
        // the same process.
        clearDefaults();
        backend->addSource(QStringLiteral("Keys"));
        backend->addSource(QStringLiteral("Pads"));
        backend->addDestination(QStringLiteral("Lights"));
        backend->addDestination(QStringLiteral("Recorder"));
        MIDIBackend::setShared(backend);
        // The folder exists but is not stored as a setting; tests that need a logo folder store or
        // choose it themselves.
        logos = makeTempFolder(QStringLiteral("logos"));
    }

    void TearDown() override
    {
        // This controller was built on a reference to the delegate, so it goes first. The settings
        // are cleared once both are gone, and the fake MIDI service is withdrawn last, when no
        // delegate of this test can still be using it.
        ownPreferences.reset();
        delegate.reset();
        clearDefaults();
        MIDIBackend::setShared(nullptr);
    }

    static platform::Defaults &defaults() { return platform::Defaults::standard(); }
    static void clearDefaults()
    {
        for (const QString &key : allKeys())
            defaults().removeObject(key);
    }

    // A delegate through init and awakeFromNib with one player (on the GPU
    // engine or the direct one) and the GPI boxes plugged in; then its
    // preferences window, loaded and shown.
    void start(bool gpuEngine = true, const QStringList &boxes = {})
    {
        // The player's own flag and the stored setting must name the same engine, because the
        // factory below hands out players according to the stored settings.
        player->torvexaEnabled = gpuEngine;
        // The players are built with the stored engine choice.
        defaults().setValue(QStringLiteral("enableTorvexaPlayoutEngine"), gpuEngine);
        ApplicationDelegate::Configuration configuration;
        configuration.resumePlaybackCacheDirectoryPath = makeTempFolder(QStringLiteral("resume"));
        configuration.actionsFolderPath = makeTempFolder(QStringLiteral("actions"));
        configuration.systemBusConnectionName = QStringLiteral("no-such-bus");
        configuration.playerFactory = vantelo::test::RecordingPlayerFactory::handingOutForStoredSettings({player});
        // The box list is captured by value because the delegate calls this function later, on its
        // own schedule. The boxes are plugged in before the kit is handed over, so the controller
        // meets them as already present rather than as new arrivals.
        configuration.makeIOWarriorKit = [this, boxes] {
            auto made = std::make_unique<FakeIOWarriorKit>();
            // The raw pointer is taken before ownership leaves with the return. It lets a test
            // plug in more boxes later, and it is valid only as long as the delegate lives.
            kit = made.get();
            for (const QString &serial : boxes)
                made->plugIn(serial);
            return made;
        };
        delegate = std::make_unique<ApplicationDelegate>(std::move(configuration));
        // The order is part of the set-up: init first, then awakeFromNib, and only after both are
        // the GPI controller and the preferences window asked for.
        delegate->init();
        delegate->awakeFromNib();
        // The boxes found at start are listed once the kit's work has run.
        spinUntil([&] { return delegate->gpiGlobalController()->devices().size() == boxes.size(); });
        // The controller exists now, but its window is not loaded until it is first shown. Tests
        // can therefore still prepare settings or folders between start() and show().
        preferences = delegate->preferencesWindowController();
        ASSERT_NE(preferences, nullptr);
    }

    void show(PreferencesWindowController *controller)
    {
        controller->showWindow();
        // Waits with the event loop running until the window counts as visible, since the
        // isVisible() checks on panes and fields depend on their window being visible too.
        ASSERT_TRUE(spinUntil([&] { return controller->window()->isVisible(); }));
    }

    // A second controller on the same delegate whose Playback test the test
    // answers.
    PreferencesWithPlaybackTest *startWithPlaybackTest()
    {
        // The delegate from start() has a preferences controller of its own, which stays unshown
        // here. The second one has a separate window, so its question counter sees only what the
        // test does to it. The fixture keeps ownership of the returned pointer until TearDown.
        start();
        ownPreferences = std::make_unique<PreferencesWithPlaybackTest>(*delegate);
        show(ownPreferences.get());
        return ownPreferences.get();
    }

    void choosePane(PreferencesWindowController *controller, const QString &identifier)
    {
        // The identifier is the entry's visible text, spaces included, as in "Live Sources".
        // Triggering the action takes the same path as a click in the toolbar, including the
        // question asked when leaving Playback.
        QAction *entry = controller->toolbarItem(identifier);
        ASSERT_NE(entry, nullptr) << qPrintable(identifier);
        entry->trigger();
    }

    // Answers the next folder panel with the folder once it is up.
    static void answerFolderPanel(const QString &folder)
    {
        // Must be called before the click that opens the panel. The timer fires from the event
        // loop, so it works both when the click waits inside the panel's own loop and when it
        // returns at once. The folder is captured by value because this function has returned by
        // then.
        QTimer::singleShot(0, [folder] {
            QFileDialog *panel = nullptr;
            // The timer can fire before the panel is up, so the search repeats while events are
            // handled. Hidden file dialogs are passed over; a panel left from an earlier step must
            // not be taken for the new one.
            spinUntil([&] {
                for (QWidget *widget : QApplication::topLevelWidgets()) {
                    if (auto *dialog = qobject_cast<QFileDialog *>(widget); dialog && dialog->isVisible())
                        panel = dialog;
                }
                return panel != nullptr;
            });
            ASSERT_NE(panel, nullptr);
            panel->setDirectory(folder);
            // accept() is virtual, so the call through QDialog still runs the file dialog's own
            // version, with its handling of the chosen folder.
            static_cast<QDialog *>(panel)->accept(); // QFileDialog's own is protected
        });
    }

    // Takes the delegate's own window, not the one from startWithPlaybackTest(). grab() renders
    // the widget itself, so windows lying over it on the screen do not appear in the picture.
    void screenshot(const QString &name) const
    {
        const QString path = artefactPath(QStringLiteral("Preferences-%1.png").arg(name));
        EXPECT_TRUE(preferences->window()->grab().save(path)) << qPrintable(path);
    }

    // Shared with the MIDI service slot. The fixture keeps its own pointer so that a test can add
    // endpoints while the delegate is running.
    std::shared_ptr<FakeMIDIBackend> backend = std::make_shared<FakeMIDIBackend>();
    // One player serves the whole test. The tests that call start() twice hand the same object to
    // both delegates, with its engine flag changed in between.
    std::shared_ptr<RecordingPlaybackController> player = std::make_shared<RecordingPlaybackController>();
    FakeIOWarriorKit *kit = nullptr; // owned by the delegate's GPI controller
    std::unique_ptr<ApplicationDelegate> delegate;
    // Not owned. After delegate.reset() it points to nothing usable until start() sets it again.
    PreferencesWindowController *preferences = nullptr; // the delegate's
    // Declared after the delegate it refers to, so even plain member destruction, which runs in
    // reverse order, removes it first.
    std::unique_ptr<PreferencesWithPlaybackTest> ownPreferences;
    QString logos;
};

} // namespace

// --- Window, toolbar and pane switching ------------------------------------------------

TEST_F(PreferencesWindowControllerTest, ToolbarHasTheEightEntriesInOrderAndTheWindowOpensOnPlayback)
{
    start();
    EXPECT_FALSE(preferences->isWindowLoaded()); // loaded on first show
    show(preferences);

    // Position and tag are independent: "Defaults" stands first with tag 1 and "Playback" second
    // with tag 0. Both are checked, so moving an entry and renumbering one are caught separately.
    struct Entry
    {
        const char *identifier;
        int tag;
    };
    const Entry expected[] = {{"Defaults", 1}, {"Playback", 0}, {"Graphics", 6},     {"GPI", 3},
                              {"MIDI", 7},     {"ATEM", 10},    {"Logs", 5},         {"Live Sources", 9}};
    const QList<QAction *> items = preferences->preferencesToolbar()->actions();
    // Fatal on a mismatch, because the loop uses the toolbar's count to index the expected table.
    ASSERT_EQ(items.size(), std::size(expected));
    for (int index = 0; index < items.size(); ++index) {
        SCOPED_TRACE(expected[index].identifier);
        EXPECT_EQ(items[index]->text(), QString::fromLatin1(expected[index].identifier));
        EXPECT_EQ(items[index]->toolTip(), QString::fromLatin1(expected[index].identifier));
        EXPECT_EQ(items[index]->data().toInt(), expected[index].tag);
        EXPECT_FALSE(items[index]->icon().isNull());
    }
    // The window opens on Playback, the entry with tag 0, although Defaults is leftmost.
    EXPECT_EQ(preferences->selectedToolbarItem()->text(), QStringLiteral("Playback"));
    EXPECT_EQ(preferences->currentPanelView(), preferences->playbackPreferencesView());
    EXPECT_TRUE(preferences->playbackPreferencesView()->isVisible());
    // The live sources offer what the first player can play.
    EXPECT_EQ(preferences->liveInputViewController()->liveInputControllerDelegate(), player.get());
}

TEST_F(PreferencesWindowControllerTest, EachPaneResizesTheWindowKeepingItsTopAndSetsTheMinimumSize)
{
    start();
    show(preferences);
    // Read once, before the first switch, and compared after each one. A drift of a single pixel
    // per switch would therefore show up instead of being taken as the new starting point.
    const int top = preferences->window()->geometry().top();
    const int left = preferences->window()->geometry().left();
    // Taller and shorter panes in turn; the GPI pane is the tallest.
    const QStringList order{"Defaults", "GPI", "MIDI", "Graphics", "Logs", "ATEM", "Live Sources", "GPI", "Playback"};
    for (const QString &identifier : order) {
        SCOPED_TRACE(qPrintable(identifier));
        // The window and the old pane are measured before the switch, since afterwards
        // currentPanelView() is already the new pane.
        const QRect before = preferences->window()->geometry();
        const QSize oldPane = preferences->currentPanelView()->size();
        choosePane(preferences, identifier);
        QWidget *pane = preferences->currentPanelView();
        ASSERT_NE(pane, nullptr);
        EXPECT_TRUE(pane->isVisible());
        EXPECT_EQ(preferences->selectedToolbarItem()->text(), identifier);
        const QRect after = preferences->window()->geometry();
        EXPECT_EQ(after.top(), top);
        EXPECT_EQ(after.left(), left);
        // Comparing differences avoids having to know the height of the toolbar and frame. Going
        // from a pane 300 high to one 420 high must make the window exactly 120 higher, and a
        // shorter pane must shrink it by the same rule.
        EXPECT_EQ(after.height() - before.height(), pane->height() - oldPane.height());
        EXPECT_EQ(after.width() - before.width(), pane->width() - oldPane.width());
        // The minimum follows the pane shown, with 16 added to the height only: a pane of 400 by
        // 300 gives a minimum of 400 by 316. It has to be renewed with each switch, or a tall
        // pane's minimum would stop the window shrinking for a shorter one.
        EXPECT_EQ(preferences->window()->minimumSize(), QSize(pane->width(), pane->height() + 16));
        screenshot(QString(identifier).remove(QLatin1Char(' ')));
    }
    // The difference checks above would also pass if the panes were all one size; this shows that
    // at least two of them really differ.
    EXPECT_GT(preferences->gpiCommanderPreferencesView()->height(), preferences->generalPreferencesView()->height());
    // The ATEM pane is made once, on its first choice.
    ATEMDevicePreferencesViewController *atem = preferences->atemPreferencesViewController();
    ASSERT_NE(atem, nullptr);
    choosePane(preferences, QStringLiteral("ATEM"));
    EXPECT_EQ(preferences->atemPreferencesViewController(), atem);
}

TEST_F(PreferencesWindowControllerTest, ThePlaybackTestIsAskedOnlyWhenLeavingPlaybackAndCanKeepIt)
{
    PreferencesWithPlaybackTest *window = startWithPlaybackTest();

    // Refused: the Playback pane and its entry stay.
    window->answer = false;
    choosePane(window, QStringLiteral("GPI"));
    // The running total is the proof in this test: 1 after the refused toolbar entry, 2 after the
    // refused command, 3 after the accepted switch, and still 3 at the end.
    EXPECT_EQ(window->asked, 1);
    EXPECT_EQ(window->currentPanelView(), window->playbackPreferencesView());
    // Triggering the GPI entry may already have moved the toolbar's selection, so a refusal has to
    // leave the entry matching the pane as well as the pane itself.
    EXPECT_EQ(window->selectedToolbarItem()->text(), QStringLiteral("Playback"));
    // The command takes a different way in than the toolbar but must put the same question and
    // respect the same refusal.
    window->showLiveInputPreferences();
    EXPECT_EQ(window->asked, 2);
    EXPECT_EQ(window->currentPanelView(), window->playbackPreferencesView());
    EXPECT_EQ(window->selectedToolbarItem()->text(), QStringLiteral("Playback"));

    // Accepted: the pane changes; between other panes nobody is asked.
    window->answer = true;
    choosePane(window, QStringLiteral("Defaults"));
    EXPECT_EQ(window->asked, 3);
    EXPECT_EQ(window->currentPanelView(), window->generalPreferencesView());
    // The window is on Defaults when this starts. The list ends with Defaults too, so five
    // switches run without Playback being the pane that is left.
    for (const char *identifier : {"GPI", "MIDI", "Logs", "Graphics", "Defaults"})
        choosePane(window, QString::fromLatin1(identifier));
    EXPECT_EQ(window->asked, 3);

    // The live pane as its toolbar entry: shown and selected.
    window->showLiveInputPreferences();
    EXPECT_EQ(window->currentPanelView(), window->liveInputViewController());
    EXPECT_EQ(window->selectedToolbarItem()->text(), QStringLiteral("Live Sources"));
    // Coming back to Playback asks nothing.
    choosePane(window, QStringLiteral("Playback"));
    // The pane left here is Live Sources. Entering Playback is not leaving it, so the count stays
    // at 3.
    EXPECT_EQ(window->asked, 3);
}

TEST_F(PreferencesWindowControllerTest, ClosingAsksThePlaybackTestFromAnyPaneThenStoresBothLogFolders)
{
    PreferencesWithPlaybackTest *window = startWithPlaybackTest();
    choosePane(window, QStringLiteral("Logs"));
    // Going from Playback to Logs has already asked once, so the count is read here and the close
    // is measured against it.
    const int asked = window->asked;
    const QString asRun = makeTempFolder(QStringLiteral("asrun-typed"));
    const QString technical = makeTempFolder(QStringLiteral("technical-typed"));
    // Typed, not yet confirmed with Return.
    window->asRunLogTextField()->setText(asRun);
    // setText() does not emit editingFinished, so both folders exist only as text in their fields.
    // Closing has to read the fields itself.
    window->technicalLogTextField()->setText(technical);

    window->answer = false;
    // close() returns false when the window refuses its close event. The Logs pane is showing, so
    // the question is asked here although switching away from this pane would not ask it.
    EXPECT_FALSE(window->window()->close());
    EXPECT_EQ(window->asked, asked + 1);
    EXPECT_TRUE(window->window()->isVisible());
    // The order matters: the question comes before the storing. If the folders were stored first,
    // a refused close would still have changed the setting.
    EXPECT_NE(defaults().stringForKey(QStringLiteral("asRunLogFolderPath")), asRun);

    window->answer = true;
    EXPECT_TRUE(window->window()->close());
    EXPECT_FALSE(window->window()->isVisible());
    EXPECT_EQ(defaults().stringForKey(QStringLiteral("asRunLogFolderPath")), asRun);
    EXPECT_EQ(defaults().stringForKey(QStringLiteral("technicalLogFolderPath")), technical);
}

TEST_F(PreferencesWindowControllerTest, TheDelegatesCommandsShowTheWindowAndItsLivePane)
{
    start();
    // The window has not been shown yet, so this one call has to load it, show it and bring up the
    // live pane.
    delegate->showLivePreferences();
    ASSERT_TRUE(spinUntil([&] { return preferences->window()->isVisible(); }));
    EXPECT_EQ(preferences->currentPanelView(), preferences->liveInputViewController());
    EXPECT_EQ(preferences->selectedToolbarItem()->text(), KVRLiveInputViewController::kIdentifier);
}

// --- Defaults pane ---------------------------------------------------------------------

TEST_F(PreferencesWindowControllerTest, DefaultsPaneShowsAndStoresTheFourSettings)
{
    // Stored before start() so that the pane is filled from them: 1 must read as "Letterbox" and 3
    // as "Chain". The key updateAbsoluteStartTimes is left unset on purpose, and its box must come
    // up unchecked.
    defaults().setValue(QStringLiteral("defaultResizeMode"), 1);
    defaults().setValue(QStringLiteral("playbackMode"), 3);
    defaults().setValue(QStringLiteral("useImagesAsLogos"), true);
    start();
    show(preferences);
    choosePane(preferences, QStringLiteral("Defaults"));
    EXPECT_EQ(preferences->resizeModePopUpButton()->currentText(), QStringLiteral("Letterbox"));
    EXPECT_EQ(preferences->defaultPlaybackModePopUpButton()->currentText(), QStringLiteral("Chain"));
    EXPECT_FALSE(preferences->updateStartTimesCheckBox()->isChecked());
    EXPECT_TRUE(preferences->useImagesAsLogosCheckBox()->isChecked());
    EXPECT_TRUE(preferences->updateStartTimesCheckBox()->isEnabled());
    EXPECT_TRUE(preferences->useImagesAsLogosCheckBox()->isEnabled());

    // Each pop-up stores the tag of its entry.
    const QList<int> resizeTags{0, 1, 2};
    // The bound is the pop-up's count while the expected tags are a fixed list of three, so an
    // entry added to the pop-up needs a tag added to that list.
    for (int index = 0; index < preferences->resizeModePopUpButton()->count(); ++index) {
        choose(preferences->resizeModePopUpButton(), index);
        EXPECT_EQ(defaults().integerForKey(QStringLiteral("defaultResizeMode")), resizeTags[index]);
    }
    const QStringList modes{"Normal", "Stop", "Hold Last Frame", "Chain", "Loop"};
    // Comparing the titles first gives the loop below its meaning: the number stored is the
    // position in this list, so "Stop" is 1 and "Loop" is 4.
    ASSERT_EQ(titles(preferences->defaultPlaybackModePopUpButton()), modes);
    for (int index = 0; index < modes.size(); ++index) {
        choose(preferences->defaultPlaybackModePopUpButton(), index);
        EXPECT_EQ(defaults().integerForKey(QStringLiteral("playbackMode")), index);
    }
    // The two boxes start in opposite states, so one click on each covers both directions: unset
    // becomes true, and true becomes false.
    preferences->updateStartTimesCheckBox()->click();
    preferences->useImagesAsLogosCheckBox()->click();
    EXPECT_TRUE(defaults().boolForKey(QStringLiteral("updateAbsoluteStartTimes")));
    EXPECT_FALSE(defaults().boolForKey(QStringLiteral("useImagesAsLogos")));
}

// --- Graphics pane and logo controls ---------------------------------------------------

TEST_F(PreferencesWindowControllerTest, GraphicsPaneFollowsTheEngineThroughTabPagesSparingImageLabels)
{
    struct Case
    {
        bool gpuEngine;
        bool controlsEnabled;
        bool warningShown;
        // The vertical position of the controls inside the pane: 0 while the warning is shown, 57
        // while it is hidden.
        int contentY;
    };
    for (const Case &check : {Case{false, false, true, 0}, Case{true, true, false, 57}}) {
        SCOPED_TRACE(check.gpuEngine ? "GPU engine" : "direct engine");
        start(check.gpuEngine);
        show(preferences);
        // The extra widgets go in after the window is loaded and before the Graphics pane is
        // chosen, because choosing the pane is what makes the window walk its controls.
        QWidget *content = preferences->graphicsControlsContentView();
        // A tab widget of two pages (the second not shown), an image label
        // and an input widget with a widget of its own inside; hidden, as
        // the walk takes hidden widgets too.
        auto *tabs = new QTabWidget(content);
        auto *first = new QWidget;
        auto *firstField = new QLineEdit(first);
        auto *second = new QWidget;
        auto *secondSpin = new QSpinBox(second);
        tabs->addTab(first, QStringLiteral("One"));
        tabs->addTab(second, QStringLiteral("Two"));
        auto *image = new QLabel(second);
        QPixmap picture(8, 8);
        picture.fill(Qt::blue);
        image->setPixmap(picture);
        image->setEnabled(!check.controlsEnabled); // the opposite of what the walk would give
        auto *button = new QPushButton(QStringLiteral("Holder"), content);
        auto *inner = new QLineEdit(button);
        // Given the opposite state too, but checked below through WA_ForceDisabled. Qt sets that
        // attribute when a widget itself is disabled, not when it merely inherits the state from
        // its parent. With the direct engine the holder is disabled and isEnabled() would be false
        // here whatever the walk did; the attribute still shows that the widget was left enabled.
        inner->setEnabled(!check.controlsEnabled);
        tabs->hide();
        button->hide();
        // Starting from the wrong state means the checks can pass only if the walk really reached
        // both fields, one on the current page and one on the page behind it.
        firstField->setEnabled(!check.controlsEnabled);
        secondSpin->setEnabled(!check.controlsEnabled);

        choosePane(preferences, QStringLiteral("Graphics"));
        EXPECT_EQ(preferences->noTorvexaEngineWarningField()->isVisible(), check.warningShown);
        EXPECT_EQ(content->pos(), QPoint(0, check.contentY));
        // The controls have different classes, so the list type is spelled out; a bare braced list
        // of unlike pointers has no common type to deduce.
        for (QWidget *control : std::initializer_list<QWidget *>{
                 preferences->defaultLogoPopUpButton(), preferences->overlayLogoByDefaultCheckBox(),
                 preferences->selectLogoFolderButton(), preferences->folderPathField(), firstField, secondSpin,
                 button}) {
            SCOPED_TRACE(qPrintable(control->metaObject()->className()));
            EXPECT_EQ(control->isEnabled(), check.controlsEnabled);
        }
        // isEnabled() is also false when a parent is disabled. In the direct-engine round the
        // label must still read as enabled, so this check also shows that the walk leaves the tab
        // widget and its pages enabled and changes just the controls on them.
        EXPECT_EQ(image->isEnabled(), !check.controlsEnabled);
        // The holder's own widget keeps the state it was given.
        EXPECT_EQ(inner->testAttribute(Qt::WA_ForceDisabled), check.controlsEnabled);
        // The pane with the GPU engine is already pictured by the pane-switching test, so only the
        // other look is saved here.
        if (!check.gpuEngine)
            screenshot(QStringLiteral("GraphicsWithoutGPUEngine"));
        // Done before the next round, because start() builds the new delegate before assigning it.
        // Without this, two delegates would exist together for a moment, sharing the player and
        // the settings.
        delegate.reset();
    }
}

TEST_F(PreferencesWindowControllerTest, LogoControlsAreOffWithTheDirectEngineWithoutChangingTheSetting)
{
    writeImage(logos + QStringLiteral("/station.png"));
    defaults().setValue(QStringLiteral("defaultLogoFolderPath"), logos);
    defaults().setValue(QStringLiteral("defaultLogoName"), QStringLiteral("station.png"));
    defaults().setValue(QStringLiteral("logoEnabledByDefault"), true);

    struct Case
    {
        bool gpuEngine;
        // -1 means that no entry is shown as chosen, which differs from index 0, the first logo.
        int selected;
        bool checked;
    };
    for (const Case &check : {Case{false, -1, false}, Case{true, 0, true}}) {
        SCOPED_TRACE(check.gpuEngine ? "GPU engine" : "direct engine");
        start(check.gpuEngine);
        // The folder is read in the background, so the window is shown once the list has arrived.
        // The delegate lists the logos with either engine; only the window's controls depend on
        // it.
        ASSERT_TRUE(spinUntil([&] { return delegate->logoFilenames() == QStringList{"station.png"}; }));
        show(preferences);
        EXPECT_EQ(preferences->defaultLogoPopUpButton()->isEnabled(), check.gpuEngine);
        EXPECT_EQ(preferences->overlayLogoByDefaultCheckBox()->isEnabled(), check.gpuEngine);
        EXPECT_EQ(preferences->selectLogoFolderButton()->isEnabled(), check.gpuEngine);
        EXPECT_EQ(preferences->defaultLogoPopUpButton()->currentIndex(), check.selected);
        EXPECT_EQ(preferences->overlayLogoByDefaultCheckBox()->isChecked(), check.checked);
        EXPECT_EQ(preferences->folderPathField()->text(), logos);
        // The unchecked box is display only. The first round runs with the direct engine, and the
        // second relies on the same stored values to show index 0 and a checked box, so writing
        // the displayed state back would break it.
        EXPECT_TRUE(defaults().boolForKey(QStringLiteral("logoEnabledByDefault")));
        EXPECT_EQ(delegate->defaultLogoFileName(), QStringLiteral("station.png"));
        delegate.reset();
    }
}

TEST_F(PreferencesWindowControllerTest, LogoPopUpFollowsTheFolderAndStoresTheChoiceNoneIncluded)
{
    start();
    show(preferences);
    choosePane(preferences, QStringLiteral("Graphics"));

    // The folder button: an empty folder gives the single title "none".
    answerFolderPanel(logos);
    preferences->selectLogoFolderButton()->click();
    // Read straight after the click, without waiting: the panel is opened, answered and closed
    // while click() runs. The pop-up's titles come later, which is why they are waited for.
    EXPECT_EQ(delegate->logoFolderPath(), logos);
    EXPECT_EQ(preferences->folderPathField()->text(), logos);
    ASSERT_TRUE(spinUntil([&] { return titles(preferences->defaultLogoPopUpButton()) == QStringList{"none"}; }))
        << qPrintable(titles(preferences->defaultLogoPopUpButton()).join(", "));
    // "none" is probably current already, so this relies on choose() sending activated even when
    // the index does not change. The title itself is stored, as a real value rather than a missing
    // key.
    choose(preferences->defaultLogoPopUpButton(), 0);
    EXPECT_EQ(defaults().stringForKey(QStringLiteral("defaultLogoName")), QStringLiteral("none"));

    // A logo added to the folder refills the pop-up.
    writeImage(logos + QStringLiteral("/corner.png"));
    // The longer limit leaves time for the change in the folder to be noticed. "none" must
    // disappear, since it stands in for an empty list and is not an entry beside the logos.
    ASSERT_TRUE(spinUntil([&] { return titles(preferences->defaultLogoPopUpButton()) == QStringList{"corner.png"}; },
                          10s))
        << qPrintable(titles(preferences->defaultLogoPopUpButton()).join(", "));
    // Index 0 again, but with another title behind it: what is stored is the name, not the
    // position.
    choose(preferences->defaultLogoPopUpButton(), 0);
    EXPECT_EQ(defaults().stringForKey(QStringLiteral("defaultLogoName")), QStringLiteral("corner.png"));

    // The check box stores at once; the path field's action changes the folder.
    preferences->overlayLogoByDefaultCheckBox()->click();
    EXPECT_TRUE(defaults().boolForKey(QStringLiteral("logoEnabledByDefault")));
    const QString other = makeTempFolder(QStringLiteral("other-logos"));
    // Setting the text does not count as editing, so the signal that a Return or a loss of focus
    // would send is emitted by hand.
    preferences->folderPathField()->setText(other);
    emit preferences->folderPathField()->editingFinished();
    EXPECT_EQ(delegate->logoFolderPath(), other);
    EXPECT_EQ(defaults().stringForKey(QStringLiteral("defaultLogoFolderPath")), other);
}

TEST_F(PreferencesWindowControllerTest, FrameGrabFolderButtonStoresTheChosenFolder)
{
    start();
    show(preferences);
    choosePane(preferences, QStringLiteral("Graphics"));
    const QString grabs = makeTempFolder(QStringLiteral("grabs"));
    // Queued before the click, so that the panel finds its answer waiting.
    answerFolderPanel(grabs);
    preferences->selectDestinationFolderButton()->click();
    ASSERT_TRUE(spinUntil([&] { return defaults().stringForKey(QStringLiteral("JPEGDestinationFolder")) == grabs; }));
}

// --- Logs pane -------------------------------------------------------------------------

TEST_F(PreferencesWindowControllerTest, LogsPaneFieldsAndFolderButtonsStoreTheirFolders)
{
    // These folders need not exist. The fields have to show the stored text as it is.
    defaults().setValue(QStringLiteral("asRunLogFolderPath"), QStringLiteral("/stored/asrun"));
    defaults().setValue(QStringLiteral("technicalLogFolderPath"), QStringLiteral("/stored/technical"));
    start();
    show(preferences);
    choosePane(preferences, QStringLiteral("Logs"));
    EXPECT_TRUE(preferences->asRunLogsSubView()->isVisible());
    EXPECT_EQ(preferences->asRunLogTextField()->text(), QStringLiteral("/stored/asrun"));
    EXPECT_EQ(preferences->technicalLogTextField()->text(), QStringLiteral("/stored/technical"));

    struct Case
    {
        // The same key serves as the setting's name, the label in failure messages and the stem of
        // the temporary folders' names.
        const char *key;
        QLineEdit *field;
        const char *buttonName;
    };
    const Case cases[] = {
        {"asRunLogFolderPath", preferences->asRunLogTextField(), "selectAsRunLogsFolderButton"},
        {"technicalLogFolderPath", preferences->technicalLogTextField(), "selectTechnicalLogsFolderButton"},
    };
    for (const Case &check : cases) {
        SCOPED_TRACE(check.key);
        const QString key = QString::fromLatin1(check.key);
        // The field's action.
        const QString typed = makeTempFolder(key + QStringLiteral("-typed"));
        check.field->setText(typed);
        emit check.field->editingFinished();
        EXPECT_EQ(defaults().stringForKey(key), typed);
        // The folder button: a panel on the window.
        const QString chosen = makeTempFolder(key + QStringLiteral("-chosen"));
        // The button is found by its object name, so the names in the table must match those set
        // in the window.
        auto *button = preferences->window()->findChild<QPushButton *>(QString::fromLatin1(check.buttonName));
        ASSERT_NE(button, nullptr);
        answerFolderPanel(chosen);
        button->click();
        // Storing is waited for and the field is read afterwards, so the field must be up to date
        // by the time the setting is.
        ASSERT_TRUE(spinUntil([&] { return defaults().stringForKey(key) == chosen; }));
        EXPECT_EQ(check.field->text(), chosen);
    }
}

// --- GPI pane --------------------------------------------------------------------------

TEST_F(PreferencesWindowControllerTest, GPIPortsAreRefusedOnlyWhenTakenByAnActionOfTheSameKind)
{
    // Turns a setting's key into its row in the port table. gpiPortPopUpButton() takes the same
    // row number, so the cases can name ports by key and do not depend on the table's order. A key
    // missing from the table gives -1, which is not a valid row.
    const auto row = [](const char *key) {
        const auto &ports = PreferencesWindowController::gpiPorts();
        for (int index = 0; index < ports.size(); ++index) {
            if (ports[index].key == QLatin1String(key))
                return index;
        }
        return -1;
    };
    // The starting position: inputs 3 and 5 and output 2 are taken. The cases below are built on
    // these three numbers.
    defaults().setValue(QStringLiteral("GPICommanderSelectNextClipInputIndex"), 3);
    defaults().setValue(QStringLiteral("GPICommanderStopInputIndex"), 5);
    defaults().setValue(QStringLiteral("GPICommanderPausedOutputIndex"), 2);
    start();
    show(preferences);
    choosePane(preferences, QStringLiteral("GPI"));
    // Must be alive before the first refused choice, as it answers the alert with OK; otherwise
    // the alert would wait for a person. It also records each question, its text and its buttons.
    AnsweringOperator answering(QStringLiteral("OK"));

    // Every port pop-up: "<None>", then its 24 inputs or 8 outputs.
    for (int index = 0; index < PreferencesWindowController::gpiPorts().size(); ++index) {
        const auto &port = PreferencesWindowController::gpiPorts()[index];
        const QStringList entries = titles(preferences->gpiPortPopUpButton(index));
        SCOPED_TRACE(qPrintable(port.key));
        ASSERT_EQ(entries.size(), port.isInput ? 25 : 9);
        EXPECT_EQ(entries.first(), QStringLiteral("<None>"));
        EXPECT_EQ(entries.last(), port.isInput ? QStringLiteral("In 24") : QStringLiteral("Out 8"));
    }
    // Entry 0 is "<None>", so the index of an entry equals its port number, and a stored 5 is
    // shown as "In 5".
    EXPECT_EQ(preferences->gpiPortPopUpButton(row("GPICommanderStopInputIndex"))->currentText(), "In 5");

    struct Case
    {
        const char *key;
        int chosen;
        bool refused;
        // What the pop-up shows and what is stored are checked separately, because a refused
        // choice has already changed the pop-up and must be turned back there.
        int shownAfter;
        int storedAfter;
    };
    // The rows run in order and build on each other. Row two gives output 3 to the playing tally,
    // which is why row three is refused output 3 and stays at 2. The stop input stays at 5 after
    // row one, goes to 0 in row four and ends at 4. Reordering the rows changes the expected
    // values.
    const Case cases[] = {
        // Input 3 is select-next-clip's.
        {"GPICommanderStopInputIndex", 3, true, 5, 5},
        // Output 3 is free: outputs are not inputs.
        {"GPICommanderPlayingOutputIndex", 3, false, 3, 3},
        // The paused tally's own output 2 is no conflict; another output is.
        {"GPICommanderPausedOutputIndex", 3, true, 2, 2},
        // "<None>" never conflicts, though most actions have none.
        {"GPICommanderStopInputIndex", 0, false, 0, 0},
        {"GPICommanderPauseInputIndex", 0, false, 0, 0},
        {"GPICommanderStopInputIndex", 4, false, 4, 4},
    };
    for (const Case &check : cases) {
        SCOPED_TRACE(QStringLiteral("%1 -> %2").arg(check.key).arg(check.chosen).toStdString());
        // The recorder keeps its list across the rows, so the number of alerts for one row is the
        // growth since this point.
        const qsizetype questions = answering.questions.size();
        QComboBox *popUp = preferences->gpiPortPopUpButton(row(check.key));
        choose(popUp, check.chosen);
        EXPECT_EQ(answering.questions.size() - questions, check.refused ? 1 : 0);
        if (check.refused) {
            EXPECT_EQ(answering.questions.last(), QStringLiteral("Duplicate Port Error!"));
            EXPECT_EQ(answering.informativeTexts.last(),
                      QStringLiteral("This GPI port is already in use by another action."));
            EXPECT_EQ(answering.buttons.last(), QStringList{"OK"});
        }
        EXPECT_EQ(popUp->currentIndex(), check.shownAfter);
        EXPECT_EQ(defaults().integerForKey(QString::fromLatin1(check.key)), check.storedAfter);
        // Choosing "<None>" has to store a 0. The number alone does not tell a stored 0 from a key
        // that was not written, which matters for the pause input, not stored before its row.
        EXPECT_TRUE(defaults().contains(QString::fromLatin1(check.key)));
    }
}

TEST_F(PreferencesWindowControllerTest, GPIBoxPopUpListsTheBoxesAndKeepsAnAbsentStoredBox)
{
    defaults().setValue(QStringLiteral("GPICommanderSerialNumber"), QStringLiteral("0000ABCD"));
    defaults().setValue(QStringLiteral("GPICommanderTriggerAllDocuments"), true);
    // No box is plugged in, so the stored serial number has no entry to match.
    start(true, {});
    show(preferences);
    QComboBox *boxes = preferences->gpiCommanderPopUpButton();
    EXPECT_EQ(titles(boxes), QStringList{"<None>"});
    // With the stored box absent nothing is selected. Showing "<None>" would suggest that the
    // operator had chosen to use no box.
    EXPECT_EQ(boxes->currentIndex(), -1);
    EXPECT_EQ(defaults().stringForKey(QStringLiteral("GPICommanderSerialNumber")), QStringLiteral("0000ABCD"));
    EXPECT_TRUE(preferences->gpiCommanderAllOpenDocumentsCheckBox()->isChecked());

    // Boxes plugged in later refill the pop-up; the stored one is shown.
    kit->plugIn(QStringLiteral("00001111"));
    kit->plugIn(QStringLiteral("0000ABCD"));
    // Three entries are "<None>" and the two boxes. Waiting for the full count avoids checking the
    // list after only the first box has arrived.
    ASSERT_TRUE(spinUntil([&] { return titles(boxes).size() == 3; })) << qPrintable(titles(boxes).join(", "));
    EXPECT_EQ(titles(boxes), (QStringList{"<None>", "00001111", "0000ABCD"}));
    EXPECT_EQ(boxes->currentText(), QStringLiteral("0000ABCD"));

    choose(boxes, 1);
    EXPECT_EQ(defaults().stringForKey(QStringLiteral("GPICommanderSerialNumber")), QStringLiteral("00001111"));
    // Choosing no box stores the text "<None>" itself; the key is not removed.
    choose(boxes, 0);
    EXPECT_EQ(defaults().stringForKey(QStringLiteral("GPICommanderSerialNumber")), QStringLiteral("<None>"));
    preferences->gpiCommanderAllOpenDocumentsCheckBox()->click();
    EXPECT_FALSE(defaults().boolForKey(QStringLiteral("GPICommanderTriggerAllDocuments")));
}

// --- MIDI pane -------------------------------------------------------------------------

TEST_F(PreferencesWindowControllerTest, MIDICheckBoxTurnsMIDIOnAndTheFirstEndpointsBecomeTheChoice)
{
    start();
    show(preferences);
    choosePane(preferences, QStringLiteral("MIDI"));
    EXPECT_FALSE(preferences->enableMIDICheckBox()->isChecked());
    for (QWidget *control : std::initializer_list<QWidget *>{preferences->midiInputDevicePopUpButton(),
                                                             preferences->midiOutputDevicePopUpButton(),
                                                             preferences->midiAllOpenDocumentsCheckBox()})
        EXPECT_FALSE(control->isEnabled());

    // One click has to do the whole chain: store the setting, create the MIDI controller, fill and
    // enable the pop-ups, and connect the first source and destination.
    preferences->enableMIDICheckBox()->click();
    EXPECT_TRUE(defaults().boolForKey(QStringLiteral("enableMIDI")));
    EXPECT_NE(delegate->midiController(), nullptr);
    for (QWidget *control : std::initializer_list<QWidget *>{preferences->midiInputDevicePopUpButton(),
                                                             preferences->midiOutputDevicePopUpButton(),
                                                             preferences->midiAllOpenDocumentsCheckBox()})
        EXPECT_TRUE(control->isEnabled());
    // Nothing was stored: the first endpoints are chosen, stored and in use.
    EXPECT_EQ(titles(preferences->midiInputDevicePopUpButton()), (QStringList{"Keys", "Pads"}));
    EXPECT_EQ(preferences->midiInputDevicePopUpButton()->currentText(), QStringLiteral("Keys"));
    EXPECT_EQ(preferences->midiOutputDevicePopUpButton()->currentText(), QStringLiteral("Lights"));
    EXPECT_EQ(defaults().stringForKey(QStringLiteral("MIDISourceName")), QStringLiteral("Keys"));
    EXPECT_EQ(defaults().stringForKey(QStringLiteral("MIDIDestinationName")), QStringLiteral("Lights"));
    // Showing a name is not enough: the delegate must hold real connections to the endpoints that
    // were chosen for the operator.
    EXPECT_NE(delegate->midiSourceConnection(), nullptr);
    EXPECT_NE(delegate->midiDestinationConnection(), nullptr);

    // The choices and the all-documents box store at once.
    choose(preferences->midiInputDevicePopUpButton(), 1);
    choose(preferences->midiOutputDevicePopUpButton(), 1);
    EXPECT_EQ(defaults().stringForKey(QStringLiteral("MIDISourceName")), QStringLiteral("Pads"));
    EXPECT_EQ(defaults().stringForKey(QStringLiteral("MIDIDestinationName")), QStringLiteral("Recorder"));
    preferences->midiAllOpenDocumentsCheckBox()->click();
    EXPECT_TRUE(defaults().boolForKey(QStringLiteral("sendMIDIEventsToAllOpenDocuments")));

    // Off again.
    preferences->enableMIDICheckBox()->click();
    EXPECT_FALSE(defaults().boolForKey(QStringLiteral("enableMIDI")));
    // Turning MIDI off takes the controller away again, not just the setting.
    EXPECT_EQ(delegate->midiController(), nullptr);
    EXPECT_FALSE(preferences->midiInputDevicePopUpButton()->isEnabled());
}

TEST_F(PreferencesWindowControllerTest, MIDIRefillShowsTheStoredEndpointsWhenListed)
{
    // Stored before start(), so MIDI comes up with the delegate and not through the check box.
    // "Pads" is the second source and "Gone" matches no destination of the fake service.
    defaults().setValue(QStringLiteral("enableMIDI"), true);
    defaults().setValue(QStringLiteral("MIDISourceName"), QStringLiteral("Pads"));
    defaults().setValue(QStringLiteral("MIDIDestinationName"), QStringLiteral("Gone"));
    start();
    show(preferences);
    EXPECT_TRUE(preferences->enableMIDICheckBox()->isChecked());
    EXPECT_EQ(preferences->midiInputDevicePopUpButton()->currentText(), QStringLiteral("Pads"));
    // The stored destination is not listed: none is shown, the setting stays.
    EXPECT_EQ(preferences->midiOutputDevicePopUpButton()->currentIndex(), -1);
    // Contrast with the test before: the first endpoint is taken only when nothing is stored. A
    // stored name that is absent is kept, so the choice is still there if the device returns.
    EXPECT_EQ(defaults().stringForKey(QStringLiteral("MIDIDestinationName")), QStringLiteral("Gone"));

    // An endpoint that comes later is listed, and the stored one still shown.
    backend->addSource(QStringLiteral("Drums"));
    ASSERT_TRUE(spinUntil([&] { return titles(preferences->midiInputDevicePopUpButton()).size() == 3; }, 5s))
        << qPrintable(titles(preferences->midiInputDevicePopUpButton()).join(", "));
    // Refilling the list must not fall back to its first entry. "Keys" stands first, so a lost
    // selection would show up here.
    EXPECT_EQ(preferences->midiInputDevicePopUpButton()->currentText(), QStringLiteral("Pads"));
}
