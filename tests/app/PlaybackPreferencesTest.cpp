// The Playback pane of the preferences window: the output pop-up over the
// process's device registry (test outputs the test makes appear, disappear
// and turn busy), the output's settings view, Stop, Apply, the engine choice
// and the question asked when the pane is left, with a real application
// delegate whose hardware check the test answers, a recording player that
// uses the outputs' own settings views, and an answering operator.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "KVRIOLib/devices/KVRDevice.h"
#include "KVRIOLib/devices/KVRDeviceController.h"
#include "KVRIOLib/devices/KVRDeviceControllerProtocol.h"
#include "KVRIOLib/playout/DevicePlaybackController.h"
#include "KVRIOLib/playout/KVREngineBase.h"
#include "app/ApplicationDelegate.h"
#include "app/PreferencesWindowController.h"
#include "platform/Defaults.h"
#include "platform/NotificationCenter.h"
#include "tests/doubles/RecordingPlayerFactory.h"
#include "tests/doubles/AnsweringOperator.h"
#include "tests/doubles/NeutralDeviceOutput.h"
#include "tests/doubles/RecordingPlaybackController.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;
using namespace vantelo::test;

// Test output goes through this overload because googletest looks PrintTo up in the namespace of
// the argument's type. The Qt types live in the global namespace, so both overloads stand outside
// the anonymous one below. A two-entry list prints as [Alpha | Beta].
static void PrintTo(const QStringList &entries, std::ostream *os)
{
    *os << '[' << entries.join(QStringLiteral(" | ")).toStdString() << ']';
}

// Without this overload a QString would be printed as a container, character by character. The
// quotes make an empty text or a trailing space visible in a failure message.
static void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

// The defaults entry under this key is a list with one map per player. The tests write it before
// start(), so that the delegate finds it while loading, and read it back to see what was saved.
const QString kPlayersKey = QStringLiteral("newV3Players");

// The frames the virtual output's sink has written since its start, as its
// plug-in counts them (-1: no such plug-in).
qint64 framesWrittenBy(const KVRDeviceOutput &output)
{
    // The controllers are asked in turn and the first one that has the method answers.
    // invokeMethod returns false for a plug-in without a matching outputStatistics, and the loop
    // goes on to the next.
    const auto registry = KVREngineBase::deviceController();
    if (!registry)
        return -1;
    for (QObject *plugin : registry->deviceControllers()) {
        QVariantMap statistics;
        // The call has to be direct, since a queued one could not hand back a return value. An
        // answer without the framesWritten key reads as 0, which stays distinct from the -1 of no
        // answer at all.
        if (QMetaObject::invokeMethod(plugin, "outputStatistics", Qt::DirectConnection,
                                      Q_RETURN_ARG(QVariantMap, statistics), Q_ARG(QString, output.uniqueID())))
            return statistics.value(QStringLiteral("framesWritten")).toLongLong();
    }
    return -1;
}
// start() writes this flag together with the recording player's engine state, so the two agree
// when the pane loads. TearDown removes it again.
const QString kEngineKey = QStringLiteral("enableTorvexaPlayoutEngine");

// An output with a settings view of its own: one field whose edits make the
// output dirty until they are applied (setSettingsDictionary) or reverted.
class SettingsOutput : public NeutralDeviceOutput
{
public:
    // The view height is given by the test so that the pane's and the window's sizes can be
    // predicted. Heights of 140 and 60, for example, must change the window by 80.
    SettingsOutput(QString name, int viewHeight) : m_name(std::move(name)), m_viewHeight(viewHeight) {}
    // The output owns its view, even while the pane has it as a child. If a parent widget was
    // destroyed first and took the view along, the guarded pointer is null and the delete does
    // nothing. The field goes with the view as its child.
    ~SettingsOutput() override { delete m_view; }

    QString name() const override { return m_name; }
    // The identifier is built from the name in the same form that storePlayer() writes, so a
    // stored "PaneTest/Alpha" matches the output added as Alpha.
    QString uniqueID() const override { return QStringLiteral("PaneTest/") + m_name; }
    int32_t deviceType() const override { return KVRDeviceTypeVNTVOther; }
    bool isRunning() const override { return false; }
    bool startPlayback(QString *) override { return false; }
    void stopPlayback() override {}
    void setDelegate(KVRDeviceOutputDelegate *) override {}
    QList<std::shared_ptr<const KVRDeviceDisplayMode>> availableDisplayModes() const override { return {}; }
    std::shared_ptr<const KVRDeviceDisplayMode> selectedDisplayMode() const override { return nullptr; }
    void setSelectedDisplayMode(const std::shared_ptr<const KVRDeviceDisplayMode> &) override {}
    uint32_t bufferFormat() const override { return 0x32767579; }
    platform::AudioStreamBasicDescription audioStreamBasicDescription() const override { return {}; }
    uint32_t numberOfChannels() const override { return 2; }
    uint32_t bitsPerChannel() const override { return 16; }
    bool isBusy() const override { return busy.load(); }

    QWidget *settingsView() override
    {
        // The view is made on the first request and handed out again afterwards, so tests can
        // compare shownView() with settingsView() by pointer. Had a parent destroyed it, the next
        // request would build a new one from the applied value, without the lost edit.
        if (!m_view) {
            m_view = new QWidget;
            m_view->setObjectName(m_name + QStringLiteral(" settings"));
            m_field = new QLineEdit(m_applied, m_view);
            m_view->resize(300, m_viewHeight);
        }
        return m_view;
    }
    // The view's value while it holds an edit, as a plug-in answers.
    QVariantMap settingsDictionary() const override
    {
        // With "first" applied and "edited" in the field, the answer is value "edited" and dirty
        // true. After a revert, or before there is a view, it is the applied value and dirty
        // false.
        return {{QStringLiteral("value"), isDirty() ? m_field->text() : m_applied},
                {QStringLiteral("dirty"), isDirty()}};
    }
    void setSettingsDictionary(const QVariantMap &settings) override
    {
        // A map without a value keeps what was applied. The field is then rewritten from it, so
        // this call leaves the output clean in every case: an empty map drops a pending edit just
        // as revertDirtySettings() does.
        m_applied = settings.value(QStringLiteral("value"), m_applied).toString();
        if (m_field)
            m_field->setText(m_applied);
    }
    void revertDirtySettings() override
    {
        // Only the text goes back. The applied value was never touched by the edit, so nothing
        // else needs restoring.
        if (m_field)
            m_field->setText(m_applied);
    }

