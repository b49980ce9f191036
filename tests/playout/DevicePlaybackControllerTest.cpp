// The output player's configuration side: creation, settings, the outputs of
// the process's registry (the test program's virtual outputs), formats,
// status reports, keying, the queued items and the engine swap.

#include "PlayerTestSupport.h"
#include "platform/Dispatch.h"

#include "KVRIOLib/devices/KVRDeviceController.h"
#include "KVRIOLib/media/KVRDeviceDisplayMode.h"
#include "KVRIOLib/media/KVRDisplayMode.h"
#include "KVRIOLib/playout/KVRIOLibOstrel.h"
#include "platform/CallbackObserver.h"
#include "platform/NotificationCenter.h"
#include "tests/doubles/TechnicalLogWindow.h"
#include "tests/testplugins/TestDevices.h"

#include <QRegularExpression>
#include <QThread>

#include <cmath>

#include <thread>

using namespace std::chrono_literals;
using playertest::PlayerTest;
using playertest::RecordingEngine;
using vantelo::test::spinUntil;

namespace {

// Several expected descriptions and log lines below spell this name out, so changing it here means
// changing those literals too.
const QString kOutputName = QStringLiteral("Virtual Output 1");

// Finds the registry's own object by name, or null when it lists none. The tests compare outputs
// by pointer, so an equal-looking copy would not do.
std::shared_ptr<KVRDeviceOutput> registryOutput(const QString &name)
{
    for (const auto &output : KVREngineBase::availableOutputs()) {
        if (output->name() == name)
            return output;
    }
    return nullptr;
}

// Player settings naming "Virtual Output 1" in step mode (no frame is pulled
// unless a test steps it), frames discarded.
QVariantMap virtualOutputSettings(const QString &modeName = QStringLiteral("PAL"))
{
    // If the registry lacks the output, the unique ID becomes an empty string, so building the map
    // never dereferences null.
    const auto output = registryOutput(kOutputName);
    return {
        {DevicePlaybackController::kNameKey, QStringLiteral("Main")},
        {DevicePlaybackController::kResizeModeKey, 1},
        {DevicePlaybackController::kSelectedOutputUniqueIDKey, output ? output->uniqueID() : QString()},
        {DevicePlaybackController::kOutputSettingsKey,
         QVariantMap{{QStringLiteral("sink"), QStringLiteral("discard")},
                     {QStringLiteral("clock"), QStringLiteral("step")},
                     {QStringLiteral("bufferFormat"), QStringLiteral("2vuy")},
                     {QStringLiteral("numberOfChannels"), 2},
                     {QStringLiteral("bitsPerChannel"), 16},
                     {QStringLiteral("displayModeName"), modeName}}},
    };
}

// The registry's device that holds the output.
std::shared_ptr<KVRDevice> deviceHolding(const std::shared_ptr<KVRDeviceOutput> &output)
{
    // The search compares pointers, so it finds the device only for an output object taken from
    // the registry itself. Tests need the device because loss and return are reported to the
    // registry for a whole device, not for a single output.
    for (const auto &device : KVREngineBase::deviceController()->devices()) {
        if (device->outputs().contains(output))
            return device;
    }
    return nullptr;
}

// A mode of the output's catalogue at that rate (frames per second).
QString modeNameAtRate(const std::shared_ptr<KVRDeviceOutput> &output, double rate)
{
    // A mode's rate is its time scale divided by its frame duration: 25000 over 1000 gives 25, and
    // 30000 over 1001 gives about 29.97. The tolerance of 0.001 absorbs rounding but still keeps
    // 29.97 apart from 30. The first match wins, and an empty string means that no mode runs at
    // that rate.
    for (const auto &mode : output->availableDisplayModes()) {
        if (std::abs(double(mode->timeScale()) / double(mode->frameDuration()) - rate) < 0.001)
            return mode->name();
    }
    return QString();
}

// An output that keys, as the registry lists it after it appeared.
class KeyingOutput : public TestDeviceOutput
{
public:
    KeyingOutput() : TestDeviceOutput(QStringLiteral("Keyer"), QStringLiteral("Test/Keyer")) {}
    int32_t keyingMode() const override { return m_mode.load(); }
    // Accepts whatever mode it is given and leaves the error string alone, so the keying test
    // reads back exactly the number the player chose.
    bool setKeyingMode(int32_t mode, QString *) override
    {
        m_mode.store(mode);
        return true;
    }
    bool supportsInternalKeying() const override { return true; }
    bool supportsExternalKeying() const override { return true; }

private:
    // Atomic, so that the mode can be set on one thread and read on another without a lock.
    std::atomic<int32_t> m_mode{0};
};

// An output whose catalogue offers one name twice, at 25 and at 50 frames a
// second, and records the modes it is given.
class TwinModesOutput : public TestDeviceOutput
{
public:
    TwinModesOutput() : TestDeviceOutput(QStringLiteral("Twins"), QStringLiteral("Test/Twins")) {}
    QList<std::shared_ptr<const KVRDeviceDisplayMode>> availableDisplayModes() const override
    {
        // The slow twin is listed before the fast one. The test on mode names depends on this
        // order to show which of two matches stays selected.
        return {m_slow, m_fast, m_other};
    }
    std::shared_ptr<const KVRDeviceDisplayMode> selectedDisplayMode() const override
    {
        std::lock_guard lock(m_mutex);
        return m_selected;
    }
    // Keeps the latest mode as the selection and appends each one to the history, repeats
    // included, so that a test can check both how often and in what order modes were set.
    void setSelectedDisplayMode(const std::shared_ptr<const KVRDeviceDisplayMode> &mode) override
    {
        std::lock_guard lock(m_mutex);
        m_selected = mode;
        given.append(mode);
    }

