// The application delegate's side of the switcher: the controller it makes
// at start-up, and which of the controller's callbacks reach the front
// playlist window. A real controller on the switcher simulator.

#include "app/ATEMDeviceController.h"
#include "app/ApplicationDelegate.h"
#include "app/SwitcherLinkDiscovery.h"
#include "app/VanteloDocumentController.h"
#include "platform/Defaults.h"
#include "playlist/PlaylistDocument.h"
#include "tests/common/TestSupport.h"
#include "tests/doubles/ManualMonotonicClock.h"
#include "tests/doubles/RecordingPlaylistWindowController.h"
#include "tests/doubles/SwitcherSimulator.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

using namespace std::chrono_literals;
using namespace vantelo::test;

// Lists read as their lines in failure messages.
static void PrintTo(const QStringList &lines, std::ostream *os)
{
    *os << '[' << lines.join(QStringLiteral(" | ")).toStdString() << ']';
}

namespace {

const QStringList kKeys = {"ATEMSwitcherUseSwitcher", "ATEMSwitcherIPAddress", "ATEMSwitcherSelectedVideoSourceIndex"};

class ApplicationDelegateSwitcherTest : public ::testing::Test
{
protected:
    // Both values are stored before the delegate exists, because it hands them to the controller
    // while starting. The first test finds 3010 again as the controller's clip player input.
    void SetUp() override
    {
        defaults().setValue(QStringLiteral("ATEMSwitcherIPAddress"), QStringLiteral("127.0.0.1"));
        defaults().setValue(QStringLiteral("ATEMSwitcherSelectedVideoSourceIndex"), 3010);
    }

    // The delegate owns the controller, so it goes before the simulator the controller talks to.
    // From then on the bare controller pointer is dangling and must not be used.
    void TearDown() override
    {
        delegate.reset();
        simulator.reset();
        for (const QString &key : kKeys)
            defaults().removeObject(key);
    }

    static platform::Defaults &defaults() { return platform::Defaults::standard(); }

    // observeSettings decides whether awakeFromNib() runs, and with it the delegate's watch on the
    // switcher settings. Without it, writing the setting changes only what the delegate reads when
    // a trigger comes; with it, the change also acts on the controller.
    void start(bool observeSettings)
    {
        ApplicationDelegate::Configuration configuration;
        configuration.resumePlaybackCacheDirectoryPath = makeTempFolder(QStringLiteral("resume"));
        configuration.actionsFolderPath = makeTempFolder(QStringLiteral("actions"));
        configuration.systemBusConnectionName = QStringLiteral("no-such-bus");
        configuration.makeSwitcherController = [this] {
            auto made = std::make_unique<ATEMDeviceController>(
                std::make_shared<SwitcherLinkDiscovery>(clock, simulator->port()), clock);
            // The address is noted before ownership moves to the delegate, and it stays valid
            // until the delegate is reset.
            controller = made.get();
            return made;
        };
        delegate = std::make_unique<ApplicationDelegate>(std::move(configuration));
        delegate->init();
        if (observeSettings)
            delegate->awakeFromNib();
        auto document = std::make_shared<PlaylistDocument>();
        // The window joins only after init(), yet the first test expects ATEMDeviceDidConnect on
        // it, so the connection must not complete inside init().
        window = std::make_shared<RecordingPlaylistWindowController>();
        document->addWindowController(window);
        delegate->documentController()->addDocument(document);
    }

    QStringList windowCalls() { return window->recorder.callNames(); }

