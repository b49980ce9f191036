// The "ATEM" preference pane on a real controller and the switcher
// simulator: the status it shows and the input pop-up. Screenshots go to the
// test artefacts.

#include "app/ATEMDevicePreferencesViewController.h"

#include "app/ATEMDeviceController.h"
#include "app/SwitcherLinkDiscovery.h"
#include "platform/Defaults.h"
#include "tests/common/TestSupport.h"
#include "tests/doubles/ManualMonotonicClock.h"
#include "tests/doubles/SwitcherSimulator.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>

using namespace std::chrono_literals;
using namespace vantelo::test;

// Lists read as their lines in failure messages.
static void PrintTo(const QStringList &lines, std::ostream *os)
{
    *os << '[' << lines.join(QStringLiteral(" | ")).toStdString() << ']';
}

namespace {

// The stored settings the tests in this file write or cause to be written. TearDown() removes them
// from the standard defaults, so that an address or input left by one test is not what the next
// one starts from.
const QStringList kKeys = {"ATEMSwitcherUseSwitcher", "ATEMSwitcherIPAddress", "ATEMSwitcherSelectedVideoSourceIndex"};

class ATEMDevicePreferencesViewControllerTest : public ::testing::Test
{
protected:
    // Input 3 is stored before the pane is built, because the first test expects "Camera 3" to be
    // selected once the list fills. The address goes in through the controller's own setter and
    // points at this machine, where the simulator listens.
    void SetUp() override
    {
        defaults().setValue(QStringLiteral("ATEMSwitcherSelectedVideoSourceIndex"), 3);
        controller->setSwitcherIPAddress(QStringLiteral("127.0.0.1"));
        pane = std::make_unique<ATEMDevicePreferencesViewController>(controller.get());
        pane->resize(420, 160);
        pane->show();
    }

    // The pane works on the bare controller pointer, so it goes first, then the controller, then
    // the simulator it talks to. The keys are removed last, when no pane is left to react to a
    // changed setting.
    void TearDown() override
    {
        pane.reset();
        controller.reset();
        simulator.reset();
        for (const QString &key : kKeys)
            defaults().removeObject(key);
    }

    static platform::Defaults &defaults() { return platform::Defaults::standard(); }

    // The colour in the middle of the status image; invalid when none.
    QColor statusColour() const
    {
        const QPixmap pixmap = pane->connectionStatusImageView()->pixmap();
        // A missing image gives a default QColor, which is invalid. Both isGreen() and isRed()
        // reject it, so a status without an image fails the test and is not taken for black.
        return pixmap.isNull() ? QColor() : pixmap.toImage().pixelColor(pixmap.width() / 2, pixmap.height() / 2);
    }

    void screenshot(const char *name) const
    {
        EXPECT_TRUE(pane->grab().save(artefactPath(QLatin1String(name))));
    }