    // Dirtiness is worked out by comparison and not kept as a flag. Typing the applied value back
    // makes the output clean again, and an output whose view was never requested cannot be dirty.
    bool isDirty() const { return m_field && m_field->text() != m_applied; }
    // Null until settingsView() has been called once. The tests use it after start(), when the
    // pane has already asked for the view of the player's output.
    QLineEdit *field() const { return m_field; }
    QString applied() const { return m_applied; }

    // Atomic, so a test can turn the output busy while another thread asks isBusy(). The change
    // announces nothing by itself; whoever wants the new state has to ask again.
    std::atomic<bool> busy{false};

private:
    const QString m_name;
    const int m_viewHeight;
    QString m_applied = QStringLiteral("first");
    // Guarded pointers, because Qt's parent and child ownership may destroy these widgets without
    // the output being told.
    QPointer<QWidget> m_view;
    QPointer<QLineEdit> m_field;
};

// The smallest device the registry can hold. It shares its output with the test and returns the
// same object on each call, so the tests can compare outputs by pointer.
class OneOutputDevice : public KVRDevice
{
public:
    explicit OneOutputDevice(std::shared_ptr<KVRDeviceOutput> output) : m_output(std::move(output)) {}
    KVRDeviceInputList inputs() const override { return {}; }
    KVRDeviceOutputList outputs() const override { return {m_output}; }

private:
    const std::shared_ptr<KVRDeviceOutput> m_output;
};

// The player as the pane sees it: the outputs' own views, dirty state and
// revert, and a settings dictionary made of its output.
class PanePlayer : public RecordingPlaybackController
{
public:
    // Null without a selected output. The selected output is the answer set by the test, or by a
    // selection the double has accepted.
    QWidget *configurationView() override
    {
        recorder.record(QStringLiteral("configurationView"));
        return selectedOutputAnswer ? selectedOutputAnswer->settingsView() : nullptr;
    }
    QWidget *configurationViewForDeviceOutput(const std::shared_ptr<KVRDeviceOutput> &output) override
    {
        return output ? output->settingsView() : nullptr;
    }
    // The question goes through the output's dictionary and not through SettingsOutput::isDirty(),
    // so it works for any output type. No output, or a dictionary without the dirty key, counts as
    // clean.
    bool areSelectedOutputSettingsDirty() const override
    {
        return selectedOutputAnswer && selectedOutputAnswer->settingsDictionary().value(QStringLiteral("dirty")).toBool();
    }
    void revertSelectedOutputSettings() override
    {
        // Recorded before the output is looked at, so the count tells that the pane asked even
        // when there is nothing to revert.
        recorder.record(QStringLiteral("revertSelectedOutputSettings"));
        if (selectedOutputAnswer)
            selectedOutputAnswer->revertDirtySettings();
    }
    QVariantMap settings() const override
    {
        // The result includes an edit that is not yet applied, because the output's dictionary
        // answers with the field's text while dirty. Passing this map back to setSettings()
        // therefore commits the edit: "edited" in the field becomes the applied value.
        QVariantMap settings{{QStringLiteral("resizeMode"), 2}};
        if (selectedOutputAnswer) {
            settings.insert(QStringLiteral("name"), selectedOutputAnswer->name());
            settings.insert(QStringLiteral("selectedOutputUniqueID"), selectedOutputAnswer->uniqueID());
            QVariantMap output = selectedOutputAnswer->settingsDictionary();
            // The dirty flag describes the view and is not a setting, so it must not end up in the
            // saved player.
            output.remove(QStringLiteral("dirty"));
            settings.insert(QStringLiteral("outputSettings"), output);
        }
        return settings;
    }
    void setSettings(const QVariantMap &settings) override
    {
        recorder.record(QStringLiteral("setSettings"), {settings});
        // A map without outputSettings reaches the output as an empty one, which keeps the applied
        // value and drops the edit.
        if (selectedOutputAnswer)
            selectedOutputAnswer->setSettingsDictionary(settings.value(QStringLiteral("outputSettings")).toMap());
    }
};

// The delegate with the hardware check answered by the test.
class Delegate : public ApplicationDelegate
{
public:
    using ApplicationDelegate::ApplicationDelegate;
    // Each call is counted, whichever way it is answered. Start-up may call it too, so a test that
    // counts the pane's own checks has to take a difference.
    bool checkForHardwareCompatibilityAndWarnTheUser() override
    {
        ++hardwareChecks;
        return realHardwareCheck ? ApplicationDelegate::checkForHardwareCompatibilityAndWarnTheUser() : hardwareAnswer;
    }
    bool realHardwareCheck = false; // the delegate's own check, over the player factory
    // The base class is not called: the tests only need to know how often the pane reported a
    // change.
    void playerSettingsDidChange() override { ++settingsChanges; }
    bool hardwareAnswer = true;
    int hardwareChecks = 0;
    int settingsChanges = 0;
};

// Entries in their order in the pop-up, disabled ones included, so one comparison checks texts,
// order and count.
QStringList titles(const QComboBox *popUp)
{
    QStringList entries;
    for (int index = 0; index < popUp->count(); ++index)
        entries.append(popUp->itemText(index));
    return entries;
}

// A combo box keeps its entries in a QStandardItemModel unless given another model, and that is
// where the enabled flag lives. An index out of range has no item and reads as not enabled.
bool isEntryEnabled(const QComboBox *popUp, int index)
{
    const auto *model = qobject_cast<const QStandardItemModel *>(popUp->model());
    return model && model->item(index) && model->item(index)->isEnabled();
}

// Setting the index from code does not emit activated(), which Qt keeps for a choice made by the
// user. It is emitted by hand here so that the pane sees an operator's choice.
void choose(QComboBox *popUp, int index)
{
    popUp->setCurrentIndex(index);
    emit popUp->activated(index);
}

