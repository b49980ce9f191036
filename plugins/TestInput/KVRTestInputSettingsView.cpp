/*
 * Ties three form widgets to a test input's view settings, in both directions. showSettings copies
 * settings into the widgets, and an edit runs report, which writes them back to the input.
 * m_showing is set while widgets are being filled, so that their change signals do not come back
 * as edits.
 */
#include "plugins/TestInput/KVRTestInputSettingsView.h"

#include "KVRIOLib/media/KVRDisplayMode.h"
#include "plugins/TestInput/KVRTestInput.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>

KVRTestInputSettingsView::KVRTestInputSettingsView(KVRTestInput *input, QWidget *parent)
    : QWidget(parent), m_input(input)
{
    auto *layout = new QFormLayout(this);
    m_source = new QLineEdit(this);
    m_source->setPlaceholderText(tr("Test pattern (or a media file or URL, played in a loop)"));
    layout->addRow(tr("Source:"), m_source);
    m_displayModes = new QComboBox(this);
    // The name is also the item's data, which showSettings searches and report stores.
    for (const KVRDisplayMode::Ptr &mode : KVRDisplayMode::displayModesArray())
        m_displayModes->addItem(mode->name(), mode->name());
    layout->addRow(tr("Format:"), m_displayModes);
    m_autoDetect = new QCheckBox(tr("Take the format from the file"), this);
    layout->addRow(QString(), m_autoDetect);

    showSettings(input->settingsViewSettings());
    connect(m_source, &QLineEdit::textEdited, this, &KVRTestInputSettingsView::report);
    connect(m_displayModes, &QComboBox::currentIndexChanged, this, &KVRTestInputSettingsView::report);
    connect(m_autoDetect, &QCheckBox::toggled, this, &KVRTestInputSettingsView::report);
}

void KVRTestInputSettingsView::showSettings(const QVariantMap &settings)
{
    m_showing = true;
    // Setting equal text would still move the cursor to the end.
    if (m_source->text() != settings.value(KVRTestInput::kSourceKey).toString())
        m_source->setText(settings.value(KVRTestInput::kSourceKey).toString());
    // An unknown name gives -1, so the first mode is shown.
    m_displayModes->setCurrentIndex(
        std::max(0, m_displayModes->findData(settings.value(KVRTestInput::kDisplayModeNameKey))));
    m_autoDetect->setChecked(settings.value(KVRTestInput::kAutoDetectInputFormatKey).toBool());
    m_showing = false;
}

void KVRTestInputSettingsView::report()
{
    if (m_showing)
        return;
    // Starting from the current settings keeps the keys this form does not show.
    QVariantMap settings = m_input->settingsViewSettings();
    settings.insert(KVRTestInput::kSourceKey, m_source->text());
    settings.insert(KVRTestInput::kDisplayModeNameKey, m_displayModes->currentData());
    settings.insert(KVRTestInput::kAutoDetectInputFormatKey, m_autoDetect->isChecked());
    m_input->setSettingsViewSettings(settings);
}
