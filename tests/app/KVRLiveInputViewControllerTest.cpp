// The Live Sources pane on a real display (Xvfb in the suite), over a list
// of the test's own, the test-input plug-in loaded into a registry of the
// test's own, a recording player and an operator who answers every alert.
#include <gtest/gtest.h>

#include "KVRIOLib/decoding/KVRLiveSourceController.h"
#include "KVRIOLib/media/KVRDisplayMode.h"
#include "TestSupport.h"
#include "app/KVRLiveInputViewController.h"
#include "app/KVRLiveSourceTableModel.h"
#include "app/KVRSourceTableCellView.h"
#include "platform/CallbackObserver.h"
#include "platform/Defaults.h"
#include "tests/doubles/AnsweringOperator.h"
#include "tests/doubles/RecordingPlaybackController.h"
#include "tests/doubles/TestInputPlugin.h"
#include "ui/BasicBlackView.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <atomic>
#include <thread>

using namespace vantelo::test;

namespace {

using SourceList = QList<std::shared_ptr<KVRLiveSource>>;

// Serves both as the answer the operator gives to each alert and as the button title the tests
// expect to see.
const QString kOK = QStringLiteral("OK");
// The main text of the refusal. The name of the source that holds the input is in the informative
// text, so tests check the two separately.
const QString kInUse = QStringLiteral("This video device input is already in use!");

// Drives the pane as an operator would, with mouse and keyboard, and checks the outcome in three
// places: the controller's list, the visible rows and the stored defaults. The notification
// counter shows whether an action saved the list. Inputs come from the test plug-in's registry,
// which both the controller's name lookup and the pane's list of inputs use.
class LiveInputPaneTest : public ::testing::Test
{
protected:
    // The defaults live in a file in a temporary folder, so the stored list starts empty and the
    // user's own settings are not touched.
    LiveInputPaneTest()
        : defaults(QDir(makeTempFolder(QStringLiteral("defaults"))).filePath(QStringLiteral("live.ini")))
    {
    }

    void SetUp() override
    {
        ASSERT_TRUE(plugin.isLoaded());
        const std::shared_ptr<KVRDeviceController> registry = plugin.registry();
        // Both listen to the registry's real announcements on the default centre.
        controller = std::make_unique<KVRLiveSourceController>(
            defaults, [registry](const QString &name) { return registry->inputWithName(name); });
        // Counts the controller's change notifications, which the tests use as the number of
        // saves. The callback captures this fixture, so TearDown has to remove it.
        savesToken = platform::NotificationCenter::defaultCenter().addObserver(
            KVRLiveSourceController::kLiveSourcesDidChangeNotification, nullptr,
            [this](const platform::Notification &) { ++saves; });
        pane = makePane([registry] { return registry->availableInputs(); });
    }

    // The pane goes before the sources are disabled, because it refers to the controller and would
    // otherwise react to each change. The observer is removed last and by its token, while the
    // fixture it captured still exists.
    void TearDown() override
    {
        if (pane)
            pane.reset();
        // No capture outlives the test.
        for (const auto &source : controller->liveSources())
            source->setEnabled(false);
        platform::NotificationCenter::defaultCenter().removeObserver(savesToken);
    }

    // Takes the list of inputs as a function, so a test can build a pane that has none. The window
    // is shown and waited for because the simulated clicks and the visibility checks need widgets
    // that are really on the display.
    std::unique_ptr<KVRLiveInputViewController> makePane(KVRLiveInputViewController::InputsProvider inputs)
    {
        auto made = std::make_unique<KVRLiveInputViewController>(*controller, std::move(inputs),
                                                                 platform::NotificationCenter::defaultCenter());
        made->setLiveInputControllerDelegate(&player);
        made->resize(520, 300);
        made->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(made.get()));
        return made;
    }

    QWidget *popover() const { return pane->inputConfigurationPopover(); }
    // Row 0 is the top row, which holds the newest source. A row's index therefore changes when
    // another source is added.
    KVRSourceTableCellView *row(int index) const { return pane->cellViewAtRow(index); }

    // The popover for a new source: the proposed name (or `name`), the input
    // entry titled `inputTitle` (or the one proposed), then OK.
    std::shared_ptr<KVRLiveSource> addSource(const QString &name = QString(), const QString &inputTitle = QString())
    {
        // Goes through the button and the popover instead of the controller, so each test that
        // adds a source also exercises the proposal and the OK path.
        QTest::mouseClick(pane->addLiveInputButton(), Qt::LeftButton);
        EXPECT_TRUE(popover()->isVisible());
        // A null string means that the proposal is kept. An empty but non-null string would be
        // typed in as an empty name.
        if (!name.isNull())
            pane->liveNameTextField()->setText(name);
        if (!inputTitle.isNull())
            pane->videoInputDevicePopupButton()->setCurrentText(inputTitle);
        QTest::mouseClick(pane->inputConfigurationOkButton(), Qt::LeftButton);
        // New sources go on top, so the first one is the source just added. If the list is empty,
        // value(0) gives a null pointer.
        return controller->liveSources().value(0);
    }