    // The twins differ only in time scale: 25000 over 1000 is 25 frames a second here, 50000 over
    // 1000 is 50 for the next one.
    const std::shared_ptr<const KVRDeviceDisplayMode> m_slow = std::make_shared<const KVRDisplayMode>(
        QStringLiteral("Twin"), 1000, 25000, 1920, 1920, 1080, KVRFieldDominanceProgressive);
    const std::shared_ptr<const KVRDeviceDisplayMode> m_fast = std::make_shared<const KVRDisplayMode>(
        QStringLiteral("Twin"), 1000, 50000, 1920, 1920, 1080, KVRFieldDominanceProgressive);
    // Has a name of its own, so a search for the twins must pass it over, and a smaller picture of
    // 720 by 576, which the live input checks use.
    const std::shared_ptr<const KVRDeviceDisplayMode> m_other = std::make_shared<const KVRDisplayMode>(
        QStringLiteral("Small"), 1000, 25000, 720, 720, 576, KVRFieldDominanceUpperFieldFirst);
    QList<std::shared_ptr<const KVRDeviceDisplayMode>> given;

private:
    // Mutable because the const getter of the selected mode has to lock it too.
    mutable std::mutex m_mutex;
    std::shared_ptr<const KVRDeviceDisplayMode> m_selected;
};

} // namespace

TEST_F(PlayerTest, APlayerWithoutSettingsHasNoOutputAndDescribesThat)
{
    // With no configured player there is no name to report as missing, so the description below
    // falls back to the plain text for no device.
    platform::Defaults::standard().setValue(DevicePlaybackController::kPlayersDefaultsKey, QVariantList());
    DevicePlaybackController player({}, false);

    EXPECT_EQ(player.name(), QStringLiteral("New Player"));
    EXPECT_EQ(player.selectedOutputDevice(), nullptr);
    EXPECT_FALSE(player.hasSelectedOutputDevice());
    EXPECT_EQ(player.playerFormatDescription(), QStringLiteral("<No Device Selected>"));
    // Without an output the rate falls back to 25. That is a whole number, which agrees with drop
    // frame being off.
    EXPECT_EQ(player.framesPerSecond(), 25);
    EXPECT_FALSE(player.dropFrame());
    EXPECT_EQ(player.status(), KVREnginePlaybackStatusClosed);
    EXPECT_FALSE(player.isTORVEXAResizeEnabled());
    // The cast gives null for an engine of another type, so this shows that a player not asked for
    // the GPU engine gets the direct one.
    EXPECT_NE(dynamic_cast<KVRIOLibOstrel *>(player.engine().get()), nullptr);
    // Nothing to start without an output.
    EXPECT_FALSE(player.startOutput());
    EXPECT_EQ(player.movieRate(), 1.0);

    // The first configured player's name, when its output is missing.
    platform::Defaults::standard().setValue(DevicePlaybackController::kPlayersDefaultsKey,
                                            QVariantList{QVariantMap{{QStringLiteral("name"), QStringLiteral("Deck A")}}});
    // The player was created while the list was still empty. That it names Deck A now shows that
    // the description reads the defaults when asked and not once at creation.
    EXPECT_EQ(player.playerFormatDescription(), QStringLiteral("Deck A <Missing>"));
}

