#include "plugins/VirtualOutput/KVRVirtualOutputSettingsView.h"

#include "plugins/VirtualOutput/KVRVirtualOutput.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

KVRVirtualOutputSettingsView::KVRVirtualOutputSettingsView(KVRVirtualOutput *output, QWidget *parent)
    : QWidget(parent), m_output(output)
{
    auto *layout = new QFormLayout(this);

    m_sink = new QComboBox(this);
    m_sink->addItem(tr("Discard the frames"), KVRVirtualOutput::kSinkDiscard);
    m_sink->addItem(tr("Write to a file or stream"), KVRVirtualOutput::kSinkFile);
    layout->addRow(tr("Frames:"), m_sink);

    auto *urlRow = new QHBoxLayout;
    m_url = new QLineEdit(this);
    m_url->setPlaceholderText(tr("/path/to/recording.mkv or udp://127.0.0.1:5000"));
    auto *choose = new QPushButton(tr("Choose…"), this);
    urlRow->addWidget(m_url, 1);
    urlRow->addWidget(choose);
    layout->addRow(tr("File or URL:"), urlRow);

    m_bufferFormat = new QComboBox(this);
    m_bufferFormat->addItem(tr("8-bit YUV 4:2:2 (2vuy)"), QStringLiteral("2vuy"));
    m_bufferFormat->addItem(tr("10-bit YUV 4:2:2 (v210)"), QStringLiteral("v210"));
    m_bufferFormat->addItem(tr("8-bit BGRA"), QStringLiteral("BGRA"));
    layout->addRow(tr("Pixel format:"), m_bufferFormat);

    m_channels = new QSpinBox(this);
    m_channels->setRange(1, 16);
    layout->addRow(tr("Audio channels:"), m_channels);

    m_bits = new QComboBox(this);
    for (int bits : {16, 24, 32})
        m_bits->addItem(tr("%1 bits").arg(bits), bits);
    layout->addRow(tr("Audio sample size:"), m_bits);

    showSettings(output->viewSettings());

    connect(m_sink, &QComboBox::currentIndexChanged, this, &KVRVirtualOutputSettingsView::report);
    connect(m_url, &QLineEdit::textEdited, this, &KVRVirtualOutputSettingsView::report);
    connect(m_bufferFormat, &QComboBox::currentIndexChanged, this, &KVRVirtualOutputSettingsView::report);
    connect(m_channels, &QSpinBox::valueChanged, this, &KVRVirtualOutputSettingsView::report);
    connect(m_bits, &QComboBox::currentIndexChanged, this, &KVRVirtualOutputSettingsView::report);
    connect(choose, &QPushButton::clicked, this, &KVRVirtualOutputSettingsView::chooseFile);
}

void KVRVirtualOutputSettingsView::showSettings(const QVariantMap &settings)
{
    m_showing = true;
    m_sink->setCurrentIndex(std::max(0, m_sink->findData(settings.value(KVRVirtualOutput::kSinkKey))));
    m_url->setText(settings.value(KVRVirtualOutput::kURLKey).toString());
    m_bufferFormat->setCurrentIndex(
        std::max(0, m_bufferFormat->findData(settings.value(KVRVirtualOutput::kBufferFormatKey))));
    m_channels->setValue(settings.value(KVRVirtualOutput::kNumberOfChannelsKey).toInt());
    m_bits->setCurrentIndex(std::max(0, m_bits->findData(settings.value(KVRVirtualOutput::kBitsPerChannelKey))));
    m_showing = false;
}

void KVRVirtualOutputSettingsView::report()
{
    if (m_showing)
        return;
    QVariantMap settings = m_output->viewSettings();
    settings.insert(KVRVirtualOutput::kSinkKey, m_sink->currentData());
    settings.insert(KVRVirtualOutput::kURLKey, m_url->text());
    settings.insert(KVRVirtualOutput::kBufferFormatKey, m_bufferFormat->currentData());
    settings.insert(KVRVirtualOutput::kNumberOfChannelsKey, m_channels->value());
    settings.insert(KVRVirtualOutput::kBitsPerChannelKey, m_bits->currentData());
    m_output->setViewSettings(settings);
}

void KVRVirtualOutputSettingsView::chooseFile()
{
    const QString path = QFileDialog::getSaveFileName(this, tr("Record the output to"), m_url->text(),
                                                      tr("Matroska (*.mkv);;MPEG transport stream (*.ts)"));
    if (path.isEmpty())
        return;
    m_url->setText(path);
    m_sink->setCurrentIndex(m_sink->findData(KVRVirtualOutput::kSinkFile));
    report();
}
