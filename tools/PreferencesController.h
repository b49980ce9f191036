#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QCheckBox;
class QDialog;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace platform {
class Defaults;
}

namespace tools {

// The tools' preferences window ("PreferencesPanel"): whether the schedule
// editor is shown again without the reopen question, the log analyser's
// look-back (months, days, hours, minutes, seconds: a field and a stepper
// each) and the folder the file panels start in.
//
// Every edit stores what the window shows at once: the fields as texts
// (the analyser reads them as integers), the check box as a Boolean, the
// folder under "PathPrefix" (which ToolsDefaults::panelStartFolder reads
// first).
//
// Threads: main thread only. The window is made on the first showWindow()
// and lives as long as the controller.
class PreferencesController : public QObject
{
    Q_OBJECT

public:
    // The fields and steppers of the look-back, in this order.
    enum Interval { Month, Day, Hour, Minute, Second, IntervalCount };

    // Reads and writes the given settings (the tools program's own).
    explicit PreferencesController(platform::Defaults &defaults, QObject *parent = nullptr);
    ~PreferencesController() override;

    // Makes the window on the first call (windowDidLoad), shows it and
    // brings it to the front.
    void showWindow();
    QDialog *window() const { return m_window.get(); }

    // The settings key of an interval's field.
    static QString intervalKey(Interval interval);
    // The highest value of an interval's stepper (the lowest is 0).
    static int stepperMaximum(Interval interval);

    // --- Interface members (null until the window is made) ----------------------
    QCheckBox *reopenLastScheduleCheckBox() const { return m_reopenLastScheduleCheckBox; }
    QLineEdit *incrementValue(Interval interval) const { return m_incrementValues[interval]; }
    QSpinBox *incrementStepper(Interval interval) const { return m_incrementSteppers[interval]; }
    QLineEdit *relativeClipPathTextField() const { return m_relativeClipPathTextField; }
    QPushButton *selectFileAccessPathButton() const { return m_selectFileAccessPathButton; }

    // --- Actions ---------------------------------------------------------------------
    // Stores the check box's state under the reopen key.
    void reopenLatestScheduleChanged();
    // Copies the stepper's value into its field, then stores the field's
    // text under its key.
    void incrementStepperPushed(Interval interval);
    // After any edit of a field: stores the folder field's text under
    // "PathPrefix" and each interval field's text under its key.
    void controlTextDidChange();
    // The folder panel (folders only, with a new-folder button), starting at
    // the folder shown; the choice goes to openPanelDidEnd.
    void selectFileAccessPathButtonPushed();
    // A folder was chosen: stored under "PathPrefix" and shown.
    void openPanelDidEnd(const QString &folder);

private:
    void windowDidLoad();

    platform::Defaults &m_defaults;

    std::unique_ptr<QDialog> m_window;
    // The window's parts, owned by the window.
    QCheckBox *m_reopenLastScheduleCheckBox = nullptr;
    QLineEdit *m_incrementValues[IntervalCount] = {};
    QSpinBox *m_incrementSteppers[IntervalCount] = {};
    QLineEdit *m_relativeClipPathTextField = nullptr;
    QPushButton *m_selectFileAccessPathButton = nullptr;
};

} // namespace tools
