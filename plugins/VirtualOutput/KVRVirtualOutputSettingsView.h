#pragma once

#include <QVariantMap>
#include <QWidget>

class KVRVirtualOutput;
class QComboBox;
class QLineEdit;
class QSpinBox;

// The configuration view of a virtual output in the preferences: where its
// frames go, in which video format, container and codecs, and in which
// pixel and audio format. Every change becomes the
// output's view settings (the output is then dirty until the preferences
// apply them).
//
// Main thread only. The output owns the view and outlives it.
class KVRVirtualOutputSettingsView : public QWidget
{
    Q_OBJECT

public:
    explicit KVRVirtualOutputSettingsView(KVRVirtualOutput *output, QWidget *parent = nullptr);

    // Shows these settings without reporting them back.
    void showSettings(const QVariantMap &settings);

private:
    void report();
    void showChoice(QComboBox *box, const QString &value);
    void chooseFile();

    KVRVirtualOutput *m_output;
    QComboBox *m_sink;
    QLineEdit *m_url;
    QComboBox *m_displayMode;
    QComboBox *m_container;
    QComboBox *m_videoCodec;
    QComboBox *m_audioCodec;
    QComboBox *m_bufferFormat;
    QSpinBox *m_channels;
    QComboBox *m_bits;
    bool m_showing = false;
};