    // The order of these members matters. They are initialised from top to bottom, and the
    // controller's initialiser uses both the clock and the simulator's port, so both must stand
    // above it.
    std::shared_ptr<ManualMonotonicClock> clock = std::make_shared<ManualMonotonicClock>();
    std::unique_ptr<SwitcherSimulator> simulator = std::make_unique<SwitcherSimulator>(clock);
    std::unique_ptr<ATEMDeviceController> controller = std::make_unique<ATEMDeviceController>(
        std::make_shared<SwitcherLinkDiscovery>(clock, simulator->port()), clock);
    std::unique_ptr<ATEMDevicePreferencesViewController> pane;
};

// The limits are loose so that a shaded icon still counts: (40, 200, 60) is green. A yellow such
// as (200, 200, 0) is neither colour, because its red and its green both miss the limit below 100.
bool isGreen(const QColor &c) { return c.isValid() && c.green() > 150 && c.red() < 100; }
bool isRed(const QColor &c) { return c.isValid() && c.red() > 150 && c.green() < 100; }

TEST_F(ATEMDevicePreferencesViewControllerTest, ConnectedShowsGreenAndListsExternalInputsOnly)
{
    EXPECT_TRUE(isRed(statusColour()));
    EXPECT_EQ(pane->inputPopUpButton()->count(), 0);
    controller->connect();
    ASSERT_TRUE(spinUntil([&] { return controller->isConnected(); }));
    EXPECT_TRUE(pane->connectionStatusImageView()->isVisible());
    EXPECT_FALSE(pane->connectionProgressIndicator()->isVisible());
    EXPECT_TRUE(isGreen(statusColour())) << statusColour().name().toStdString();

    // Each item is written as text=ID, so one comparison covers the labels, the IDs and their
    // order. It is exact: an extra source in the list fails it just as a missing camera does.
    QStringList items;
    for (int i = 0; i < pane->inputPopUpButton()->count(); ++i)
        items << pane->inputPopUpButton()->itemText(i) + QLatin1Char('=')
                     + pane->inputPopUpButton()->itemData(i).toString();
    EXPECT_EQ(items, QStringList({"Camera 1=1", "Camera 2=2", "Camera 3=3", "Camera 4=4"}));
    EXPECT_EQ(pane->inputPopUpButton()->currentText(), QStringLiteral("Camera 3")); // the stored input ID
    screenshot("atem-pane-connected.png");

    // Choosing an input stores its ID; a stored ID selects its item.
    pane->inputPopUpButton()->setCurrentIndex(3);
    // Setting the index from code does not emit activated(), which Qt keeps for a choice by the
    // user, so the test emits it. Index 3 is the fourth item with ID 4; storing the index in place
    // of the ID would leave 3 and fail.
    emit pane->inputPopUpButton()->activated(3);
    EXPECT_EQ(defaults().integerForKey(QStringLiteral("ATEMSwitcherSelectedVideoSourceIndex")), 4);
    defaults().setValue(QStringLiteral("ATEMSwitcherSelectedVideoSourceIndex"), 1);
    EXPECT_EQ(pane->inputPopUpButton()->currentText(), QStringLiteral("Camera 1"));
}

TEST_F(ATEMDevicePreferencesViewControllerTest, ConnectingShowsProgressAndARefusalShowsRed)
{
    // The simulator must fall silent before connect(), otherwise the link could come up before the
    // busy state is looked at.
    simulator->goSilent();
    controller->connect();
    ASSERT_TRUE(spinUntil([&] { return controller->isConnecting(); }));
    EXPECT_TRUE(pane->connectionProgressIndicator()->isVisible());
    EXPECT_EQ(pane->connectionProgressIndicator()->maximum(), 0); // busy
    EXPECT_FALSE(pane->connectionStatusImageView()->isVisible());
    screenshot("atem-pane-connecting.png");

    // At most 60 steps of 100 ms, so 6 s of manual time, and the loop ends as soon as the attempt
    // does. Events are handled before each step so that waiting work runs before time moves on.
    for (int i = 0; i < 60 && controller->isConnecting(); ++i) {
        QCoreApplication::processEvents();
        ASSERT_TRUE(clock->advance(100ms));
    }
    ASSERT_TRUE(spinUntil([&] { return !controller->isConnecting(); }));
    EXPECT_FALSE(pane->connectionProgressIndicator()->isVisible());
    EXPECT_TRUE(pane->connectionStatusImageView()->isVisible());
    EXPECT_TRUE(isRed(statusColour()));
    screenshot("atem-pane-refused.png");
    // A failed attempt can leave a retry waiting, so the controller is told to stop before the
    // fixture is taken down.
    controller->disconnect();
}

TEST_F(ATEMDevicePreferencesViewControllerTest, ControlsEditTheirSettings)
{
    pane->useATEMDeviceCheckBox()->setChecked(true);
    EXPECT_TRUE(defaults().boolForKey(QStringLiteral("ATEMSwitcherUseSwitcher")));
    defaults().setValue(QStringLiteral("ATEMSwitcherUseSwitcher"), false);
    EXPECT_FALSE(pane->useATEMDeviceCheckBox()->isChecked());

    pane->ipAddressTextField()->setText(QStringLiteral("10.1.2.3"));
    // setText() alone does not emit editingFinished(), which Qt sends on Return or loss of focus.
    // The test emits it, and only then expects the address to be stored.
    emit pane->ipAddressTextField()->editingFinished();
    EXPECT_EQ(defaults().stringForKey(QStringLiteral("ATEMSwitcherIPAddress")), QStringLiteral("10.1.2.3"));
    defaults().setValue(QStringLiteral("ATEMSwitcherIPAddress"), QStringLiteral("10.9.9.9"));
    EXPECT_EQ(pane->ipAddressTextField()->text(), QStringLiteral("10.9.9.9"));
}

} // namespace