    // Clicks 4 pixels from the left edge, on the check mark, because the widget can be wider than
    // the part that reacts to a click.
    void clickEnable(int index)
    {
        QCheckBox *box = row(index)->enableInputCheckBox();
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(4, box->height() / 2));
    }

    QStringList names() const
    {
        QStringList names;
        for (const auto &source : controller->liveSources())
            names.append(source->displayName());
        return names;
    }

    // Reads the text fields of the rows, so it shows what the operator sees. A row without a cell
    // view is listed as "<no row>", which makes the comparison fail with a readable message
    // instead of crashing.
    QStringList shownNames() const
    {
        QStringList names;
        for (int index = 0; index < pane->liveSourceArrayController()->rowCount(); ++index)
            names.append(row(index) ? row(index)->displayNameTextField()->text() : QStringLiteral("<no row>"));
        return names;
    }

    // Reads the list as it was last written to the defaults. It differs from names() when a change
    // was made on a source but not saved.
    QStringList storedNames() const
    {
        QStringList names;
        for (const QVariant &entry : defaults.value(KVRLiveSourceController::kLiveSourcesDefaultsKey).toList())
            names.append(entry.toMap().value(KVRLiveSource::kDisplayNameKey).toString());
        return names;
    }

    static QStringList entries(const QComboBox *popup)
    {
        QStringList titles;
        for (int index = 0; index < popup->count(); ++index)
            titles.append(popup->itemText(index));
        return titles;
    }

    // A combo box keeps its entries in a QStandardItemModel unless it is given another model, and
    // the enabled flag sits on the model's item. With a different kind of model the answer is
    // false.
    static bool isEntryEnabled(const QComboBox *popup, int index)
    {
        const auto *model = qobject_cast<const QStandardItemModel *>(popup->model());
        return model && model->item(index)->isEnabled();
    }

    // Members are destroyed in reverse order, so the pane goes before the controller and the
    // player it refers to, and the controller goes before the plug-in and the defaults it works
    // with.
    platform::Defaults defaults;
    TestInputPlugin plugin;
    std::unique_ptr<KVRLiveSourceController> controller;
    RecordingPlaybackController player;
    AnsweringOperator alerts{kOK};
    int saves = 0;
    platform::NotificationCenter::Token savesToken;
    std::unique_ptr<KVRLiveInputViewController> pane;
};

// Counts the starts of an input's capture.
class StartCounter
{
public:
    // Observes the input's running state from construction on, so a capture that is already
    // running is not counted. The count is atomic, so it can be raised on one thread and read on
    // another.
    explicit StartCounter(std::shared_ptr<KVRDeviceInput> input)
        : m_input(std::move(input)),
          m_observer([this](const QString &, platform::Observable &, const platform::ObservedChange &, const void *) {
              // The notification also comes when the capture stops, so the current state is
              // checked. A restart, which is a stop and a start, counts as one.
              if (m_input->isRunning())
                  ++m_starts;
          })
    {
        m_input->addObserver(m_observer, KVRDeviceInput::kIsRunningKey);
    }
    // The callback captures this object, so it has to be unregistered before the members go.
    ~StartCounter() { m_input->removeObserver(m_observer, KVRDeviceInput::kIsRunningKey); }
    int starts() const { return m_starts.load(); }

private:
    std::shared_ptr<KVRDeviceInput> m_input;
    std::atomic<int> m_starts{0};
    platform::CallbackObserver m_observer;
};

} // namespace

TEST_F(LiveInputPaneTest, AnswersAsAPreferencePane)
{
    EXPECT_EQ(pane->minimumContentViewSize(), QSize(150, 100));
    EXPECT_TRUE(pane->canCloseWindowOrChangePane());
    EXPECT_EQ(pane->identifier(), QStringLiteral("Live Sources"));

    // The footer: white, light grey lines on its left, bottom and right, none on top.
    BasicBlackView *footer = pane->footerView();
    EXPECT_EQ(footer->borderOptions(), 28u);
    const QImage seen = footer->grab().toImage();
    // The samples are taken at the middle of each edge, away from the corners, where the line of a
    // neighbouring side would be seen instead.
    const int x = seen.width() / 2;
    const int y = seen.height() / 2;
    EXPECT_EQ(QColor(seen.pixel(x, 0)), QColor(Qt::white));
    EXPECT_EQ(QColor(seen.pixel(x, seen.height() - 1)), QColor(Qt::lightGray));
    EXPECT_EQ(QColor(seen.pixel(0, y)), QColor(Qt::lightGray));
    EXPECT_EQ(QColor(seen.pixel(seen.width() - 1, y)), QColor(Qt::lightGray));
}

