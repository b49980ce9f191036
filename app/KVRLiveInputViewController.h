#pragma once

#include "KVRIOLib/decoding/KVRLiveSource.h"
#include "KVRIOLib/devices/KVRDeviceInput.h"
#include "platform/NotificationCenter.h"

#include <QComboBox>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class BasicBlackView;
class KVRLiveSourceController;
class KVRLiveSourceTableModel;
class KVRSourceTableCellView;
class PlaybackController;
class QCheckBox;
class QLabel;
class QLineEdit;
class QModelIndex;
class QPushButton;
class QTableView;
class QToolButton;

// The "Live Sources" pane of the preferences: the live-source list as a
// table (one KVRSourceTableCellView per source, in list order) and the only
// place where sources are added, configured, renamed, enabled, disabled and
// removed. A configuration popover edits one source: its name, the device
// input it captures from, the input's own settings view and its format,
// where formats the first player cannot use are disabled.
//
// Two rules hold throughout: display names are unique in the list, and no
// two enabled sources use one device input. The list is saved after every
// accepted change (an accepted OK, a removal, an accepted rename, an
// accepted enable or disable, controlTextDidEndEditing); the warning button,
// Cancel and device changes never save. Refusals are told through
// platform::Alert.
//
// Lifetime: the preferences window controller keeps the pane for its own
// life. The list outlives the pane. The delegate is not owned: whoever sets
// it clears it before the player goes. The inputs' settings views belong to
// the inputs: the pane shows them while one is chosen and gives them back
// (unparented) when it goes.
//
// Threads: main thread only, with one exception: "deviceInputAppeared" and
// "deviceInputDisappeared" (any sender; the second arrives on the thread of
// the plug-in that reports the departure) only queue the input pop-up's
// refresh on the main thread.
class KVRLiveInputViewController : public QWidget
{
    Q_OBJECT

public:
    // The inputs of the device plug-ins, as the registry lists them now.
    using InputsProvider = std::function<KVRDeviceInputList()>;

    static inline const QString kIdentifier = QStringLiteral("Live Sources");

    // The pane of the application: the shared list, the inputs of the shared
    // registry and the default notification centre.
    explicit KVRLiveInputViewController(QWidget *parent = nullptr);
    // A pane over this list, these inputs and the device announcements of
    // this centre (all outlive the pane).
    KVRLiveInputViewController(KVRLiveSourceController &liveSourceController, InputsProvider availableInputs,
                               platform::NotificationCenter &center, QWidget *parent = nullptr);
    // Stops listening to the device announcements first, then gives the
    // shown settings view back to its input.
    ~KVRLiveInputViewController() override;

    // Pane answers: 150 by 100, YES, "Live Sources".
    QSize minimumContentViewSize() const { return QSize(150, 100); }
    bool canCloseWindowOrChangePane() const { return true; }
    QString identifier() const { return kIdentifier; }

    KVRLiveSourceController &liveSourceController() const { return m_liveSourceController; }
    // Tells which formats the player can use; none: every format is offered.
    PlaybackController *liveInputControllerDelegate() const { return m_liveInputControllerDelegate; }
    void setLiveInputControllerDelegate(PlaybackController *delegate) { m_liveInputControllerDelegate = delegate; }
    // The source the popover edits; none while adding or with no popover.
    const std::shared_ptr<KVRLiveSource> &liveBeingConfigured() const { return m_liveBeingConfigured; }

    // ---- outlets ---------------------------------------------------------

    KVRLiveSourceTableModel *liveSourceArrayController() const { return m_liveSourceArrayController; }
    QTableView *tableView() const { return m_tableView; }
    QToolButton *addLiveInputButton() const { return m_addLiveInputButton; }
    QToolButton *removeLiveInputButton() const { return m_removeLiveInputButton; }
    BasicBlackView *footerView() const { return m_footerView; }
    QWidget *noDeviceSelectedBox() const { return m_noDeviceSelectedBox; }
    QWidget *liveConfigurationView() const { return m_liveConfigurationView; }
    QLineEdit *liveNameTextField() const { return m_liveNameTextField; }
    QLabel *videoInputLabel() const { return m_videoInputLabel; }
    QComboBox *videoInputDevicePopupButton() const { return m_videoInputDevicePopupButton; }
    QWidget *inputConfigurationContainerView() const { return m_inputConfigurationContainerView; }
    // A Qt::Popup window; clicking outside closes it, as Cancel does.
    QWidget *inputConfigurationPopover() const { return m_inputConfigurationPopover; }
    QLabel *noSourceAvailableImageView() const { return m_noSourceAvailableImageView; }
    QPushButton *inputConfigurationOkButton() const { return m_inputConfigurationOkButton; }
    QPushButton *inputConfigurationCancelButton() const { return m_inputConfigurationCancelButton; }
    // The format pop-up of the chosen input's settings view; none while no
    // input with a settings view is chosen.
    QComboBox *videoFormatPopupButton() const { return m_videoFormatPopupButton; }