// A test adds its outputs, stores a player, sets the recording player's answers and then calls
// start(), which loads all of that into the pane. Later changes need a notice or a click to be
// seen. The registry and the defaults are shared by the process, so each test has to leave them as
// it found them.
class PlaybackPreferencesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        defaults().removeObject(kPlayersKey);
        registry = KVRDeviceController::sharedDeviceController();
        ASSERT_NE(registry, nullptr);
        // Taken before the test does anything, so that TearDown can tell whether a plug-in was
        // added and put the former list back.
        controllersAtStart = registry->deviceControllers();
    }

    void TearDown() override
    {
        // The delegate and its window go first, so that no pane is left to react to the departures
        // below. Only devices still in the hash are reported gone, which is why tests that let one
        // leave for good also take it out.
        delegate.reset();
        for (const auto &device : devices)
            registry->deviceDisappeared(device);
        // A plug-in a test added leaves with it: the registry is the process's.
        if (registry->deviceControllers() != controllersAtStart)
            registry->setDeviceControllers(controllersAtStart);
        spinFor(50ms); // the queued notices of the departures
        defaults().removeObject(kPlayersKey);
        defaults().removeObject(kEngineKey);
    }

    static platform::Defaults &defaults() { return platform::Defaults::standard(); }

    // A device of one output in the registry, announced as the plug-ins do.
    std::shared_ptr<SettingsOutput> addOutput(const QString &name, int viewHeight = 120)
    {
        auto output = std::make_shared<SettingsOutput>(name, viewHeight);
        outputs.insert(name, output);
        devices.insert(name, std::make_shared<OneOutputDevice>(output));
        // The pane hears of the device through the event loop. Outputs added before start() are
        // covered by its short spin; a test that adds one later has to wait with spinUntil.
        registry->deviceAppeared(devices.value(name));
        return output;
    }

    static void storePlayer(const QString &name)
    {
        // The list is replaced by exactly one player. It has no outputSettings, so a test can tell
        // from that key alone whether the pane has saved anything.
        defaults().setValue(kPlayersKey, QVariantList{QVariantMap{
                                             {QStringLiteral("name"), name},
                                             {QStringLiteral("resizeMode"), 2},
                                             {QStringLiteral("selectedOutputUniqueID"), QStringLiteral("PaneTest/") + name},
                                         }});
    }

    // The delegate and its preferences window, shown on the Playback pane;
    // its player is the recording one unless another is given.
    void start(bool gpuEngine = false, std::shared_ptr<PlaybackController> built = nullptr)
    {
        // The member is read at the time of the call, so a test that wants a fresh recording
        // player must replace it before start().
        if (!built)
            built = player;
        // The player and the stored flag get the same engine state, so that the pane opens with no
        // engine change pending. A test then makes one by clicking the check box.
        player->torvexaEnabled = gpuEngine;
        defaults().setValue(kEngineKey, gpuEngine);
        spinFor(20ms); // the announcements of the outputs added so far
        ApplicationDelegate::Configuration configuration;
        // Temporary folders keep the delegate's files away from the user's own and from those of
        // other tests.
        configuration.resumePlaybackCacheDirectoryPath = makeTempFolder(QStringLiteral("resume"));
        configuration.actionsFolderPath = makeTempFolder(QStringLiteral("actions"));
        configuration.systemBusConnectionName = QStringLiteral("no-such-bus");
        // The test keeps its own reference to the player given to the factory, so it can change
        // the answers and read the recorder while the window is in use. The factory is kept as
        // well, for the tests that change its compatibility answer after start-up.
        factory = vantelo::test::RecordingPlayerFactory::handingOutForStoredSettings({built});
        configuration.playerFactory = factory;
        delegate = std::make_unique<Delegate>(std::move(configuration));
        delegate->init();
        delegate->awakeFromNib();
        // Fetched anew on each start(), since each delegate has its own window. The tests do not
        // use this pointer once they have reset the delegate.
        preferences = delegate->preferencesWindowController();
        preferences->showWindow();
        ASSERT_TRUE(spinUntil([&] { return preferences->window()->isVisible(); }));
    }

    QComboBox *popUp() const { return preferences->videoDevicesPopUpButton(); }
    QWidget *shownView() const
    {
        // Only direct children count, as a settings view has child widgets of its own. No view and
        // several views both give null, so a former view left behind in the container makes the
        // comparison fail.
        const auto views = preferences->playerPluginConfigurationView()->findChildren<QWidget *>(
            QString(), Qt::FindDirectChildrenOnly);
        return views.size() == 1 ? views.first() : nullptr;
    }
    int storedPlayersCount() const { return int(defaults().arrayForKey(kPlayersKey).size()); }
    // With nothing stored this gives an empty map, and lookups in it fail as ordinary
    // expectations.
    QVariantMap storedPlayer() const { return defaults().arrayForKey(kPlayersKey).value(0).toMap(); }
    void postStatus() const
    {
        // Setting statusAnswer tells nobody. This notice, sent with the player as its object, is
        // what makes the pane read the status again, so the answer has to be set before it.
        platform::NotificationCenter::defaultCenter().post(DevicePlaybackController::kPlayerStatusDidChangeNotification,
                                                           player.get());
    }

    void screenshot(const QString &name) const
    {
        // The image is an artefact to be looked at. The test only checks that it could be written,
        // not what it shows.
        const QString path = artefactPath(QStringLiteral("Preferences-Playback-%1.png").arg(name));
        EXPECT_TRUE(preferences->window()->grab().save(path)) << qPrintable(path);
    }

    std::shared_ptr<KVRDeviceController> registry;
    QList<QObject *> controllersAtStart;
    QHash<QString, std::shared_ptr<SettingsOutput>> outputs;
    // The devices that are still to be reported gone at the end of the test.
    QHash<QString, std::shared_ptr<KVRDevice>> devices;
    std::shared_ptr<PanePlayer> player = std::make_shared<PanePlayer>();
    std::unique_ptr<Delegate> delegate;
    std::shared_ptr<vantelo::test::RecordingPlayerFactory> factory;
    PreferencesWindowController *preferences = nullptr;
};

} // namespace

// --- The output pop-up -------------------------------------------------------------------