TEST_F(LiveInputPaneTest, NewSourcesTakeTheProposedNamesAndGoOnTop)
{
    for (int added = 1; added <= 3; ++added) {
        const auto source = addSource();
        ASSERT_NE(source, nullptr);
        EXPECT_FALSE(popover()->isVisible());
        EXPECT_EQ(pane->liveBeingConfigured(), nullptr);
        // Each added source saves the list exactly once, so after the third one the count is 3.
        EXPECT_EQ(saves, added);
        // New sources start disabled, bound to the proposed (first) input.
        EXPECT_FALSE(source->isEnabled());
        EXPECT_EQ(source->input(), plugin.input(1));
        EXPECT_EQ(source->settings(), plugin.input(1)->settingsViewSettings());
    }
    // The first proposal has no number and the next ones are 2 and 3. The list reads backwards
    // because each new source is put on top. The same order has to appear in the model, the rows
    // and the defaults.
    const QStringList expected = {QStringLiteral("Live Source 3"), QStringLiteral("Live Source 2"),
                                  QStringLiteral("Live Source")};
    EXPECT_EQ(names(), expected);
    EXPECT_EQ(shownNames(), expected);
    EXPECT_EQ(storedNames(), expected);
    EXPECT_TRUE(pane->grab().save(artefactPath(QStringLiteral("live-sources-pane-three-rows.png"))));

    // A name freed in the middle is proposed again before a higher number.
    controller->sourceWithName(QStringLiteral("Live Source 2"))->setDisplayName(QStringLiteral("Studio"));
    // With "Live Source" and "Live Source 3" still taken, the proposal is 2, the lowest free
    // number, and not 4.
    EXPECT_EQ(pane->proposedNameForNewSource(), QStringLiteral("Live Source 2"));

    // Each row shows its source: device-kind logo and input description.
    KVRSourceTableCellView *top = row(0);
    ASSERT_NE(top, nullptr);
    EXPECT_FALSE(top->logoImageView()->pixmap().isNull());
    EXPECT_EQ(top->inputDescriptionTextField()->text(), controller->liveSources().at(0)->inputDescription());
    EXPECT_TRUE(top->inputDescriptionTextField()->text().startsWith(QStringLiteral("Test Input 1")));
    EXPECT_FALSE(top->enableInputCheckBox()->isChecked());
    EXPECT_FALSE(top->warningButton()->isVisible());
}

TEST_F(LiveInputPaneTest, RenamesInARowRefuseTheNameOfAnotherSource)
{
    addSource(QStringLiteral("Studio"));
    addSource(QStringLiteral("Truck"));
    ASSERT_EQ(names(), (QStringList{QStringLiteral("Truck"), QStringLiteral("Studio")}));
    const int before = saves;

    struct Case {
        const char *typed;
        bool accepted;
        QStringList namesAfter;
    };
    // The rows run one after another on the top row. Accepting its own name still saves, so the
    // count goes from 2 to 3, stays there on the refusal and reaches 4 with "studio".
    const Case cases[] = {
        {"Truck", true, {QStringLiteral("Truck"), QStringLiteral("Studio")}},   // its own name
        {"Studio", false, {QStringLiteral("Truck"), QStringLiteral("Studio")}}, // another's
        {"studio", true, {QStringLiteral("studio"), QStringLiteral("Studio")}}, // names are case-sensitive
    };
    int expectedSaves = before;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        alerts.questions.clear();
        QLineEdit *field = row(0)->displayNameTextField();
        const QString old = field->text();
        field->setFocus();
        // Selecting the whole text makes the typed name replace the old one instead of being added
        // to it. Return ends the editing, which is when the name is checked.
        field->selectAll();
        QTest::keyClicks(field, QString::fromLatin1(c.typed));
        QTest::keyClick(field, Qt::Key_Return);
        if (c.accepted) {
            ++expectedSaves;
            EXPECT_TRUE(alerts.questions.isEmpty());
            EXPECT_EQ(field->text(), QString::fromLatin1(c.typed));
        } else {
            ASSERT_EQ(alerts.questions.size(), 1);
            EXPECT_EQ(alerts.questions.at(0), QStringLiteral("The name 'Studio' is already taken."));
            EXPECT_EQ(alerts.informativeTexts.at(0), QStringLiteral("Please choose a different name."));
            EXPECT_EQ(alerts.buttons.at(0), QStringList{kOK});
            // The refused text must not stay in the field, or the row would show a name that its
            // source does not have.
            EXPECT_EQ(field->text(), old); // the old name shows again
        }
        EXPECT_EQ(names(), c.namesAfter);
        EXPECT_EQ(storedNames(), c.namesAfter);
        EXPECT_EQ(saves, expectedSaves);
    }

    // The popover refuses a taken name too and stays open; nothing changes.
    alerts.questions.clear();
    // The top source is called "studio" by now, and "Studio" belongs to the other one. The popover
    // compares names by case just as the row does.
    QTest::mouseClick(row(0)->settingsButton(), Qt::LeftButton);
    ASSERT_TRUE(popover()->isVisible());
    EXPECT_EQ(pane->liveBeingConfigured(), controller->liveSources().at(0));
    pane->liveNameTextField()->setText(QStringLiteral("Studio"));
    QTest::mouseClick(pane->inputConfigurationOkButton(), Qt::LeftButton);
    EXPECT_EQ(alerts.questions, QStringList{QStringLiteral("The name 'Studio' is already taken.")});
    EXPECT_TRUE(popover()->isVisible());
    EXPECT_EQ(names(), (QStringList{QStringLiteral("studio"), QStringLiteral("Studio")}));
    EXPECT_EQ(saves, expectedSaves);
    // Cancel is the way out after a refusal. It closes the popover and ends the configuration
    // without a save.
    QTest::mouseClick(pane->inputConfigurationCancelButton(), Qt::LeftButton);
    EXPECT_FALSE(popover()->isVisible());
    EXPECT_EQ(pane->liveBeingConfigured(), nullptr);
    EXPECT_EQ(saves, expectedSaves);
}