TEST_F(PlayerTest, StoredSettingsBindTheOutputAndRestartItOnlyWhenItWasRunning)
{
    // The buffer size comes from the defaults and not from the settings map. It is written before
    // the player exists because the check below expects it in the output's settings right after
    // creation.
    platform::Defaults::standard().setValue(DevicePlaybackController::kVideoCardBufferSizeKey, 6);
    const auto output = registryOutput(kOutputName);
    ASSERT_NE(output, nullptr);

    DevicePlaybackController player(virtualOutputSettings(), false);
    EXPECT_EQ(player.selectedOutputDevice(), output);
    EXPECT_EQ(player.name(), QStringLiteral("Main"));
    EXPECT_EQ(player.resizeMode(), 1);
    EXPECT_EQ(player.selectedDisplayModeName(), QStringLiteral("PAL"));
    EXPECT_EQ(output->settingsDictionary().value(QStringLiteral("videoCardBufferSize")).toInt(), 6);
    EXPECT_EQ(player.playerFormatDescription(), QStringLiteral("Virtual Output 1 (PAL)"));
    EXPECT_FALSE(output->isRunning());

    // Whether the output ran while its settings were given to it.
    QList<bool> runningAtChange;
    platform::CallbackObserver observer(
        [&](const QString &, platform::Observable &, const platform::ObservedChange &, const void *) {
            // Samples the output inside the change callback. Looking only before and after
            // setSettings would not reveal an output that kept running in between.
            runningAtChange.append(output->isRunning());
        });
    player.addObserver(observer, DevicePlaybackController::kPlaybackSettingsKey);

    // Stopped: the new settings apply and the output stays stopped.
    player.setSettings(virtualOutputSettings(QStringLiteral("NSTC")));
    EXPECT_FALSE(output->isRunning());
    EXPECT_EQ(player.selectedDisplayModeName(), QStringLiteral("NSTC"));
    // An empty list would pass the next check without proving anything, so at least one change
    // must have been observed.
    EXPECT_FALSE(runningAtChange.isEmpty());
    EXPECT_FALSE(runningAtChange.contains(true));

    // Running: stopped while the settings change, started again after.
    ASSERT_TRUE(player.startOutput());
    EXPECT_TRUE(output->isRunning());
    // Drops the samples of the stopped case, so that the checks below speak only of the change
    // made while running.
    runningAtChange.clear();
    player.setSettings(virtualOutputSettings(QStringLiteral("PAL")));
    EXPECT_FALSE(runningAtChange.isEmpty());
    EXPECT_FALSE(runningAtChange.contains(true));
    EXPECT_TRUE(output->isRunning());
    // A started output with nothing playing reports stopped. Closed is a different state, seen in
    // these tests when the output is not running.
    EXPECT_EQ(player.status(), KVREnginePlaybackStatusStopped);
    EXPECT_EQ(player.selectedDisplayModeName(), QStringLiteral("PAL"));

    // Read back: the output's name and settings.
    const QVariantMap settings = player.settings();
    // The player was named Main in its settings, yet the name read back is that of the output. A
    // round trip through settings() therefore does not preserve the player's own name.
    EXPECT_EQ(settings.value(QStringLiteral("name")).toString(), kOutputName);
    EXPECT_EQ(settings.value(QStringLiteral("selectedOutputUniqueID")).toString(), output->uniqueID());
    EXPECT_EQ(settings.value(QStringLiteral("resizeMode")).toInt(), 1);
    EXPECT_EQ(settings.value(QStringLiteral("outputSettings")).toMap().value(QStringLiteral("displayModeName")).toString(),
              QStringLiteral("PAL"));

    // The observer was declared after the player and is destroyed before it, so it is detached
    // here while both still exist.
    player.removeObserver(observer, DevicePlaybackController::kPlaybackSettingsKey);
    player.endOutput();
    EXPECT_FALSE(output->isRunning());
}

TEST_F(PlayerTest, OnlyTheRegistrysOwnOutputsCanBeSelected)
{
    DevicePlaybackController player(virtualOutputSettings(), false);
    ASSERT_NE(player.selectedOutputDevice(), nullptr);

    // Same name and unique ID, but not the registry's object.
    const auto stranger = std::make_shared<TestDeviceOutput>(kOutputName, registryOutput(kOutputName)->uniqueID());
    // A refused output does not leave the earlier choice in place: the selection is cleared in the
    // player and in its engine, as the next two checks show.
    EXPECT_FALSE(player.selectOutputDevice(stranger));
    EXPECT_EQ(player.selectedOutputDevice(), nullptr);
    EXPECT_EQ(player.engine()->selectedOutput(), nullptr);
    EXPECT_FALSE(player.selectOutputDevice(nullptr));
    EXPECT_FALSE(player.selectOutputDeviceWithUniqueID(QStringLiteral("no such output")));

    // A valid unique ID still works after the refusals above, starting from a player with no
    // selection.
    EXPECT_TRUE(player.selectOutputDeviceWithUniqueID(registryOutput(QStringLiteral("Virtual Output 2"))->uniqueID()));
    EXPECT_EQ(player.selectedOutputDevice(), registryOutput(QStringLiteral("Virtual Output 2")));
}