TEST_F(PlaybackPreferencesTest, TheStoredOutputPresentAtLoadIsShownWithItsViewAndStopFollowsThePlayer)
{
    const auto alpha = addOutput(QStringLiteral("Alpha"), 140);
    const auto beta = addOutput(QStringLiteral("Beta"), 60);
    const auto busy = addOutput(QStringLiteral("Busy"));
    // Turned busy before start(), because the entries take their enabled state while the pane
    // loads.
    busy->busy = true;
    storePlayer(QStringLiteral("Alpha"));
    player->selectedOutputAnswer = alpha;
    player->statusAnswer = KVREnginePlaybackStatusPlaying;
    start();

    EXPECT_EQ(titles(popUp()), (QStringList{"Alpha", "Beta", "Busy"}));
    EXPECT_EQ(popUp()->currentText(), QStringLiteral("Alpha"));
    EXPECT_TRUE(isEntryEnabled(popUp(), 0));
    EXPECT_FALSE(isEntryEnabled(popUp(), 2)); // a busy output cannot be chosen
    EXPECT_EQ(shownView(), alpha->settingsView());
    EXPECT_TRUE(alpha->settingsView()->isVisible());
    EXPECT_EQ(preferences->playerPluginConfigurationView()->height(), 140);
    EXPECT_TRUE(preferences->stopDeviceButton()->isEnabled());
    // The window holds the pane with its view, and its minimum follows.
    QWidget *pane = preferences->playbackPreferencesView();
    EXPECT_EQ(preferences->window()->minimumSize(), QSize(pane->width(), pane->height() + 16));
    EXPECT_GE(preferences->window()->height(), pane->height());

    // Another output in the pop-up: its view, and no Stop (the player does
    // not output to it); the window shrinks by the views' difference.
    const QRect before = preferences->window()->geometry();
    // A choice in the pop-up leaves the player alone: it stays on Alpha until Apply. That is why
    // the Stop button must go off here and come back when Alpha is chosen again.
    choose(popUp(), 1);
    EXPECT_EQ(shownView(), beta->settingsView());
    EXPECT_FALSE(alpha->settingsView()->isVisible());
    EXPECT_EQ(alpha->settingsView()->parent(), nullptr); // given back to its output
    // Alpha's view is 140 high and Beta's 60, so the window loses 80. The next line checks that
    // its top edge stays put and the height is taken off at the bottom.
    EXPECT_EQ(preferences->window()->geometry().height(), before.height() - 80);
    EXPECT_EQ(preferences->window()->geometry().top(), before.top());
    EXPECT_FALSE(preferences->stopDeviceButton()->isEnabled());

    // Back on the player's output, then the output stops.
    choose(popUp(), 0);
    EXPECT_TRUE(preferences->stopDeviceButton()->isEnabled());
    player->statusAnswer = KVREnginePlaybackStatusClosed;
    postStatus();
    EXPECT_FALSE(preferences->stopDeviceButton()->isEnabled());
}

TEST_F(PlaybackPreferencesTest, AnAbsentStoredOutputHasAMissingEntryThatItTakesOverWhenItAppears)
{
    addOutput(QStringLiteral("Alpha"));
    storePlayer(QStringLiteral("Gamma"));
    start();
    EXPECT_EQ(titles(popUp()), (QStringList{"Alpha", "Gamma <Missing>"}));
    EXPECT_EQ(popUp()->currentIndex(), 1);
    EXPECT_FALSE(isEntryEnabled(popUp(), 1));
    EXPECT_EQ(preferences->selectedPopUpOutput(), nullptr);
    // A stored output that is only absent must not be replaced by the first one present: the
    // player is not asked to take Alpha. The case with nothing stored is tested separately below.
    EXPECT_EQ(player->recorder.count(QStringLiteral("selectOutputDevice")), 0);
    screenshot(QStringLiteral("MissingOutput"));

    const auto gamma = addOutput(QStringLiteral("Gamma"));
    // The text is polled because the arrival is delivered through the event loop. The count of 2
    // that follows shows that the entry was taken over in place and no third one was added.
    ASSERT_TRUE(spinUntil([&] { return popUp()->itemText(1) == QLatin1String("Gamma"); })) << qPrintable(titles(popUp()).join(", "));
    EXPECT_EQ(popUp()->count(), 2);
    EXPECT_TRUE(isEntryEnabled(popUp(), 1));
    EXPECT_EQ(popUp()->currentIndex(), 1);
    EXPECT_EQ(preferences->selectedPopUpOutput(), gamma);
    EXPECT_EQ(shownView(), gamma->settingsView());
}

TEST_F(PlaybackPreferencesTest, AStoredOutputWithoutANameIsListedWhenItAppears)
{
    addOutput(QStringLiteral("Alpha"));
    // Written by hand, since storePlayer() always stores a name.
    defaults().setValue(kPlayersKey, QVariantList{QVariantMap{
                                         {QStringLiteral("selectedOutputUniqueID"), QStringLiteral("PaneTest/Omega")}}});
    start();
    EXPECT_EQ(titles(popUp()), QStringList{"Alpha"}); // no name: no missing entry
    addOutput(QStringLiteral("Omega"));
    ASSERT_TRUE(spinUntil([&] { return popUp()->count() == 2; })) << qPrintable(titles(popUp()).join(", "));
    EXPECT_EQ(titles(popUp()), (QStringList{"Alpha", "Omega"}));
    EXPECT_TRUE(isEntryEnabled(popUp(), 1));
}

TEST_F(PlaybackPreferencesTest, OutputsLeavingFromAPluginThreadAreRemovedOrMarkedMissingAndComeBackAtTheEnd)
{
    const auto alpha = addOutput(QStringLiteral("Alpha"));
    addOutput(QStringLiteral("Beta"));
    addOutput(QStringLiteral("Delta"));
    storePlayer(QStringLiteral("Alpha"));
    player->selectedOutputAnswer = alpha;
    start();
    ASSERT_EQ(titles(popUp()), (QStringList{"Alpha", "Beta", "Delta"}));

    // Reported on the plug-in's own thread, as plug-ins do.
    std::thread([&] { registry->deviceDisappeared(devices.value(QStringLiteral("Beta"))); }).join();
    ASSERT_TRUE(spinUntil([&] { return popUp()->count() == 2; })) << qPrintable(titles(popUp()).join(", "));
    EXPECT_EQ(titles(popUp()), (QStringList{"Alpha", "Delta"}));

    // The same device object returns, but its former place between Alpha and Delta is not kept: it
    // is listed last.
    registry->deviceAppeared(devices.value(QStringLiteral("Beta")));
    ASSERT_TRUE(spinUntil([&] { return popUp()->count() == 3; })) << qPrintable(titles(popUp()).join(", "));
    EXPECT_EQ(titles(popUp()), (QStringList{"Alpha", "Delta", "Beta"}));

    // The stored output leaving keeps its place, marked missing and disabled.
    std::thread([&] { registry->deviceDisappeared(devices.value(QStringLiteral("Alpha"))); }).join();
    ASSERT_TRUE(spinUntil([&] { return popUp()->itemText(0) == QLatin1String("Alpha <Missing>"); }))
        << qPrintable(titles(popUp()).join(", "));
    EXPECT_FALSE(isEntryEnabled(popUp(), 0));
    EXPECT_EQ(popUp()->count(), 3);
    EXPECT_EQ(shownView(), nullptr);
    EXPECT_FALSE(preferences->stopDeviceButton()->isEnabled());
    // Alpha is already gone, so it is taken out of the hash to keep TearDown from reporting its
    // departure a second time.
    devices.remove(QStringLiteral("Alpha"));
}