TEST_F(LiveInputPaneTest, OneInputServesOneEnabledSourceAtATime)
{
    const auto input = plugin.input(1);
    const auto studio = addSource(QStringLiteral("Studio"), input->name());
    clickEnable(0);
    ASSERT_TRUE(studio->isEnabled());
    EXPECT_TRUE(input->isRunning());
    EXPECT_TRUE(row(0)->enableInputCheckBox()->isChecked());
    // A disabled source may be bound to the input an enabled one uses.
    const auto spare = addSource(QStringLiteral("Spare"), input->name());
    EXPECT_EQ(spare->input(), input);
    // Three saves so far: adding Studio, enabling it and adding Spare. Spare is now row 0 and
    // Studio has moved to row 1.
    ASSERT_EQ(saves, 3);
    EXPECT_TRUE(alerts.questions.isEmpty());

    // Enabling it is refused, naming the user; the box goes back off.
    clickEnable(0);
    ASSERT_EQ(alerts.questions, QStringList{kInUse});
    EXPECT_EQ(alerts.informativeTexts.at(0),
              QStringLiteral("Try selecting another device input or disable the other source that is using it "
                             "(Studio)"));
    // The click had already set the check mark, so the pane has to take it back to match the
    // source, which stays disabled. The stored entry must say the same.
    EXPECT_FALSE(row(0)->enableInputCheckBox()->isChecked());
    EXPECT_FALSE(spare->isEnabled());
    EXPECT_EQ(saves, 3);
    EXPECT_FALSE(defaults.value(KVRLiveSourceController::kLiveSourcesDefaultsKey)
                     .toList()
                     .at(0)
                     .toMap()
                     .value(KVRLiveSource::kEnabledKey)
                     .toBool());

    // Once the user is disabled (its capture stops), enabling is accepted.
    clickEnable(1);
    EXPECT_FALSE(studio->isEnabled());
    EXPECT_FALSE(input->isRunning());
    clickEnable(0);
    EXPECT_TRUE(spare->isEnabled());
    EXPECT_TRUE(input->isRunning());
    // Disabling Studio and enabling Spare saved once each, which takes the count from 3 to 5; the
    // refused click before added nothing.
    EXPECT_EQ(saves, 5);
    EXPECT_EQ(alerts.questions.size(), 1);

    // The popover refuses to move an enabled source onto an input in use,
    // and stays open; the name typed before stays on the source, unsaved.
    const auto other = plugin.input(2);
    // The roles are now swapped: Spare runs on the first input, so Studio is the one refused. The
    // questions are not cleared in this test, so their number grows from 1 to 2 here.
    clickEnable(1); // Studio cannot come back on its old input
    ASSERT_EQ(alerts.questions.size(), 2);
    // Moved to the other input while disabled, it may.
    QTest::mouseClick(row(1)->settingsButton(), Qt::LeftButton);
    // Binding a disabled source to another input is not checked against running captures in the
    // way enabling is. After that, both sources can run at once, each on its own input.
    pane->videoInputDevicePopupButton()->setCurrentText(other->name());
    QTest::mouseClick(pane->inputConfigurationOkButton(), Qt::LeftButton);
    EXPECT_EQ(studio->input(), other);
    clickEnable(1);
    ASSERT_TRUE(studio->isEnabled());
    EXPECT_TRUE(other->isRunning());
    const int before = saves;
    QTest::mouseClick(row(1)->settingsButton(), Qt::LeftButton);
    pane->liveNameTextField()->setText(QStringLiteral("Studio A"));
    pane->videoInputDevicePopupButton()->setCurrentText(input->name());
    QTest::mouseClick(pane->inputConfigurationOkButton(), Qt::LeftButton);
    ASSERT_EQ(alerts.questions.size(), 3);
    EXPECT_EQ(alerts.questions.last(), kInUse);
    EXPECT_TRUE(alerts.informativeTexts.last().endsWith(QStringLiteral("(Spare)")));
    EXPECT_TRUE(popover()->isVisible());
    EXPECT_EQ(studio->input(), other);
    // The name was valid and was applied before the input was refused. The source therefore
    // carries the new name, while the defaults still hold "Studio", because the refusal ended the
    // OK before the save.
    EXPECT_EQ(studio->displayName(), QStringLiteral("Studio A"));
    EXPECT_EQ(saves, before);
    EXPECT_EQ(storedNames(), (QStringList{QStringLiteral("Spare"), QStringLiteral("Studio")}));
    pane->liveConfigurationCancelButtonPushed();
}

