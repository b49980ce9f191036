/*
 * Builds a form whose combo boxes keep the stored setting as item data, so that the titles can be
 * translated without changing what is saved. Settings come in through showSettings, which fills
 * the widgets, and go out through report, which reads them all and hands the output one whole map.
 * A flag keeps the first path from setting off the second. Picking a file changes two widgets and
 * then reports like any other edit.
 */
#include "plugins/VirtualOutput/KVRVirtualOutputSettingsView.h"

#include "plugins/VirtualOutput/KVRVirtualOutput.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

// Only what this machine's libraries can write is offered.
bool hasEncoder(const char *name)
{
    // Looked up by encoder name, which is also what the settings store and what the sink looks up
    // again when it opens.
    return avcodec_find_encoder_by_name(name) != nullptr;
}

bool hasMuxer(const char *name)
{
    // With the short name as its only argument the guess cannot fall back on a file ending or MIME
    // type and pick another container.
    return av_guess_format(name, nullptr, nullptr) != nullptr;
}

// The FFmpeg name is stored as a QString, because showChoice searches the item data with a string.
void addIf(QComboBox *box, bool available, const QString &title, const char *name)
{
    if (available)
        box->addItem(title, QString::fromLatin1(name));
}

} // namespace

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

    // The output's video format: every mode it offers, by name.
    m_displayMode = new QComboBox(this);
    m_displayMode->setObjectName(QStringLiteral("displayModePopUp"));
    // The name serves as data too, since the settings hold the mode by its name.
    for (const auto &mode : output->availableDisplayModes())
        m_displayMode->addItem(mode->name(), mode->name());
    layout->addRow(tr("Video format:"), m_displayMode);

    // Empty: chosen by the sink from the file name or URL.
    m_container = new QComboBox(this);
    m_container->setObjectName(QStringLiteral("containerPopUp"));
    m_container->addItem(tr("From the file name"), QString());
    addIf(m_container, hasMuxer("matroska"), tr("Matroska"), "matroska");
    addIf(m_container, hasMuxer("mov"), tr("QuickTime"), "mov");
    addIf(m_container, hasMuxer("nut"), tr("NUT"), "nut");
    addIf(m_container, hasMuxer("avi"), tr("AVI"), "avi");
    addIf(m_container, hasMuxer("mpegts"), tr("MPEG transport stream"), "mpegts");
    layout->addRow(tr("Container:"), m_container);

    m_videoCodec = new QComboBox(this);
    m_videoCodec->setObjectName(QStringLiteral("videoCodecPopUp"));
    m_videoCodec->addItem(tr("Chosen by the container"), QString());
    addIf(m_videoCodec, hasEncoder("utvideo"), tr("Ut Video (lossless, 8-bit)"), "utvideo");
    addIf(m_videoCodec, hasEncoder("ffvhuff"), tr("FFV-Huffyuv (lossless)"), "ffvhuff");
    addIf(m_videoCodec, hasEncoder("ffv1"), tr("FFV1 (lossless, smaller, several cores)"), "ffv1");
    addIf(m_videoCodec, hasEncoder("mpeg2video"), tr("MPEG-2 video"), "mpeg2video");
    addIf(m_videoCodec, hasEncoder("libx264"), tr("H.264"), "libx264");
    addIf(m_videoCodec, hasEncoder("v210"), tr("Uncompressed 4:2:2 10-bit"), "v210");
    layout->addRow(tr("Video codec:"), m_videoCodec);

    m_audioCodec = new QComboBox(this);
    m_audioCodec->setObjectName(QStringLiteral("audioCodecPopUp"));
    m_audioCodec->addItem(tr("Chosen by the container"), QString());
    addIf(m_audioCodec, hasEncoder("pcm_s16le"), tr("PCM 16-bit"), "pcm_s16le");
    addIf(m_audioCodec, hasEncoder("pcm_s24le"), tr("PCM 24-bit"), "pcm_s24le");
    addIf(m_audioCodec, hasEncoder("pcm_s32le"), tr("PCM 32-bit"), "pcm_s32le");
    addIf(m_audioCodec, hasEncoder("mp2"), tr("MPEG-1 layer II"), "mp2");
    addIf(m_audioCodec, hasEncoder("aac"), tr("AAC"), "aac");
    layout->addRow(tr("Audio codec:"), m_audioCodec);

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

    // Connected last: adding the first item to a combo box already moves its index from -1 to 0,
    // and in a half-built form report would read widgets that do not exist yet.
    connect(m_sink, &QComboBox::currentIndexChanged, this, &KVRVirtualOutputSettingsView::report);
    // textEdited comes from typing only, not from setText, so code that sets the URL has to call
    // report itself.
    connect(m_url, &QLineEdit::textEdited, this, &KVRVirtualOutputSettingsView::report);
    connect(m_displayMode, &QComboBox::currentIndexChanged, this, &KVRVirtualOutputSettingsView::report);
    connect(m_container, &QComboBox::currentIndexChanged, this, &KVRVirtualOutputSettingsView::report);
    connect(m_videoCodec, &QComboBox::currentIndexChanged, this, &KVRVirtualOutputSettingsView::report);
    connect(m_audioCodec, &QComboBox::currentIndexChanged, this, &KVRVirtualOutputSettingsView::report);
    connect(m_bufferFormat, &QComboBox::currentIndexChanged, this, &KVRVirtualOutputSettingsView::report);
    connect(m_channels, &QSpinBox::valueChanged, this, &KVRVirtualOutputSettingsView::report);
    connect(m_bits, &QComboBox::currentIndexChanged, this, &KVRVirtualOutputSettingsView::report);
    connect(choose, &QPushButton::clicked, this, &KVRVirtualOutputSettingsView::chooseFile);
}