TEST_F(PlaybackPreferencesTest, APlayerWithoutOutputTakesTheFirstOneAtLoadOrTheOperatorIsTold)
{
    for (const bool accepted : {true, false}) {
        SCOPED_TRACE(accepted ? "accepted" : "refused");
        addOutput(QStringLiteral("Alpha"));
        // The operator has to be in place before start(), because the refusal is announced while
        // the pane loads.
        AnsweringOperator answering(QStringLiteral("OK"));
        player = std::make_shared<PanePlayer>();
        // Also set before start(), which is when the selection is made. The new player of each
        // round brings an empty recorder, so the count of 1 holds for both.
        player->selectOutputAnswer = accepted;
        start();
        EXPECT_EQ(popUp()->currentIndex(), 0);
        EXPECT_EQ(player->recorder.count(QStringLiteral("selectOutputDevice")), 1);
        EXPECT_EQ(answering.questions, accepted ? QStringList() : QStringList{"Device Busy !"});
        if (!accepted) {
            EXPECT_EQ(answering.informativeTexts.value(0), QStringLiteral("The default output device is busy or unusable."));
        }
        delegate.reset();
        // take() removes the device from the hash as it leaves, so the next round can add a new
        // Alpha and TearDown will not see the old one.
        registry->deviceDisappeared(devices.take(QStringLiteral("Alpha")));
        spinFor(50ms);
    }
}

// --- Stop and Apply ---------------------------------------------------------------------

TEST_F(PlaybackPreferencesTest, StopWhilePlayingAsksAndEndsTheOutputOnlyOnOK)
{
    const auto alpha = addOutput(QStringLiteral("Alpha"));
    storePlayer(QStringLiteral("Alpha"));
    player->selectedOutputAnswer = alpha;
    start();
    struct Case
    {
        KVREnginePlaybackStatus status;
        const char *answer;
        int questions;
        int ended;
    };
    // Playing with Cancel asks once and ends nothing; paused with OK asks once and ends the
    // output. Stopped has nothing to interrupt, so the output ends with no question and the
    // prepared answer stays unused.
    for (const Case &check : {Case{KVREnginePlaybackStatusPlaying, "Cancel", 1, 0},
                              Case{KVREnginePlaybackStatusPaused, "OK", 1, 1},
                              Case{KVREnginePlaybackStatusStopped, "OK", 0, 1}}) {
        SCOPED_TRACE(check.answer);
        // The player is shared by the three rounds, so the counts have to start from zero each
        // time.
        player->recorder.clear();
        player->statusAnswer = check.status;
        AnsweringOperator answering(QString::fromLatin1(check.answer));
        postStatus();
        ASSERT_TRUE(preferences->stopDeviceButton()->isEnabled());
        preferences->stopDeviceButton()->click();
        EXPECT_EQ(answering.questions.size(), check.questions);
        if (check.questions) {
            EXPECT_EQ(answering.questions.first(), QStringLiteral("Warning!"));
            EXPECT_EQ(answering.informativeTexts.first(),
                      QStringLiteral("Stopping the device will interrupt playback.\nAre you sure you want to do that?"));
            EXPECT_EQ(answering.buttons.first(), (QStringList{"OK", "Cancel"}));
        }
        EXPECT_EQ(player->recorder.count(QStringLiteral("endOutput")), check.ended);
    }
}

TEST_F(PlaybackPreferencesTest, AStoppedOutputStartsAgainFromStartAndARefusalIsSaid)
{
    const auto alpha = addOutput(QStringLiteral("Alpha"));
    addOutput(QStringLiteral("Beta"));
    storePlayer(QStringLiteral("Alpha"));
    player->selectedOutputAnswer = alpha;
    player->statusAnswer = KVREnginePlaybackStatusStopped;
    start();
    EXPECT_TRUE(preferences->stopDeviceButton()->isEnabled());
    EXPECT_FALSE(preferences->startDeviceButton()->isEnabled());

    // Stopped from here: Start takes Stop's place.
    preferences->stopDeviceButton()->click();
    // The recording player's closed state is set and announced by the test. Without the notice the
    // pane would still show the state from before the click.
    player->statusAnswer = KVREnginePlaybackStatusClosed;
    postStatus();
    EXPECT_FALSE(preferences->stopDeviceButton()->isEnabled());
    EXPECT_TRUE(preferences->startDeviceButton()->isEnabled());
    // Only for the player's own output.
    choose(popUp(), 1);
    EXPECT_FALSE(preferences->startDeviceButton()->isEnabled());
    choose(popUp(), 0);

    // The device refuses: said, and Start stays.
    player->startOutputAnswer = false;
    {
        // The operator lives only in this block, for the one question expected. The accepted start
        // further down runs without one, as nothing is to be asked there.
        AnsweringOperator answering(QStringLiteral("OK"));
        preferences->startDeviceButton()->click();
        EXPECT_EQ(answering.questions, QStringList{QStringLiteral("Device Busy !")});
    }
    EXPECT_TRUE(preferences->startDeviceButton()->isEnabled());

    player->startOutputAnswer = true;
    player->recorder.clear();
    preferences->startDeviceButton()->click();
    EXPECT_EQ(player->recorder.count(QStringLiteral("startOutput")), 1);
    // The test posts no status after this click, so the two buttons have to change places as a
    // result of the start itself.
    EXPECT_TRUE(preferences->stopDeviceButton()->isEnabled());
    EXPECT_FALSE(preferences->startDeviceButton()->isEnabled());
}

