#pragma once

#include "KVRIOLib/decoding/KVRLiveSource.h"
#include "platform/CallbackObserver.h"

#include <QWidget>

#include <memory>

class BasicBlackView;
class QCheckBox;
class QLabel;
class QLineEdit;
class QToolButton;

// One row of the live-source pane: the row's source (its object value) with
// an editable name, a settings button, an enable check box, a warning button
// that shows the source's first warning as its tool tip, the device-kind
// logo, the input's description and a separator line at the bottom. The
// pane wires the name field, the settings button and the check box; the
// warning button is the row's own.
//
// The row follows the source's observable keys. A source may change on
// another thread (an input that goes away unbinds it on the plug-in's
// thread): the row then shows the change from the main queue, and never
// touches its widgets off the main thread.
//
// Main thread only, apart from the observation calls described above.
class KVRSourceTableCellView : public QWidget
{
    Q_OBJECT

public:
    explicit KVRSourceTableCellView(QWidget *parent = nullptr);
    ~KVRSourceTableCellView() override;

    // The row's source (none before one is set). Setting it shows its values
    // and follows them from then on.
    const std::shared_ptr<KVRLiveSource> &objectValue() const { return m_objectValue; }
    void setObjectValue(const std::shared_ptr<KVRLiveSource> &source);

    // Outlets.
    QLineEdit *displayNameTextField() const { return m_displayNameTextField; }
    QToolButton *settingsButton() const { return m_settingsButton; }
    QCheckBox *enableInputCheckBox() const { return m_enableInputCheckBox; }
    QToolButton *warningButton() const { return m_warningButton; }
    BasicBlackView *separator() const { return m_separator; }
    QLabel *logoImageView() const { return m_logoImageView; }
    QLabel *inputDescriptionTextField() const { return m_inputDescriptionTextField; }

    // The warning button's action: enabling the source again clears its
    // warnings and starts its capture when the input is idle. Not saved.
    void warningButtonPushed();

private:
    // Shows the source's present value of one key (all of them when empty).
    void show(const QString &key);

    std::shared_ptr<KVRLiveSource> m_objectValue;
    QLineEdit *m_displayNameTextField;
    QToolButton *m_settingsButton;
    QCheckBox *m_enableInputCheckBox;
    QToolButton *m_warningButton;
    QLabel *m_logoImageView;
    QLabel *m_inputDescriptionTextField;
    BasicBlackView *m_separator;
    // Last, so that it stops (and waits for calls on other threads) before
    // anything else of the row goes.
    platform::CallbackObserver m_observer;
};