TEST_F(PlayerTest, TheSelectedOutputGoingAwayIsLoggedAndItsReturnBindsItAgainFromAPluginThread)
{
    const vantelo::test::TechnicalLogWindow log;
    const auto output = registryOutput(kOutputName);
    // The registry queued the notices of its outputs when it loaded its
    // plug-ins: they are delivered before the player listens, or the player
    // would take the first one as the output's return.
    bool delivered = false;
    // The main queue runs its blocks in order. Once this one has run, the notices queued ahead of
    // it have been delivered too.
    platform::Dispatch::mainQueue()->async([&delivered] { delivered = true; });
    ASSERT_TRUE(spinUntil([&] { return delivered; }, 10s));
    DevicePlaybackController player(virtualOutputSettings(), false);
    ASSERT_TRUE(player.startOutput());
    ASSERT_EQ(player.status(), KVREnginePlaybackStatusStopped);
    const auto device = deviceHolding(output);
    ASSERT_NE(device, nullptr);
    const auto registry = KVREngineBase::deviceController();

    // The plug-in reports the loss on a thread of its own.
    std::thread([&] { registry->deviceDisappeared(device); }).join();
    // Joining the thread only proves that the registry was told. The player reacts afterwards, so
    // the event loop has to run before the selection is gone.
    ASSERT_TRUE(spinUntil([&] { return player.selectedOutputDevice() == nullptr; }, 10s));
    EXPECT_EQ(player.status(), KVREnginePlaybackStatusClosed);
    // The engine reports the closing on its own: it has reached the player
    // (and the GPI its stop) before the return is looked at.
    ASSERT_TRUE(spinUntil([&] { return player.lastPlaybackStatus() == KVREnginePlaybackStatusClosed; }, 10s));
    EXPECT_FALSE(output->isRunning());
    const QString lines = log.linesSoFar();
    const QString expected = QStringLiteral("Error: The selected device Virtual Output 1 (%1) can not be found. "
                                            "Re-connect it or select a new one in the playback preferences.")
                                 .arg(output->uniqueID());
    // Counted, not just searched for, so that logging the same loss twice would fail here.
    EXPECT_EQ(lines.count(expected), 1) << qPrintable(lines);
    EXPECT_GE(m_services.recorder.count(QStringLiteral("updateVideoPlayerDescription")), 1);

    // It comes back, also reported from a plug-in's thread.
    m_services.recorder.clear();
    std::thread([&] { registry->deviceAppeared(device); }).join();
    ASSERT_TRUE(spinUntil([&] { return player.selectedOutputDevice() == output; }, 10s));
    EXPECT_EQ(player.selectedDisplayModeName(), QStringLiteral("PAL"));
    // The selection can be back before the description is refreshed, so that call needs a wait of
    // its own before the whole list is compared.
    ASSERT_TRUE(spinUntil(
        [&] { return m_services.recorder.count(QStringLiteral("updateVideoPlayerDescription")) >= 1; }, 10s));
    // The recorder was cleared before the return, so these two calls belong to it alone. Their
    // order counts: the services hear of the output first and refresh the description after.
    EXPECT_EQ(m_services.recorder.callNames(),
              (QStringList{QStringLiteral("selectedOutputDeviceDidAppear"), QStringLiteral("updateVideoPlayerDescription")}))
        << m_services.recorder.callNames().join(QStringLiteral(", ")).toStdString();
}