TEST_F(PlaybackPreferencesTest, ASettingsOnlyChangeWhilePlayingIsAppliedOnlyWhenTheOperatorAgrees)
{
    const auto alpha = addOutput(QStringLiteral("Alpha"));
    storePlayer(QStringLiteral("Alpha"));
    player->selectedOutputAnswer = alpha;
    player->statusAnswer = KVREnginePlaybackStatusPlaying;
    start();
    alpha->field()->setText(QStringLiteral("edited"));
    // Stops the test early if the edit was not noticed, since the steps below would then prove
    // nothing.
    ASSERT_TRUE(preferences->hasPendingPlaybackChange());

    // Cancel: the edit stays pending, nothing reaches the player or the settings.
    {
        AnsweringOperator answering(QStringLiteral("Cancel"));
        preferences->applyButton()->click();
        EXPECT_EQ(answering.questions, QStringList{"Warning!"});
        EXPECT_EQ(answering.informativeTexts.value(0),
                  QStringLiteral("Applying those settings will interrupt playback.\nAre you sure you want to do that?"));
        // Three places must be untouched after Cancel: the player got no settings, the field still
        // holds the edit, and the stored player still lacks the outputSettings that storePlayer()
        // left out.
        EXPECT_EQ(player->recorder.count(QStringLiteral("setSettings")), 0);
        EXPECT_TRUE(alpha->isDirty());
        EXPECT_FALSE(storedPlayer().contains(QStringLiteral("outputSettings")));
    }
    // OK: the player restarts with the edit, which is saved, as one player.
    {
        AnsweringOperator answering(QStringLiteral("OK"));
        preferences->applyButton()->click();
        EXPECT_EQ(answering.questions, QStringList{"Warning!"});
        EXPECT_EQ(player->recorder.count(QStringLiteral("setSettings")), 1);
        EXPECT_EQ(alpha->applied(), QStringLiteral("edited"));
        EXPECT_FALSE(alpha->isDirty());
        EXPECT_EQ(storedPlayersCount(), 1);
        EXPECT_EQ(storedPlayer().value(QStringLiteral("outputSettings")).toMap().value(QStringLiteral("value")),
                  QStringLiteral("edited"));
        // One report in all, so the cancelled attempt before it was not reported as a change.
        EXPECT_EQ(delegate->settingsChanges, 1);
        EXPECT_FALSE(preferences->hasPendingPlaybackChange());
    }
    // Nothing pending: Apply asks nothing and changes nothing.
    AnsweringOperator answering(QStringLiteral("OK"));
    preferences->applyButton()->click();
    EXPECT_TRUE(answering.questions.isEmpty());
    // The recorder was not cleared in between, so a count still at 1 means that this last Apply
    // sent nothing.
    EXPECT_EQ(player->recorder.count(QStringLiteral("setSettings")), 1);
}

TEST_F(PlaybackPreferencesTest, ABusyOutputAtApplyIsRefusedAndNothingChanges)
{
    const auto alpha = addOutput(QStringLiteral("Alpha"));
    const auto beta = addOutput(QStringLiteral("Beta"));
    storePlayer(QStringLiteral("Alpha"));
    player->selectedOutputAnswer = alpha;
    player->statusAnswer = KVREnginePlaybackStatusPlaying;
    start();
    choose(popUp(), 1);
    beta->busy = true; // taken by another program since it was chosen
    // The whole stored list is kept and compared afterwards, so any write by the refused Apply
    // would show, whichever key it touched.
    const QVariantList stored = defaults().arrayForKey(kPlayersKey);

    AnsweringOperator answering(QStringLiteral("OK"));
    preferences->applyButton()->click();
    // The player is playing, yet this is the only question. The busy output is refused before the
    // operator is asked about interrupting playback.
    EXPECT_EQ(answering.questions, QStringList{"Device Busy Error!"});
    EXPECT_EQ(answering.informativeTexts.value(0), QStringLiteral("The currently selected output device is busy.\n"
                                                                  "Please make sure no other application is using it."));
    EXPECT_EQ(player->recorder.count(QStringLiteral("selectOutputDevice")), 0);
    EXPECT_EQ(player->recorder.count(QStringLiteral("setSettings")), 0);
    EXPECT_EQ(player->selectedOutputDevice(), alpha);
    EXPECT_EQ(defaults().arrayForKey(kPlayersKey), stored);
    EXPECT_EQ(delegate->settingsChanges, 0);
}

// Through the delegate's own check: turning the engine on asks the
// hardware, which refuses; the operator is warned and nothing changes.
TEST_F(PlaybackPreferencesTest, TurningTheEngineOnAsksTheHardwareThroughTheDelegatesOwnCheck)
{
    const auto alpha = addOutput(QStringLiteral("Alpha"));
    storePlayer(QStringLiteral("Alpha"));
    player->selectedOutputAnswer = alpha;
    start(false);
    // Switched over after start(), so that start-up still gets the prepared positive answer and
    // only the pane's check reaches the factory's refusal.
    delegate->realHardwareCheck = true;
    factory->compatibleAnswer = false;
    factory->reasonAnswer = QStringLiteral("no shading language 1.50");
    preferences->enableTorvexaPlayoutEngineCheckBox()->click();
    AnsweringOperator answering(QStringLiteral("OK"));
    preferences->applyButton()->click();

    EXPECT_EQ(answering.questions, QStringList{QStringLiteral("Warning!")});
    EXPECT_TRUE(answering.informativeTexts.value(0).contains(QStringLiteral("no shading language 1.50")));
    EXPECT_FALSE(defaults().boolForKey(kEngineKey));
    // The click had ticked the box. After the refusal it must go back to the state in use, or the
    // pane would show an engine that is not on.
    EXPECT_FALSE(preferences->enableTorvexaPlayoutEngineCheckBox()->isChecked());
    EXPECT_EQ(player->recorder.count(QStringLiteral("setEnableTORVEXAPlayout")), 0);
    delegate.reset();
    registry->deviceDisappeared(devices.take(QStringLiteral("Alpha")));
}

