#pragma once

#include <QVariantMap>
#include <QWidget>

class KVRTestInput;
class QCheckBox;
class QComboBox;
class QLineEdit;

// The configuration view of a test input in the live-source preferences: its
// source, its format menu and format detection. Changes become the input's
// view settings.
//
// Main thread only. The input owns the view and outlives it.
class KVRTestInputSettingsView : public QWidget
{
    Q_OBJECT

public:
    explicit KVRTestInputSettingsView(KVRTestInput *input, QWidget *parent = nullptr);

    QComboBox *displayModesPopUpButton() const { return m_displayModes; }
    // Shows these settings without reporting them back.
    void showSettings(const QVariantMap &settings);

private:
    void report();

    KVRTestInput *m_input;
    QLineEdit *m_source;
    QComboBox *m_displayModes;
    QCheckBox *m_autoDetect;
    bool m_showing = false;
};