TEST_F(PlayerTest, EachPlayerTakesBackTheOutputOfItsOwnSettings)
{
    const auto first = registryOutput(kOutputName);
    const auto second = registryOutput(QStringLiteral("Virtual Output 2"));
    QVariantMap secondSettings = virtualOutputSettings();
    // The second settings differ from the first in nothing but this ID, so it is the one thing
    // that tells which output each player should take back.
    secondSettings.insert(DevicePlaybackController::kSelectedOutputUniqueIDKey, second->uniqueID());
    // The preferences list the first player's output first.
    platform::Defaults::standard().setValue(DevicePlaybackController::kPlayersDefaultsKey,
                                            QVariantList{virtualOutputSettings(), secondSettings});
    DevicePlaybackController playerA(virtualOutputSettings(), false);
    DevicePlaybackController playerB(secondSettings, false);
    ASSERT_EQ(playerB.selectedOutputDevice(), second);

    const auto registry = KVREngineBase::deviceController();
    const auto device = deviceHolding(first);
    // One device holds both outputs, so a single loss report takes them from both players and a
    // single return offers both again.
    ASSERT_EQ(device, deviceHolding(second));
    registry->deviceDisappeared(device);
    // Both players must have let go before the device returns. Otherwise the next wait could be
    // met by a player that had never lost its output.
    ASSERT_TRUE(spinUntil([&] { return !playerA.hasSelectedOutputDevice() && !playerB.hasSelectedOutputDevice(); }, 10s));
    registry->deviceAppeared(device);
    ASSERT_TRUE(spinUntil([&] { return playerA.hasSelectedOutputDevice() && playerB.hasSelectedOutputDevice(); }, 10s));
    EXPECT_EQ(playerA.selectedOutputDevice(), first);
    // This is the check that fails if a player takes its output from the first entry in the
    // preferences, since that entry names the other one.
    EXPECT_EQ(playerB.selectedOutputDevice(), second);
}

TEST_F(PlayerTest, DropFrameIsAnyRateThatIsNotWhole)
{
    DevicePlaybackController player(virtualOutputSettings(), false);
    const auto output = player.selectedOutputDevice();
    ASSERT_NE(output, nullptr);
    // Two whole rates and two fractional ones: 30000 over 1001 is about 29.97 and 60000 over 1001
    // about 59.94, so both count as drop frame. They are written as divisions because the player's
    // rate is compared to within 1e-9, and a rounded 29.97 would miss by far more.
    const struct
    {
        double rate;
        bool dropFrame;
    } cases[] = {{25, false}, {50, false}, {30000.0 / 1001.0, true}, {60000.0 / 1001.0, true}};
    for (const auto &c : cases) {
        const QString name = modeNameAtRate(output, c.rate);
        // The virtual output has to offer each rate in the table. Without this check an empty name
        // would go to the player and the failure would seem to lie there.
        ASSERT_FALSE(name.isEmpty()) << c.rate;
        ASSERT_TRUE(player.selectDisplayModeWithName(name)) << qPrintable(name);
        EXPECT_NEAR(player.framesPerSecond(), c.rate, 1e-9) << qPrintable(name);
        EXPECT_EQ(player.dropFrame(), c.dropFrame) << qPrintable(name);
    }
    // A name the output does not offer leaves it stopped.
    ASSERT_TRUE(player.startOutput());
    // The output was started just before, so the closed status below is an effect of the failed
    // choice and not simply the state it was in already.
    EXPECT_FALSE(player.selectDisplayModeWithName(QStringLiteral("No Such Mode")));
    EXPECT_EQ(player.status(), KVREnginePlaybackStatusClosed);
    EXPECT_FALSE(output->isRunning());
}

TEST_F(PlayerTest, KeyingAsksForExternalKeyOnlyWithExternalKeyOnAndTellsObservers)
{
    const auto registry = KVREngineBase::deviceController();
    const auto keyer = std::make_shared<KeyingOutput>();
    // A player accepts only outputs that the registry lists, so the keyer has to be registered
    // before selectOutputDevice can succeed.
    const ScopedRegistryDevice device(registry, KVRDeviceOutputList{keyer});
    DevicePlaybackController player({}, false);
    ASSERT_TRUE(player.selectOutputDevice(keyer));
    int notices = 0;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        DevicePlaybackController::kAlphaKeyValueDidChangeNotification, &player,
        [&](const platform::Notification &) { ++notices; });

    // The mode follows from two switches: key on with external key gives 2, key on without it
    // gives 1, and key off gives 0.
    player.setExternalKey(true);
    player.setAlphaKeyState(true);
    EXPECT_EQ(keyer->keyingMode(), 2);
    EXPECT_TRUE(player.alphaKeyState());
    player.setExternalKey(false);
    // The key is already on, but it is set again so that the mode is chosen anew under the changed
    // external key setting.
    player.setAlphaKeyState(true);
    EXPECT_EQ(keyer->keyingMode(), 1);
    player.setAlphaKeyState(false);
    EXPECT_EQ(keyer->keyingMode(), 0);
    EXPECT_FALSE(player.alphaKeyState());
    // One notice for each of the three setAlphaKeyState calls, including the second, which left
    // the state on as it was.
    EXPECT_EQ(notices, 3);

    int lockNotices = 0;
    auto lockToken = platform::NotificationCenter::defaultCenter().addObserver(
        DevicePlaybackController::kControlsLockedValueDidChangeNotification, &player,
        [&](const platform::Notification &) { ++lockNotices; });
    player.setIsLocked(true);
    EXPECT_TRUE(player.isLocked());
    EXPECT_EQ(lockNotices, 1);
    // The callbacks capture the counters by reference, so both observers are removed before those
    // locals go out of scope.
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    platform::NotificationCenter::defaultCenter().removeObserver(lockToken);
}