TEST_F(PlaybackPreferencesTest, TheEngineChoiceIsAppliedOnlyWhenTheHardwareCheckAgreesAndTheOutputPartStillRuns)
{
    struct Case
    {
        bool hardware;
        bool engineAfter;
        bool storedAfter;
        bool logoControlsEnabled;
    };
    // With the hardware refusing, the box, the player's engine, the stored flag and the logo
    // controls all stay off. With it agreeing, all four go on. Beta is applied in both rounds, so
    // a refused engine does not hold up the output part.
    for (const Case &check : {Case{false, false, false, false}, Case{true, true, true, true}}) {
        SCOPED_TRACE(check.hardware ? "hardware fits" : "hardware refused");
        const auto alpha = addOutput(QStringLiteral("Alpha"));
        const auto beta = addOutput(QStringLiteral("Beta"));
        storePlayer(QStringLiteral("Alpha"));
        player = std::make_shared<PanePlayer>();
        player->selectedOutputAnswer = alpha;
        start(false);
        delegate->hardwareAnswer = check.hardware;
        // The start-up's own check (the players' engine) is not the pane's.
        const int checksBefore = delegate->hardwareChecks;
        preferences->enableTorvexaPlayoutEngineCheckBox()->click();
        choose(popUp(), 1);
        AnsweringOperator answering(QStringLiteral("OK"));
        preferences->applyButton()->click();

        EXPECT_TRUE(answering.questions.isEmpty()); // not playing: nothing to confirm
        EXPECT_EQ(delegate->hardwareChecks - checksBefore, 1);
        EXPECT_EQ(preferences->enableTorvexaPlayoutEngineCheckBox()->isChecked(), check.engineAfter);
        EXPECT_EQ(player->torvexaEnabled, check.engineAfter);
        EXPECT_EQ(player->recorder.count(QStringLiteral("setEnableTORVEXAPlayout")), check.hardware ? 1 : 0);
        EXPECT_EQ(defaults().boolForKey(kEngineKey), check.storedAfter);
        EXPECT_EQ(preferences->defaultLogoPopUpButton()->isEnabled(), check.logoControlsEnabled);
        // The output part ran: Beta is the player's, committed and saved.
        EXPECT_EQ(player->selectedOutputDevice(), beta);
        EXPECT_EQ(player->recorder.count(QStringLiteral("setSettings")), 1);
        EXPECT_EQ(storedPlayer().value(QStringLiteral("selectedOutputUniqueID")), beta->uniqueID());
        EXPECT_EQ(storedPlayersCount(), 1);
        // The figure is 2 in both rounds, so the engine part reports a change even when the
        // hardware has refused it.
        EXPECT_EQ(delegate->settingsChanges, 2); // the engine, then the output
        delegate.reset();
        for (const QString &name : {QStringLiteral("Alpha"), QStringLiteral("Beta")})
            registry->deviceDisappeared(devices.take(name));
        spinFor(50ms);
    }
}

// --- Leaving the pane ---------------------------------------------------------------------

TEST_F(PlaybackPreferencesTest, LeavingWithPendingChangesAsksAndDoesWhatTheOperatorChose)
{
    struct Case
    {
        const char *answer;
        bool paneLeft;
        bool applied;
    };
    // Cancel stays on the pane and keeps the changes; Don't Apply leaves and drops them; Apply
    // leaves and carries them out. In each round the question is asked once.
    for (const Case &check : {Case{"Cancel", false, false}, Case{"Don't Apply", true, false},
                              Case{"Apply", true, true}}) {
        SCOPED_TRACE(check.answer);
        const auto alpha = addOutput(QStringLiteral("Alpha"));
        const auto beta = addOutput(QStringLiteral("Beta"));
        storePlayer(QStringLiteral("Alpha"));
        player = std::make_shared<PanePlayer>();
        player->selectedOutputAnswer = alpha;
        // Started with the engine on, so that the click on the check box below is a change to off.
        start(true);
        // Three pending changes: another output, the engine off, an edit of the
        // player's output's settings.
        alpha->field()->setText(QStringLiteral("edited"));
        choose(popUp(), 1);
        preferences->enableTorvexaPlayoutEngineCheckBox()->click();
        ASSERT_TRUE(preferences->hasPendingPlaybackChange());

        AnsweringOperator answering(QString::fromLatin1(check.answer));
        preferences->toolbarItem(QStringLiteral("GPI"))->trigger();
        EXPECT_EQ(answering.questions, QStringList{"Warning!"});
        EXPECT_EQ(answering.informativeTexts.value(0),
                  QStringLiteral("Would you like to apply your changes before closing the Playback preferences pane?"));
        EXPECT_EQ(answering.buttons.value(0), (QStringList{"Apply", "Cancel", "Don't Apply"}));
        // Compared as a boolean, so one line covers both outcomes. The toolbar is checked as well:
        // after Cancel it must have gone back to Playback although the GPI item was triggered.
        EXPECT_EQ(preferences->currentPanelView() == preferences->gpiCommanderPreferencesView(), check.paneLeft);
        EXPECT_EQ(preferences->selectedToolbarItem()->text(),
                  check.paneLeft ? QStringLiteral("GPI") : QStringLiteral("Playback"));
        if (QLatin1String(check.answer) == QLatin1String("Cancel")) {
            EXPECT_TRUE(preferences->hasPendingPlaybackChange());
            EXPECT_EQ(popUp()->currentText(), QStringLiteral("Beta"));
        } else if (!check.applied) {
            // Back on the player's state; the output's edit is dropped.
            EXPECT_EQ(popUp()->currentText(), QStringLiteral("Alpha"));
            EXPECT_TRUE(preferences->enableTorvexaPlayoutEngineCheckBox()->isChecked());
            EXPECT_EQ(player->recorder.count(QStringLiteral("revertSelectedOutputSettings")), 1);
            EXPECT_FALSE(alpha->isDirty());
            EXPECT_FALSE(preferences->hasPendingPlaybackChange());
            EXPECT_EQ(player->selectedOutputDevice(), alpha);
        } else {
            EXPECT_EQ(player->selectedOutputDevice(), beta);
            EXPECT_FALSE(player->torvexaEnabled);
            EXPECT_FALSE(defaults().boolForKey(kEngineKey));
            EXPECT_EQ(storedPlayer().value(QStringLiteral("name")), QStringLiteral("Beta"));
        }
        // Between other panes, nobody is asked.
        if (check.paneLeft) {
            preferences->toolbarItem(QStringLiteral("MIDI"))->trigger();
            // The count is still the 1 from leaving the Playback pane, so the move from GPI to
            // MIDI added no question.
            EXPECT_EQ(answering.questions.size(), 1);
        }
        delegate.reset();
        for (const QString &name : {QStringLiteral("Alpha"), QStringLiteral("Beta")})
            registry->deviceDisappeared(devices.take(name));
        spinFor(50ms);
    }
}