TEST_F(LiveInputPaneTest, OkRestartsTheCaptureOnlyWhenInputOrSettingsChange)
{
    const auto input = plugin.input(1);
    const auto source = addSource(QStringLiteral("Studio"), input->name());
    clickEnable(0);
    ASSERT_TRUE(input->isRunning());
    const QVariantMap stored = source->settings();
    const QString format = stored.value(KVRLiveSource::kDisplayModeNameKey).toString();
    ASSERT_FALSE(format.isEmpty());
    // Built after the capture was switched on, so that first start is not part of the count.
    StartCounter counter(input);

    // The input's own settings view, in the popover, shows the source's settings.
    QTest::mouseClick(row(0)->settingsButton(), Qt::LeftButton);
    QWidget *view = pane->inputConfigurationContainerView()->findChild<QWidget *>(QStringLiteral("liveSettingsView"));
    ASSERT_NE(view, nullptr);
    // The settings view belongs to the input, and the popover borrows it while that input is
    // chosen. This is why the format list can be kept in a variable and used again after the
    // popover was closed.
    EXPECT_EQ(view, input->liveInputSettingsView());
    EXPECT_FALSE(pane->noDeviceSelectedBox()->isVisibleTo(popover()));
    QComboBox *formats = pane->videoFormatPopupButton();
    ASSERT_EQ(formats, input->liveInputDisplayModesPopupButton());
    EXPECT_EQ(formats->count(), KVRDisplayMode::displayModesArray().size());
    EXPECT_EQ(formats->currentText(), format);
    EXPECT_EQ(input->settingsViewSettings(), stored);

    // OK with nothing changed: saved, no restart.
    QTest::mouseClick(pane->inputConfigurationOkButton(), Qt::LeftButton);
    // Adding and enabling were the first two saves. OK saves even without a change, but leaves the
    // running capture alone, so an operator can confirm without interrupting the picture.
    EXPECT_EQ(saves, 3);
    EXPECT_EQ(counter.starts(), 0);
    EXPECT_TRUE(input->isRunning());

    // Another format chosen, then Cancel: nothing changes, nothing restarts.
    const QString otherFormat = formats->itemText(formats->currentIndex() == 0 ? 1 : 0);
    QTest::mouseClick(row(0)->settingsButton(), Qt::LeftButton);
    formats->setCurrentText(otherFormat);
    // The choice exists in the view alone at this point. The source keeps its stored settings
    // until OK, which is what makes Cancel possible.
    EXPECT_EQ(input->settingsViewSettings().value(KVRLiveSource::kDisplayModeNameKey).toString(), otherFormat);
    EXPECT_TRUE(popover()->grab().save(artefactPath(QStringLiteral("live-sources-popover.png"))));
    QTest::mouseClick(pane->inputConfigurationCancelButton(), Qt::LeftButton);
    EXPECT_EQ(source->settings(), stored);
    EXPECT_EQ(saves, 3);
    EXPECT_EQ(counter.starts(), 0);

    // Opening again shows the source's settings, not the abandoned choice;
    // a changed format with OK is stored and restarts the capture once.
    QTest::mouseClick(row(0)->settingsButton(), Qt::LeftButton);
    // Opening the popover loads the source's settings into the view again, so the choice left
    // there by the cancelled attempt is overwritten.
    EXPECT_EQ(formats->currentText(), format);
    formats->setCurrentText(otherFormat);
    QTest::mouseClick(pane->inputConfigurationOkButton(), Qt::LeftButton);
    EXPECT_EQ(source->settings().value(KVRLiveSource::kDisplayModeNameKey).toString(), otherFormat);
    EXPECT_EQ(saves, 4);
    EXPECT_EQ(counter.starts(), 1);
    EXPECT_TRUE(input->isRunning());

    // Any other setting of the view counts as well.
    QTest::mouseClick(row(0)->settingsButton(), Qt::LeftButton);
    auto *detect = view->findChild<QCheckBox *>();
    ASSERT_NE(detect, nullptr);
    detect->click();
    QTest::mouseClick(pane->inputConfigurationOkButton(), Qt::LeftButton);
    // The click toggles the box, so the stored value is compared with the box's present state and
    // the test does not depend on its default.
    EXPECT_EQ(source->settings().value(KVRLiveSource::kAutoDetectInputFormatKey).toBool(), detect->isChecked());
    EXPECT_EQ(saves, 5);
    EXPECT_EQ(counter.starts(), 2);

    // Another input shows that input's defaults, not this source's settings.
    const auto second = plugin.input(2);
    QTest::mouseClick(row(0)->settingsButton(), Qt::LeftButton);
    pane->videoInputDevicePopupButton()->setCurrentText(second->name());
    EXPECT_EQ(second->settingsViewSettings(), second->defaultSettings());
    EXPECT_EQ(pane->videoFormatPopupButton(), second->liveInputDisplayModesPopupButton());
    // Choosing another input gives the first one's view back without a parent. If it stayed a
    // child of the popover, it would be destroyed with it although the input still refers to it.
    EXPECT_EQ(input->liveInputSettingsView()->parentWidget(), nullptr); // handed back
    pane->liveConfigurationCancelButtonPushed();
}