TEST_F(PlayerTest, AskingForTheGPUEngineWithoutOneKeepsTheDirectEngineAndSaysSo)
{
    const vantelo::test::TechnicalLogWindow log;
    // A factory that makes no engine (the GPU engine itself needs a GL
    // context, which this test program has not).
    KVRTorvexaEngineFactory::setFactory([](const QString &) { return nullptr; });
    const auto output = registryOutput(kOutputName);
    // The second argument asks for the GPU engine. As the factory returns null, the player has to
    // fall back to the direct engine and still bind the output from its settings.
    DevicePlaybackController player(virtualOutputSettings(), true);
    EXPECT_NE(dynamic_cast<KVRIOLibOstrel *>(player.engine().get()), nullptr);
    EXPECT_FALSE(player.isTORVEXAResizeEnabled());
    EXPECT_EQ(player.selectedOutputDevice(), output);

    // The same request made on a living player: the failed swap must leave it with a working
    // engine and the output it already had.
    player.setEnableTORVEXAPlayout(true);
    EXPECT_NE(dynamic_cast<KVRIOLibOstrel *>(player.engine().get()), nullptr);
    EXPECT_EQ(player.selectedOutputDevice(), output);
    // Said at creation and at the swap (the log folds the repeat).
    const QString lines = log.linesSoFar();
    EXPECT_TRUE(lines.contains(QStringLiteral("The GPU playout engine is not available: the player keeps the direct "
                                              "engine.")))
        << qPrintable(lines);
    // One repeat means two messages in total, one for each attempt, so a silent failure at either
    // point would show here.
    EXPECT_TRUE(lines.contains(QStringLiteral("last message repeated 1 time"))) << qPrintable(lines);
}

TEST_F(PlayerTest, TheEngineSwapKeepsTheOutputAndUnlocksTheQueuedItems)
{
    const auto output = registryOutput(kOutputName);
    auto player = playerWithRecordingEngine(virtualOutputSettings());
    ASSERT_NE(m_engine, nullptr);
    EXPECT_EQ(m_engine->delegate(), player.get());
    // The recording engine stands in the GPU engine's place, which is why the player reports the
    // resize as enabled and marks its description with TORVEXA.
    EXPECT_TRUE(player->isTORVEXAResizeEnabled());
    EXPECT_EQ(player->playerFormatDescription(), QStringLiteral("Virtual Output 1 (PAL - TORVEXA)"));
    EXPECT_TRUE(player->settingsDescription().endsWith(QStringLiteral(" Torvexa Resize & Graphics")));

    const auto document = documentWithClips({QStringLiteral("A"), QStringLiteral("B")});
    const auto items = document->playlistItems();
    // The middle entry carries a display name but no playlist item. It must be passed over without
    // keeping the item behind it from being locked.
    player->queuedItemsDidChange({{{KVRItemDictionary::playlistItem, QVariant::fromValue(items[0])}},
                                  {{KVRItemDictionary::itemDisplayName, QStringLiteral("no item")}},
                                  {{KVRItemDictionary::playlistItem, QVariant::fromValue(items[1])}}});
    EXPECT_TRUE(items[0]->isLocked());
    EXPECT_TRUE(items[1]->isLocked());
    EXPECT_TRUE(player->hasQueuedItemFromDocument(document.get()));
    ASSERT_TRUE(player->startOutput());

    // The test drops its own reference and keeps a weak one, so expiry after the swap shows that
    // the player has released the old engine as well.
    const std::weak_ptr<RecordingEngine> gpuEngine = m_engine;
    m_engine.reset();
    player->setEnableTORVEXAPlayout(false);
    EXPECT_TRUE(gpuEngine.expired());
    EXPECT_NE(dynamic_cast<KVRIOLibOstrel *>(player->engine().get()), nullptr);
    EXPECT_FALSE(player->isTORVEXAResizeEnabled());
    EXPECT_EQ(player->selectedOutputDevice(), output);
    EXPECT_EQ(player->playerFormatDescription(), QStringLiteral("Virtual Output 1 (PAL)"));
    // The output had been started before the swap, so closed is a new status that the player took
    // on during it.
    EXPECT_EQ(player->lastPlaybackStatus(), KVREnginePlaybackStatusClosed);
    // The queue went with the old engine. Items left locked here would stay so in their document
    // although the player no longer counts them as queued.
    EXPECT_FALSE(items[0]->isLocked());
    EXPECT_FALSE(items[1]->isLocked());
    EXPECT_FALSE(player->hasQueuedItemFromDocument(document.get()));
}