TEST_F(PlaybackPreferencesTest, ClosingTheWindowWithPendingChangesAsksTheSameQuestion)
{
    const auto alpha = addOutput(QStringLiteral("Alpha"));
    storePlayer(QStringLiteral("Alpha"));
    player->selectedOutputAnswer = alpha;
    start();
    preferences->toolbarItem(QStringLiteral("Logs"))->trigger(); // nothing pending: no question
    alpha->field()->setText(QStringLiteral("edited"));

    AnsweringOperator answering(QStringLiteral("Cancel"));
    // close() returns false when the window ignores the close event, which is how Cancel keeps it
    // open. The same operator is then given another answer for the second attempt.
    EXPECT_FALSE(preferences->window()->close());
    EXPECT_TRUE(preferences->window()->isVisible());
    answering.setAnswer(QStringLiteral("Don't Apply"));
    EXPECT_TRUE(preferences->window()->close());
    // The first question did not use up the pending edit: the second close has to ask again, and
    // only then is the edit dropped.
    EXPECT_EQ(answering.questions, (QStringList{"Warning!", "Warning!"}));
    EXPECT_FALSE(alpha->isDirty());
}

// --- The real player on the virtual output ---------------------------------------------------

TEST_F(PlaybackPreferencesTest, ChangingTheVirtualOutputsSinkAndApplyingRestartsItAndSavesOnePlayer)
{
    // The built plug-in, from a folder nobody else may write to, into the
    // process's registry; loaded once per process (its outputs live as long).
    static QObject *plugin = nullptr;
    if (!plugin) {
        // Nobody but the owner may write. The rights are set on the folder and on the copy, as a
        // copied file would otherwise keep those of its source.
        constexpr QFile::Permissions rights = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
            | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
        const QString plugins = makeTempFolder(QStringLiteral("plugins"));
        QFile::setPermissions(plugins, rights);
        const QString copy = QDir(plugins).filePath(QStringLiteral("VirtualOutput.bundle"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(VIRTUAL_OUTPUT_PLUGIN), copy));
        QFile::setPermissions(copy, rights);
        ASSERT_TRUE(registry->loadPluginAtPath(copy, &plugin));
    }
    QList<QObject *> controllers = registry->deviceControllers();
    // The plug-in may already be in the list after loading, and a second entry would list it
    // twice.
    if (!controllers.contains(plugin))
        controllers.append(plugin);
    registry->setDeviceControllers(controllers); // announces the plug-in's outputs
    // The devices join the fixture's hash so that TearDown reports them gone too. The hash grows
    // by one each time, so its size gives each device its own key.
    for (const auto &device : qobject_cast<KVRDeviceControllerProtocol *>(plugin)->devices())
        devices.insert(QStringLiteral("virtual %1").arg(devices.size()), device);
    const auto output = registry->outputWithName(QStringLiteral("Virtual Output 1"));
    ASSERT_NE(output, nullptr);

    // The same map builds the real player and is stored in the defaults, so the pane finds a
    // stored player that matches the one it is given. The sink starts as discard, which makes the
    // later switch to file a real change.
    const QVariantMap stored{{QStringLiteral("name"), output->name()},
                             {QStringLiteral("resizeMode"), 2},
                             {QStringLiteral("selectedOutputUniqueID"), output->uniqueID()},
                             {QStringLiteral("outputSettings"), QVariantMap{{QStringLiteral("sink"), QStringLiteral("discard")}}}};
    defaults().setValue(kPlayersKey, QVariantList{stored});
    auto real = std::make_shared<DevicePlaybackController>(stored, false);
    // Started before the window opens, so the pane meets a player that is already outputting and
    // the Stop button must be on from the beginning.
    ASSERT_TRUE(real->startOutput());
    start(false, real);
    EXPECT_EQ(popUp()->currentText(), output->name());
    QWidget *view = shownView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view, output->settingsView());
    EXPECT_TRUE(preferences->stopDeviceButton()->isEnabled());
    screenshot(QStringLiteral("VirtualOutput"));

    // The operator sends the frames to a file.
    const QString recording = makeTempFolder(QStringLiteral("recording")) + QStringLiteral("/out.mkv");
    const auto popUps = view->findChildren<QComboBox *>();
    const auto fields = view->findChildren<QLineEdit *>();
    // Both lists are checked before first() is used on them, which needs a list that is not empty.
    ASSERT_FALSE(popUps.isEmpty());
    ASSERT_FALSE(fields.isEmpty());
    QComboBox *sink = popUps.first();
    // The entry is found by its data and not by its title, so the test does not depend on the
    // wording shown to the operator.
    sink->setCurrentIndex(sink->findData(QStringLiteral("file")));
    fields.first()->setText(recording);
    // setText() does not emit textEdited(), which Qt keeps for typing. It is emitted here so that
    // the view takes the path as an operator's edit.
    emit fields.first()->textEdited(recording);
    EXPECT_TRUE(real->areSelectedOutputSettingsDirty());
    // Before Apply the output already answers with the value in the view, as SettingsOutput does.
    // This is what lets the pane collect the edit when it applies.
    EXPECT_EQ(output->settingsDictionary().value(QStringLiteral("sink")), QStringLiteral("file"));

    AnsweringOperator answering(QStringLiteral("OK"));
    preferences->applyButton()->click();
    EXPECT_TRUE(answering.questions.isEmpty()); // outputting, not playing
    EXPECT_FALSE(real->areSelectedOutputSettingsDirty());
    EXPECT_TRUE(real->isOutputting());
    EXPECT_TRUE(output->isRunning());
    // Restarted on the file sink: frames are written to it. The container
    // holds them back in clusters of a few seconds, so the file's bytes are
    // read once the output has ended.
    EXPECT_TRUE(spinUntil([&] { return framesWrittenBy(*output) > 0; }, 60s)) << framesWrittenBy(*output);
    const QVariantList players = defaults().arrayForKey(kPlayersKey);
    // Apply must replace the stored player and not add a second one beside it.
    ASSERT_EQ(players.size(), 1);
    const QVariantMap saved = players.first().toMap().value(QStringLiteral("outputSettings")).toMap();
    EXPECT_EQ(saved.value(QStringLiteral("sink")), QStringLiteral("file"));
    EXPECT_EQ(saved.value(QStringLiteral("url")), recording);
    EXPECT_EQ(players.first().toMap().value(QStringLiteral("selectedOutputUniqueID")), output->uniqueID());

    delegate.reset();
    // The output is ended explicitly, since resetting the pointer only drops this test's
    // reference. The file's size is read after that, when the data held back has been written.
    real->endOutput();
    real.reset();
    EXPECT_GT(QFileInfo(recording).size(), 0) << qPrintable(recording);
}