    // The row of a list index (none outside the list).
    KVRSourceTableCellView *cellViewAtRow(int row) const;
    // The input of the pop-up's chosen entry (none for the missing and
    // empty entries).
    std::shared_ptr<KVRDeviceInput> selectedInput() const;

    // ---- actions -----------------------------------------------------------

    void addLiveInputButtonPushed();
    void tableCellViewSettingsButtonPushed(QWidget *sender);
    void doubleClickAction(const QModelIndex &clicked);
    void removeLiveInputButtonPushed();
    void tableCellViewDisplayNameTextFieldAction(QLineEdit *sender);
    // For text fields that delegate the end of their editing to the pane:
    // saves the list. None of the pane's own fields does (a row's name is
    // saved by its action, which refuses taken names).
    void controlTextDidEndEditing();
    void tableCellViewEnableLiveSourceCheckBoxAction(QCheckBox *sender);
    // Opens the popover for the source (none: a new one) beside the sender
    // (none: at the pane's corner).
    void displayConfigurationViewForLiveSource(const std::shared_ptr<KVRLiveSource> &source, QWidget *sender);
    void videoInputDevicePopupButtonAction();
    void liveConfigurationOkButtonPushed();
    void liveConfigurationCancelButtonPushed();
    // Device inputs came or went: queues updateVideoInputDevicePopup on the
    // main thread. Any thread.
    void updateInputSourceRelatedUI();

    // Refills the input pop-up for the configured source, then shows the
    // chosen input's settings (also while the popover is closed).
    void updateVideoInputDevicePopup();
    void showSettingsViewForSelectedInputDevice();
    void updateVideoFormatPopupButton();
    // Wires an added row's name field, settings button and enable check box.
    void tableViewDidAddRowViewForRow(KVRSourceTableCellView *rowView, int row);

    // The name proposed for a new source: "Live Source", else "Live Source
    // %i" with the smallest number from 2 up that no source has.
    QString proposedNameForNewSource() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildPane();
    void buildPopover();
    void addRowViews(int first, int last);
    // Another source than `ignored` (by identity) has this display name.
    bool isNameTakenByAnotherSource(const QString &name, const KVRLiveSource *ignored) const;
    // Runs the alert of a refused OK; the popover stays open for another choice.
    void keepingPopoverOpen(const std::function<void()> &alert);
    void runNameAlert(const QString &name) const;
    void runInUseAlert(const QString &otherSourceName) const;
    static KVRSourceTableCellView *cellViewOfControl(QWidget *control);

    KVRLiveSourceController &m_liveSourceController;
    const InputsProvider m_availableInputs;
    platform::NotificationCenter &m_center;
    PlaybackController *m_liveInputControllerDelegate = nullptr;
    std::shared_ptr<KVRLiveSource> m_liveBeingConfigured;
    // An alert of a refused OK is up (it closes the popover, see keepingPopoverOpen).
    bool m_isRunningPopoverAlert = false;

    KVRLiveSourceTableModel *m_liveSourceArrayController = nullptr;
    QTableView *m_tableView = nullptr;
    QToolButton *m_addLiveInputButton = nullptr;
    QToolButton *m_removeLiveInputButton = nullptr;
    BasicBlackView *m_footerView = nullptr;
    QWidget *m_inputConfigurationPopover = nullptr;
    QWidget *m_liveConfigurationView = nullptr;
    QLineEdit *m_liveNameTextField = nullptr;
    QLabel *m_videoInputLabel = nullptr;
    QComboBox *m_videoInputDevicePopupButton = nullptr;
    QWidget *m_inputConfigurationContainerView = nullptr;
    QWidget *m_noDeviceSelectedBox = nullptr;
    QLabel *m_noSourceAvailableImageView = nullptr;
    QPushButton *m_inputConfigurationOkButton = nullptr;
    QPushButton *m_inputConfigurationCancelButton = nullptr;

    // The inputs of the pop-up's entries, entry by entry (none for the
    // missing and empty entries).
    KVRDeviceInputList m_popupInputs;
    // The settings view in the container and its format pop-up (both the
    // input's; guarded, since the input may destroy them).
    QPointer<QWidget> m_shownSettingsView;
    QPointer<QComboBox> m_videoFormatPopupButton;

    platform::NotificationCenter::Token m_inputAppearedToken;
    platform::NotificationCenter::Token m_inputDisappearedToken;
};