TEST_F(PlayerTest, StatusReportsDriveTheTallyTheNoticeAndTheDelegate)
{
    auto player = playerWithRecordingEngine();
    const auto document = documentWithClips({QStringLiteral("A")});
    auto *window = windowOf(document);
    player->setDelegate(window);
    // Drops what the set-up recorded, so that the tally compared at the end comes from the reports
    // below.
    m_services.recorder.clear();
    int notices = 0;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        DevicePlaybackController::kPlayerStatusDidChangeNotification, player.get(),
        [&](const platform::Notification &) { ++notices; });

    // Each step holds a reported status, the GPI call it should cause and the running total of
    // notices. The repeated stopped report leaves the total at 1, since nothing changed. The value
    // 7 causes no GPI call but still raises the total from 5 to 6. Holding the first frame counts
    // as paused for the GPI, holding the last one as stopped.
    const struct
    {
        KVREnginePlaybackStatus status;
        QString tally; // empty: none
        int notices;   // after this report
    } steps[] = {
        {KVREnginePlaybackStatusStopped, QStringLiteral("setGPICommanderToStopped"), 1},
        {KVREnginePlaybackStatusStopped, QString(), 1},
        {KVREnginePlaybackStatusPlaying, QStringLiteral("setGPICommanderToPlaying"), 2},
        {KVREnginePlaybackStatusPaused, QStringLiteral("setGPICommanderToPaused"), 3},
        {KVREnginePlaybackStatusHoldFirstFrame, QStringLiteral("setGPICommanderToPaused"), 4},
        {KVREnginePlaybackStatusHoldLastFrame, QStringLiteral("setGPICommanderToStopped"), 5},
        {KVREnginePlaybackStatus(7), QString(), 6},
        {KVREnginePlaybackStatusClosed, QStringLiteral("setGPICommanderToStopped"), 7},
    };
    QStringList expectedTally;
    // Making the window the delegate already gave it the current status, 0, followed by the
    // hand-over call, so the expected list starts with these two.
    QStringList expectedDelegate{QStringLiteral("playbackStatusDidChange(0)"), QStringLiteral("becomePlayerDelegate")};
    for (const auto &step : steps) {
        player->playbackStatusDidChange(step.status);
        if (!step.tally.isEmpty())
            expectedTally.append(step.tally);
        // Added on each step without a condition, unlike the tally: the delegate also hears the
        // repeated stopped report and the value 7.
        expectedDelegate.append(QStringLiteral("playbackStatusDidChange(%1)").arg(int(step.status)));
        EXPECT_EQ(notices, step.notices) << int(step.status);
        EXPECT_EQ(player->lastPlaybackStatus(), step.status);
    }
    EXPECT_EQ(m_services.tally(), expectedTally);
    EXPECT_EQ(window->delegateCalls(), expectedDelegate);
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(PlayerTest, TheDelegateFollowsTheDocumentOfTheClipThatStarts)
{
    auto player = playerWithRecordingEngine();
    const auto first = documentWithClips({QStringLiteral("A")});
    const auto second = documentWithClips({QStringLiteral("B")});
    // Sets the status before a delegate exists. A window that takes over later is told the current
    // one, which appears as the 2 in the lists below.
    player->playbackStatusDidChange(KVREnginePlaybackStatusPlaying);
    const auto clipA = first->playlistItemAtIndex(0);
    const auto clipB = second->playlistItemAtIndex(0);

    player->itemDidChange({{KVRItemDictionary::playlistItem, QVariant::fromValue(clipA)}});
    EXPECT_EQ(player->delegate(), windowOf(first));
    // The same document again: no new delegate.
    player->itemDidChange({{KVRItemDictionary::playlistItem, QVariant::fromValue(clipA)}});
    // The item is reported twice but the hand-over happens once: starting the same clip again
    // still reaches the window, without making it the delegate anew.
    EXPECT_EQ(windowOf(first)->delegateCalls(),
              (QStringList{QStringLiteral("playbackStatusDidChange(2)"), QStringLiteral("becomePlayerDelegate"),
                           QStringLiteral("playbackItemDidChange(A)"), QStringLiteral("playbackItemDidChange(A)")}));

    // A clip of another document moves the delegate.
    player->itemDidChange({{KVRItemDictionary::playlistItem, QVariant::fromValue(clipB)}});
    EXPECT_EQ(player->delegate(), windowOf(second));
    EXPECT_EQ(windowOf(first)->delegateCalls().last(), QStringLiteral("relinquishPlayerDelegate"));
    // The new window gets the same sequence as the first one did: the status, the hand-over, then
    // the clip. It thus knows the player's state before it hears what is starting.
    EXPECT_EQ(windowOf(second)->delegateCalls(),
              (QStringList{QStringLiteral("playbackStatusDidChange(2)"), QStringLiteral("becomePlayerDelegate"),
                           QStringLiteral("playbackItemDidChange(B)")}));

    // The engine reports no clip (it stopped): no delegate.
    player->itemDidChange({});
    EXPECT_EQ(player->delegate(), nullptr);
    // The window is told that it lost the player, and not merely forgotten by it.
    EXPECT_EQ(windowOf(second)->delegateCalls().last(), QStringLiteral("relinquishPlayerDelegate"));
}