TEST_F(LiveInputPaneTest, RemovingACapturingSourceStopsItAndSavesTheListWithoutIt)
{
    const auto input = plugin.input(1);
    addSource(QStringLiteral("Studio"), input->name());
    const auto truck = addSource(QStringLiteral("Truck"), plugin.input(2)->name());
    // Truck was added last and is on top, so Studio, the source that is to be removed while
    // capturing, is row 1.
    clickEnable(1);
    ASSERT_TRUE(input->isRunning());
    ASSERT_EQ(saves, 3);

    // Nothing selected: nothing happens.
    pane->tableView()->clearSelection();
    QTest::mouseClick(pane->removeLiveInputButton(), Qt::LeftButton);
    EXPECT_EQ(names().size(), 2);
    EXPECT_EQ(saves, 3);

    pane->tableView()->selectRow(1);
    QTest::mouseClick(pane->removeLiveInputButton(), Qt::LeftButton);
    EXPECT_FALSE(input->isRunning());
    EXPECT_EQ(names(), QStringList{QStringLiteral("Truck")});
    EXPECT_EQ(storedNames(), QStringList{QStringLiteral("Truck")});
    // Removing the source also stops its capture, but the whole action saves just once, from 3 to
    // 4.
    EXPECT_EQ(saves, 4);
    EXPECT_EQ(pane->liveSourceArrayController()->rowCount(), 1);
    EXPECT_EQ(pane->liveSourceArrayController()->sourceAtRow(0), truck);
}