void KVRVirtualOutputSettingsView::showSettings(const QVariantMap &settings)
{
    // Setting an index or a value emits the signals that lead to report. Without the flag the
    // first of them would write the widgets not yet filled over the output's settings.
    m_showing = true;
    // findData gives -1 for an unknown value. That would leave the box blank and report an invalid
    // value, so the first entry, discarding the frames, is taken instead.
    m_sink->setCurrentIndex(std::max(0, m_sink->findData(settings.value(KVRVirtualOutput::kSinkKey))));
    m_url->setText(settings.value(KVRVirtualOutput::kURLKey).toString());
    showChoice(m_displayMode, settings.value(KVRVirtualOutput::kDisplayModeNameKey).toString());
    showChoice(m_container, settings.value(KVRVirtualOutput::kContainerKey).toString());
    showChoice(m_videoCodec, settings.value(KVRVirtualOutput::kVideoCodecKey).toString());
    showChoice(m_audioCodec, settings.value(KVRVirtualOutput::kAudioCodecKey).toString());
    // An unknown pixel format is shown as the first entry, 2vuy; an unknown sample size below
    // likewise as 16 bits.
    m_bufferFormat->setCurrentIndex(
        std::max(0, m_bufferFormat->findData(settings.value(KVRVirtualOutput::kBufferFormatKey))));
    // The spin box clamps to its range: a stored 0 is shown as 1, and 20 as 16.
    m_channels->setValue(settings.value(KVRVirtualOutput::kNumberOfChannelsKey).toInt());
    m_bits->setCurrentIndex(std::max(0, m_bits->findData(settings.value(KVRVirtualOutput::kBitsPerChannelKey))));
    m_showing = false;
}

void KVRVirtualOutputSettingsView::showChoice(QComboBox *box, const QString &value)
{
    // A value set elsewhere (D-Bus, an older file) that the list lacks is
    // shown as it is, so that showing it never changes it.
    int index = box->findData(value);
    // The added entry stays in the list, so a later call with the same value finds it and adds no
    // second one.
    if (index < 0) {
        box->addItem(value, value);
        index = box->count() - 1;
    }
    box->setCurrentIndex(index);
}

void KVRVirtualOutputSettingsView::report()
{
    if (m_showing)
        return;
    // Starts from the output's current map, so that keys without a widget here keep their values.
    QVariantMap settings = m_output->viewSettings();
    settings.insert(KVRVirtualOutput::kSinkKey, m_sink->currentData());
    settings.insert(KVRVirtualOutput::kURLKey, m_url->text());
    settings.insert(KVRVirtualOutput::kDisplayModeNameKey, m_displayMode->currentData());
    settings.insert(KVRVirtualOutput::kContainerKey, m_container->currentData());
    settings.insert(KVRVirtualOutput::kVideoCodecKey, m_videoCodec->currentData());
    settings.insert(KVRVirtualOutput::kAudioCodecKey, m_audioCodec->currentData());
    settings.insert(KVRVirtualOutput::kBufferFormatKey, m_bufferFormat->currentData());
    settings.insert(KVRVirtualOutput::kNumberOfChannelsKey, m_channels->value());
    settings.insert(KVRVirtualOutput::kBitsPerChannelKey, m_bits->currentData());
    m_output->setViewSettings(settings);
}

void KVRVirtualOutputSettingsView::chooseFile()
{
    const QString path = QFileDialog::getSaveFileName(this, tr("Record the output to"), m_url->text(),
                                                      tr("Matroska (*.mkv);;MPEG transport stream (*.ts)"));
    // A cancelled dialog returns an empty path and leaves the settings as they were.
    if (path.isEmpty())
        return;
    m_url->setText(path);
    m_sink->setCurrentIndex(m_sink->findData(KVRVirtualOutput::kSinkFile));
    // Moving the box above reports by itself only if its index changes. When it already stood on
    // the file entry, this call is what passes the new path on; otherwise it just sends the same
    // values again.
    report();
}