TEST_F(PlayerTest, MemoryFiguresComeFromTheSystem)
{
    const vantelo::test::TechnicalLogWindow log;
    DevicePlaybackController player({}, false);
    // The exact figure depends on the machine, so only the open range between 0 and 1 is checked.
    const double ratio = player.memoryPerformanceRatio();
    EXPECT_GT(ratio, 0.0);
    EXPECT_LT(ratio, 1.0);
    player.logMemoryUsage();
    const QString lines = log.linesSoFar();
    // Each figure must begin with a digit from 1 to 9, so 512 MB matches while 0 MB does not. A
    // reading that failed and came out as zero would be caught.
    const QRegularExpression line(QStringLiteral("Resident Memory: [1-9][0-9]* MB - Virtual Memory: [1-9][0-9]* MB"));
    EXPECT_TRUE(line.match(lines).hasMatch()) << qPrintable(lines);
}

TEST_F(PlayerTest, AModeNameGivesEveryMatchToTheOutputAndTheLastOneWins)
{
    const auto twins = std::make_shared<TwinModesOutput>();
    const ScopedRegistryDevice device(KVREngineBase::deviceController(), KVRDeviceOutputList{twins});
    DevicePlaybackController player({}, false);
    EXPECT_FALSE(player.selectDisplayModeWithName(QStringLiteral("Twin"))); // no output yet
    ASSERT_TRUE(player.selectOutputDevice(twins));

    EXPECT_TRUE(player.selectDisplayModeWithName(QStringLiteral("Twin")));
    // Both twins arrive in catalogue order and the small mode is not among them. The lists compare
    // pointers, so the output must be given its own mode objects and not copies.
    EXPECT_EQ(twins->given, (QList<std::shared_ptr<const KVRDeviceDisplayMode>>{twins->m_slow, twins->m_fast}));
    EXPECT_EQ(player.selectedDisplayMode(), twins->m_fast);
    // 50000 over 1000 is 50, the rate of the fast twin, so the player's rate follows the last mode
    // set.
    EXPECT_EQ(player.framesPerSecond(), 50);
    EXPECT_FALSE(player.selectDisplayModeWithName(QStringLiteral("Nothing")));
    // An unknown name leaves the selected mode as it was.
    EXPECT_EQ(player.selectedDisplayMode(), twins->m_fast);

    // A live input fits the direct engine only at the output's own size.
    const KVRDisplayMode fullHD(QStringLiteral("In"), 1000, 25000, 1920, 1920, 1080, KVRFieldDominanceProgressive);
    // Only the size decides: the input runs at 25 frames a second and the selected twin at 50, yet
    // it fits because both are 1920 by 1080. The small mode, at 720 by 576, is refused.
    EXPECT_TRUE(player.isDisplayModeValidForLiveInput(fullHD));
    EXPECT_FALSE(player.isDisplayModeValidForLiveInput(*twins->m_other));
    // The GPU engine resizes whatever comes.
    auto gpuPlayer = playerWithRecordingEngine();
    // The same mode that the direct engine has just refused.
    EXPECT_TRUE(gpuPlayer->isDisplayModeValidForLiveInput(*twins->m_other));
}