    std::shared_ptr<ManualMonotonicClock> clock = std::make_shared<ManualMonotonicClock>();
    std::unique_ptr<SwitcherSimulator> simulator = std::make_unique<SwitcherSimulator>(clock);
    std::unique_ptr<ApplicationDelegate> delegate;
    ATEMDeviceController *controller = nullptr; // owned by the delegate
    std::shared_ptr<RecordingPlaylistWindowController> window;
};

TEST_F(ApplicationDelegateSwitcherTest, TriggersReachTheFrontWindowOnlyWhileSwitcherControlIsOn)
{
    defaults().setValue(QStringLiteral("ATEMSwitcherUseSwitcher"), true);
    start(false); // the setting is read as each trigger comes
    ASSERT_EQ(dynamic_cast<ATEMDeviceController *>(delegate->atemDeviceController()), controller);
    EXPECT_EQ(controller->delegate(), static_cast<ATEMDeviceController_Delegate *>(delegate.get()));
    EXPECT_EQ(controller->indexOfClipPlayerInput(), 3010);
    ASSERT_TRUE(spinUntil([&] { return controller->isConnected(); }));
    ASSERT_TRUE(spinUntil([&] { return !windowCalls().isEmpty(); }));
    EXPECT_EQ(windowCalls(), QStringList({"ATEMDeviceDidConnect"}));
    // The recorder holds the controller argument as a number, so the two addresses are compared as
    // integers.
    EXPECT_EQ(window->recorder.calls().value(0).arguments.value(0).value<quintptr>(), quintptr(controller));

    // The steps build on each other. Each cut turns the controller's playing flag over, whether
    // switcher control is on or off: true, false, true, false. Only the first and the last step,
    // with control on, may reach the window.
    struct Step {
        bool useSwitcher;
        std::function<void()> act;
        bool playingAfter;
        QStringList windowCalls;
    };
    const Step steps[] = {
        {true, [&] { simulator->selectPreview(3010); simulator->cut(); }, true, {"ATEMTriggeredPlaybackStartForDevice"}},
        {false, [&] { simulator->cut(); }, false, {}},
        {false, [&] { simulator->cut(); }, true, {}},
        {true, [&] { simulator->cut(); }, false, {"ATEMTriggeredPlaybackStopForDevice"}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.useSwitcher ? "on" : "off");
        window->recorder.clear();
        // Settings are not observed in this test, so switching control off leaves the link up.
        // Were they observed, the delegate would disconnect and the cuts of the two "off" steps
        // would not arrive at all.
        defaults().setValue(QStringLiteral("ATEMSwitcherUseSwitcher"), step.useSwitcher);
        step.act();
        // The controller's own flag tells that the trigger reached the delegate.
        ASSERT_TRUE(spinUntil([&] { return controller->isPlayingClip() == step.playingAfter; }));
        // The flag may turn before the window is called. The pause gives a late or unwanted call
        // time to show; without it the steps that expect no call could pass too early.
        spinFor(30ms);
        EXPECT_EQ(windowCalls(), step.windowCalls);
    }
}

TEST_F(ApplicationDelegateSwitcherTest, TurningSwitcherControlOffCallsOffAPendingRetry)
{
    // Silent from before the start, so the delegate's first attempt gets no answer and has to run
    // out.
    simulator->goSilent();
    defaults().setValue(QStringLiteral("ATEMSwitcherUseSwitcher"), true);
    start(true);
    ASSERT_TRUE(spinUntil([&] { return simulator->datagramsHeard() == 1; }));
    ASSERT_TRUE(spinUntil([&] { return controller->isConnecting(); }));
    // The attempt fails after 5 s; a retry then waits.
    for (int i = 0; i < 60 && controller->isConnecting(); ++i) {
        QCoreApplication::processEvents();
        ASSERT_TRUE(clock->advance(100ms));
    }
    ASSERT_TRUE(spinUntil([&] { return !controller->isConnecting() && controller->isConnectionPending(); }));

    defaults().setValue(QStringLiteral("ATEMSwitcherUseSwitcher"), false);
    // Checked without spinning: the change of the setting must call off the retry before
    // setValue() returns.
    EXPECT_FALSE(controller->isConnectionPending());
    // The count is taken after control is off. The loop then gives a surviving retry 40 times 500
    // ms, so 20 s of manual time, in which to send something.
    const int heard = simulator->datagramsHeard();
    for (int i = 0; i < 40; ++i) {
        QCoreApplication::processEvents();
        ASSERT_TRUE(clock->advance(500ms));
    }
    // Real time, not manual: a datagram already sent still needs the event loop to reach the
    // simulator before the counts are compared.
    spinFor(50ms);
    EXPECT_EQ(simulator->datagramsHeard(), heard);
}

} // namespace
