/*
 * Keeps three preference controls and their stored settings in step in both directions, and draws
 * the controller's connection state beside them. A user's change goes only to the defaults;
 * observers on the same keys then bring the stored values back into the controls. The controller's
 * signals redraw the status and rebuild the input list, and the pane only reads from the
 * controller. The input selection is worked out again from the stored ID after either the list or
 * a setting changes, so the two may arrive in any order.
 */
#include "app/ATEMDevicePreferencesViewController.h"

#include "app/ATEMDeviceController.h"
#include "platform/Defaults.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>

// Outside any namespace, as Q_INIT_RESOURCE requires.
static void initATEMStatusImages()
{
    // Qt does not reliably register resources linked in from a static library by themselves;
    // without this call the ":/images/" paths could yield empty pixmaps.
    Q_INIT_RESOURCE(ATEMStatusImages);
}

namespace {

// Each string is both the storage key and the observed key, so renaming one abandons the value
// already saved under it.
const QString kUseSwitcherKey = QStringLiteral("ATEMSwitcherUseSwitcher");
const QString kAddressKey = QStringLiteral("ATEMSwitcherIPAddress");
const QString kInputKey = QStringLiteral("ATEMSwitcherSelectedVideoSourceIndex");

} // namespace

ATEMDevicePreferencesViewController::ATEMDevicePreferencesViewController(ATEMDeviceController *controller,
                                                                         QWidget *parent)
    : QWidget(parent), m_controller(controller)
{
    initATEMStatusImages();

    m_useATEMDeviceCheckBox = new QCheckBox(tr("Use ATEM switcher"), this);
    m_ipAddressTextField = new QLineEdit(this);
    m_inputPopUpButton = new QComboBox(this);
    m_connectionStatusImageView = new QLabel(this);
    m_connectionStatusImageView->setFixedSize(16, 16);
    m_connectionProgressIndicator = new QProgressBar(this);
    m_connectionProgressIndicator->setTextVisible(false);
    m_connectionProgressIndicator->setFixedSize(48, 16);

    auto *status = new QHBoxLayout;
    status->addWidget(m_connectionStatusImageView);
    status->addWidget(m_connectionProgressIndicator);
    status->addStretch();
    auto *form = new QFormLayout(this);
    form->addRow(m_useATEMDeviceCheckBox);
    form->addRow(tr("IP address:"), m_ipAddressTextField);
    form->addRow(tr("Clip player input:"), m_inputPopUpButton);
    form->addRow(tr("Status:"), status);

    // The controls write their setting the moment they change.
    platform::Defaults &defaults = platform::Defaults::standard();
    QObject::connect(m_useATEMDeviceCheckBox, &QCheckBox::toggled, this,
                     [](bool on) { platform::Defaults::standard().setValue(kUseSwitcherKey, on); });
    // editingFinished comes on Return or loss of focus, so a half-typed address is not stored.
    QObject::connect(m_ipAddressTextField, &QLineEdit::editingFinished, this, [this] {
        platform::Defaults::standard().setValue(kAddressKey, m_ipAddressTextField->text());
    });
    // activated is emitted for the user's choice only, not for setCurrentIndex(), so rebuilding
    // the list never overwrites the stored input.
    QObject::connect(m_inputPopUpButton, &QComboBox::activated, this, [this](int index) {
        const QVariant tag = m_inputPopUpButton->itemData(index);
        if (tag.isValid())
            platform::Defaults::standard().setValue(kInputKey, tag.toLongLong());
    });
    for (const QString &key : {kUseSwitcherKey, kAddressKey, kInputKey})
        defaults.observe(key, this, [this](const QVariant &) { updateFromDefaults(); });

    if (m_controller) {
        QObject::connect(m_controller, &ATEMDeviceController::isConnectedChanged, this,
                         &ATEMDevicePreferencesViewController::updateConnectionStatus);
        QObject::connect(m_controller, &ATEMDeviceController::isConnectingChanged, this,
                         &ATEMDevicePreferencesViewController::updateConnectionStatus);
        QObject::connect(m_controller, &ATEMDeviceController::availableInputsChanged, this,
                         &ATEMDevicePreferencesViewController::updateInputsPopUpButton);
    }
    // The signals report later changes only, so the present state is drawn once here. The list is
    // still empty during the first call; the last one fills it and makes the selection.
    updateFromDefaults();
    updateConnectionStatus();
    updateInputsPopUpButton();
}

ATEMDevicePreferencesViewController::~ATEMDevicePreferencesViewController() = default;

void ATEMDevicePreferencesViewController::updateConnectionStatus()
{
    // Connecting is tested first and so wins over connected. The QPointer turns null when the
    // controller is destroyed, which then reads as not connected.
    const bool connecting = m_controller && m_controller->isConnecting();
    if (connecting) {
        m_connectionProgressIndicator->setRange(0, 0); // busy: animates by itself
        m_connectionProgressIndicator->show();
        m_connectionStatusImageView->hide();
        return;
    }
    m_connectionProgressIndicator->setRange(0, 1);
    m_connectionProgressIndicator->hide();
    const bool connected = m_controller && m_controller->isConnected();
    m_connectionStatusImageView->setPixmap(
        QPixmap(connected ? QStringLiteral(":/images/Green") : QStringLiteral(":/images/Red")));
    m_connectionStatusImageView->setToolTip(connected ? tr("Connected") : tr("Not connected"));
    m_connectionStatusImageView->show();
}

void ATEMDevicePreferencesViewController::updateInputsPopUpButton()
{
    // Clearing drops the selection, and Qt makes the first item added to an empty box current, so
    // selectStoredInput() must run after the loop.
    m_inputPopUpButton->clear();
    if (m_controller) {
        for (const std::shared_ptr<ATEMInput> &input : m_controller->availableInputs()) {
            if (input->isExternal())
                m_inputPopUpButton->addItem(input->name(), QVariant::fromValue(qlonglong(input->identifier())));
        }
    }
    selectStoredInput();
}

void ATEMDevicePreferencesViewController::updateFromDefaults()
{
    const platform::Defaults &defaults = platform::Defaults::standard();
    {
        // setChecked() would emit toggled and write the setting again from inside its own
        // observer.
        const QSignalBlocker blocker(m_useATEMDeviceCheckBox);
        m_useATEMDeviceCheckBox->setChecked(defaults.boolForKey(kUseSwitcherKey));
    }
    // The text is kept only while the field has focus and the user has edited it, so a change to
    // another setting does not wipe out typing.
    if (!m_ipAddressTextField->hasFocus() || !m_ipAddressTextField->isModified())
        m_ipAddressTextField->setText(defaults.stringForKey(kAddressKey));
    selectStoredInput();
}

void ATEMDevicePreferencesViewController::selectStoredInput()
{
    // The stored input ID, which the controller is also given.
    const qlonglong stored = platform::Defaults::standard().integerForKey(kInputKey);
    // findData() gives -1 for an ID not in the list, which leaves the box with no selection and
    // the setting untouched. With tags 1, 2 and 5, a stored 5 selects row 2 and a stored 7 selects
    // nothing.
    m_inputPopUpButton->setCurrentIndex(m_inputPopUpButton->findData(QVariant::fromValue(stored)));
}
