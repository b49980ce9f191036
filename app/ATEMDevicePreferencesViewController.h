#pragma once

#include <QPointer>
#include <QWidget>

class ATEMDeviceController;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;

// The "ATEM" pane of the preferences: switcher control on or off, the
// switcher's address and the clip-player input, bound to the settings
// "ATEMSwitcherUseSwitcher", "ATEMSwitcherIPAddress" and
// "ATEMSwitcherSelectedVideoSourceIndex" (the input's switcher ID), and the
// connection status: a busy indicator while connecting, else the image
// "Green" when connected and "Red" when not. The application delegate's
// observation of the settings connects and reconfigures the controller.
//
// The input pop-up lists the switcher's external inputs, each tagged with its
// input ID (the item's data), and selects the stored input.
//
// Threads: main thread only.
// Lifetime: the controller is not owned; the pane follows it while both
// live, and shows "not connected" without one.
class ATEMDevicePreferencesViewController : public QWidget
{
    Q_OBJECT

public:
    explicit ATEMDevicePreferencesViewController(ATEMDeviceController *controller, QWidget *parent = nullptr);
    ~ATEMDevicePreferencesViewController() override;

    QCheckBox *useATEMDeviceCheckBox() const { return m_useATEMDeviceCheckBox; }
    QComboBox *inputPopUpButton() const { return m_inputPopUpButton; }
    QLineEdit *ipAddressTextField() const { return m_ipAddressTextField; }
    QLabel *connectionStatusImageView() const { return m_connectionStatusImageView; }
    QProgressBar *connectionProgressIndicator() const { return m_connectionProgressIndicator; }

    void updateConnectionStatus();
    void updateInputsPopUpButton();

private:
    void updateFromDefaults();
    void selectStoredInput();

    QPointer<ATEMDeviceController> m_controller;
    QCheckBox *m_useATEMDeviceCheckBox = nullptr;
    QComboBox *m_inputPopUpButton = nullptr;
    QLineEdit *m_ipAddressTextField = nullptr;
    QLabel *m_connectionStatusImageView = nullptr;
    QProgressBar *m_connectionProgressIndicator = nullptr;
};