TEST_F(LiveInputPaneTest, WarningButtonCancelAndDeviceChangesNeverSave)
{
    const auto input = plugin.input(1);
    const auto source = addSource(QStringLiteral("Studio"), input->name());
    ASSERT_EQ(saves, 1);
    source->addWarning(QStringLiteral("Input signal lost"));
    // The row follows the source: a warning makes the button visible, with the warning's text as
    // its tool tip.
    QToolButton *warning = row(0)->warningButton();
    EXPECT_TRUE(warning->isVisible());
    EXPECT_EQ(warning->toolTip(), QStringLiteral("Input signal lost"));

    // The warning button enables the source again: warnings cleared, capture on.
    QTest::mouseClick(warning, Qt::LeftButton);
    EXPECT_FALSE(source->hasWarning());
    EXPECT_TRUE(source->isEnabled());
    EXPECT_TRUE(input->isRunning());
    EXPECT_FALSE(warning->isVisible());
    EXPECT_TRUE(row(0)->enableInputCheckBox()->isChecked());

    // Double click on a row opens the popover for its source; Cancel.
    // On the row's own background (not one of its controls), as the operator does.
    QTest::mouseClick(row(0), Qt::LeftButton, {}, QPoint(2, 2));
    // The point close to the corner hits the row itself. A double click on one of its controls
    // would be handled by that control and would not open the popover.
    QTest::mouseDClick(row(0), Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_TRUE(popover()->isVisible());
    EXPECT_EQ(pane->liveBeingConfigured(), source);
    QTest::mouseClick(pane->inputConfigurationCancelButton(), Qt::LeftButton);

    // A device that comes and goes.
    pane->updateInputSourceRelatedUI();
    // Gives updates that are queued on the main thread time to run, so a late save would be
    // counted before the check.
    spinFor(std::chrono::milliseconds(50));
    // Still the one save from adding the source. Switching it on with the warning button did not
    // save, unlike a click on the check box.
    EXPECT_EQ(saves, 1);

    // A field that delegates the end of its editing saves.
    pane->controlTextDidEndEditing();
    EXPECT_EQ(saves, 2);
}

TEST_F(LiveInputPaneTest, FormatsThePlayerRefusesStayDisabled)
{
    const auto modes = KVRDisplayMode::displayModesArray();
    ASSERT_GE(modes.size(), 3);
    // Set before the popover opens, since the formats are checked against the player when the list
    // is filled. Leaving entry 1 valid between two refused ones shows that each entry is judged by
    // itself.
    player.displayModesInvalidForLiveInput = {modes.at(0)->name(), modes.at(2)->name()};

    QTest::mouseClick(pane->addLiveInputButton(), Qt::LeftButton);
    QComboBox *formats = pane->videoFormatPopupButton();
    ASSERT_NE(formats, nullptr);
    // A failed ASSERT leaves just this lambda, not the test. The label passed in tells in which
    // situation an entry was wrong.
    const auto check = [&](const char *when) {
        SCOPED_TRACE(when);
        ASSERT_EQ(formats->count(), modes.size());
        for (int index = 0; index < formats->count(); ++index)
            EXPECT_EQ(isEntryEnabled(formats, index), index != 0 && index != 2) << index;
    };
    check("opened");
    // Choosing, opening the list and choosing another input and back leave them so.
    formats->setCurrentIndex(1);
    formats->showPopup();
    // Opening the list can reset the state of its entries, so the test waits until the list is
    // really visible before closing it and checking again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return formats->view()->isVisible(); }, 30000));
    formats->hidePopup();
    check("after a choice");
    // Choosing the second input and then the first brings back the same format list, because that
    // list belongs to the input. It has to show the refused formats as disabled again.
    pane->videoInputDevicePopupButton()->setCurrentIndex(1);
    pane->videoInputDevicePopupButton()->setCurrentIndex(0);
    check("after another input");
    // The player was asked about each format.
    EXPECT_GE(player.recorder.count(QStringLiteral("isDisplayModeValidForLiveInput")), modes.size());
    pane->liveConfigurationCancelButtonPushed();
}

TEST_F(LiveInputPaneTest, WithoutInputsOnlyTheDisabledNoInputEntryIsOffered)
{
    // Replaces the pane from SetUp with one that is offered no inputs. The new pane is complete
    // before the assignment destroys the old one.
    pane = makePane([] { return KVRDeviceInputList(); });
    QTest::mouseClick(pane->addLiveInputButton(), Qt::LeftButton);
    QComboBox *inputs = pane->videoInputDevicePopupButton();
    EXPECT_EQ(entries(inputs), QStringList{QStringLiteral("No input source detected")});
    EXPECT_FALSE(isEntryEnabled(inputs, 0));
    EXPECT_EQ(pane->selectedInput(), nullptr);
    EXPECT_TRUE(pane->noDeviceSelectedBox()->isVisibleTo(popover()));
    // The format list is part of an input's settings view, so without an input there is none, and
    // callers have to expect a null pointer.
    EXPECT_EQ(pane->videoFormatPopupButton(), nullptr);
    EXPECT_TRUE(pane->inputConfigurationContainerView()->findChildren<QWidget *>().isEmpty());

    // OK still adds the source, unbound.
    QTest::mouseClick(pane->inputConfigurationOkButton(), Qt::LeftButton);
    ASSERT_EQ(names(), QStringList{QStringLiteral("Live Source")});
    EXPECT_EQ(controller->liveSources().at(0)->input(), nullptr);
    EXPECT_EQ(saves, 1);
}

// The registry reports the departure on the plug-in's own thread: the list
// unbinds the source there, the pane and its row show it from the main queue.
TEST_F(LiveInputPaneTest, InputLeavingWhileThePopoverIsOpenShowsTheMissingEntry)
{
    const auto input = plugin.input(1);
    const auto source = addSource(QStringLiteral("Studio"), input->name());
    clickEnable(0);
    ASSERT_TRUE(input->isRunning());
    const int before = saves;
    QTest::mouseClick(row(0)->settingsButton(), Qt::LeftButton);
    ASSERT_EQ(pane->selectedInput(), input);

    std::shared_ptr<KVRDevice> device;
    // The registry reports whole devices, so the device that owns the chosen input has to be found
    // first.
    for (const auto &candidate : plugin.registry()->devices())
        if (candidate->inputs().contains(input))
            device = candidate;
    ASSERT_NE(device, nullptr);
    std::thread plugInThread([&] { plugin.registry()->deviceDisappeared(device); });
    // Meanwhile the main thread keeps using the pane.
    for (int turn = 0; turn < 20; ++turn) {
        // Rebuilding the format list while the input is being taken away exercises the pane on the
        // main thread against the change on the other one. Processing events lets the queued
        // updates run in between.
        pane->updateVideoFormatPopupButton();
        QCoreApplication::processEvents();
    }
    // The thread uses local variables by reference, so it has to end before they go, and the
    // checks below need the departure to be complete.
    plugInThread.join();

    const QString missing = input->name() + QStringLiteral(" <Missing>");
    // The pane learns of the departure through the main queue, so the entry may change some time
    // after the join. The row's description below is waited for in the same way.
    ASSERT_TRUE(spinUntil([&] { return pane->videoInputDevicePopupButton()->currentText() == missing; }));
    EXPECT_EQ(pane->selectedInput(), nullptr);
    EXPECT_TRUE(pane->noDeviceSelectedBox()->isVisibleTo(popover()));
    EXPECT_EQ(pane->inputConfigurationContainerView()->findChild<QWidget *>(QStringLiteral("liveSettingsView")),
              nullptr);
    EXPECT_FALSE(input->isRunning());
    EXPECT_EQ(source->input(), nullptr);
    ASSERT_TRUE(spinUntil([&] { return row(0)->inputDescriptionTextField()->text().endsWith(QStringLiteral(" <Missing>")); }));

    // OK keeps the old binding's names and saves the name only.
    QTest::mouseClick(pane->inputConfigurationOkButton(), Qt::LeftButton);
    EXPECT_FALSE(popover()->isVisible());
    // The source is no longer bound to an input but still remembers its name, so the operator can
    // see which device it belonged to.
    EXPECT_EQ(source->inputDisplayName(), input->name());
    EXPECT_EQ(saves, before + 1);
}

// A real dialog closes every open popup; a refused OK must still leave the
// popover open on the same source and choices.
TEST_F(LiveInputPaneTest, RefusedOkKeepsThePopoverOpenBehindARealAlert)
{
    addSource(QStringLiteral("Studio"));
    const auto truck = addSource(QStringLiteral("Truck"), plugin.input(2)->name());
    int shown = 0;
    bool popoverOpenDuringAlert = true;
    platform::Alert::setPresenter([&](const platform::Alert &alert) {
        ++shown;
        QMessageBox box(QMessageBox::Critical, QString(), alert.messageText(), QMessageBox::Ok);
        // The timer fires inside the dialog's own event loop, records whether the popover is still
        // open and then accepts the dialog. Without it, exec() would wait for an operator forever.
        QTimer::singleShot(100, &box, [&] {
            popoverOpenDuringAlert = popover()->isVisible();
            box.accept();
        });
        box.exec();
        return 0;
    });

    QTest::mouseClick(row(0)->settingsButton(), Qt::LeftButton);
    ASSERT_EQ(pane->liveBeingConfigured(), truck);
    pane->liveNameTextField()->setText(QStringLiteral("Studio"));
    pane->inputConfigurationOkButton()->click();
    EXPECT_EQ(shown, 1);
    EXPECT_FALSE(popoverOpenDuringAlert); // the dialog did close it
    // The dialog closed the popover, so the pane must have opened it again after the refusal, with
    // the typed name, the chosen input and the source being configured all kept.
    EXPECT_TRUE(popover()->isVisible());
    EXPECT_EQ(pane->liveBeingConfigured(), truck);
    EXPECT_EQ(pane->liveNameTextField()->text(), QStringLiteral("Studio"));
    EXPECT_EQ(pane->selectedInput(), plugin.input(2));
    EXPECT_EQ(saves, 2);

    // A name of its own is then accepted for that same source.
    pane->liveNameTextField()->setText(QStringLiteral("Truck 2"));
    pane->inputConfigurationOkButton()->click();
    EXPECT_FALSE(popover()->isVisible());
    EXPECT_EQ(truck->displayName(), QStringLiteral("Truck 2"));
    EXPECT_EQ(names().size(), 2);
    // Two saves came from adding the sources and the third from the accepted name. With still two
    // sources in the list, OK has changed Truck and not added a new one.
    EXPECT_EQ(saves, 3);
}
