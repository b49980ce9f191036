/*
 * Fills a two-column table with the facts of the one selected clip. updateContents asks the
 * delegate for the selection, puts the formatted values in m_infos keyed by label text, and tells
 * the model to reload; the model gets its cells through the callbacks set in the constructor.
 * infoLabels gives the number and order of the rows, so the hash needs no order of its own. With
 * no clip or several, the selection label takes the table's place.
 */
#include "ui/InfoClipInspectorViewController.h"

#include "platform/Dispatch.h"
#include "playlist/PlaylistItem.h"
#include "ui/ClipInspectorTableModel.h"
#include "ui/ClipInspectorWindowController.h"
#include "ui/TimecodeFormatter.h"

#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTableView>

namespace {

const QString kLabelColumn = QStringLiteral("label");
const QString kValueColumn = QStringLiteral("value");

constexpr QSize kPaneSize(360, 250);

// The text for a missing value.
QString orDash(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("-") : text;
}

} // namespace

const QStringList &InfoClipInspectorViewController::infoLabels()
{
    // Each text is also the key of its value in m_infos: one changed here and not in
    // updateContents leaves that row's value blank.
    static const QStringList labels = {
        QStringLiteral("Clip Name:"), QStringLiteral("Source:"),   QStringLiteral("Format:"),
        QStringLiteral("FPS:"),       QStringLiteral("Duration:"), QStringLiteral("Size:"),
        QStringLiteral("In Point:"),  QStringLiteral("Out Point:"), QStringLiteral("Closed Caption:"),
    };
    return labels;
}

InfoClipInspectorViewController::InfoClipInspectorViewController()
{
    auto *root = new QWidget;
    root->resize(kPaneSize);
    auto *layout = new QGridLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);

    // The label sits behind the table and shows while the table is hidden.
    m_selectionValidationLabel = new QLabel(root);
    m_selectionValidationLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_selectionValidationLabel, 0, 0);

    m_tableView = new QTableView(root);
    ClipInspectorTableModel::DataSource source;
    // The callbacks hold a bare this, so the model may call them only while this controller lives.
    source.numberOfRows = [this] { return numberOfRowsInTableView(); };
    source.objectValue = [this](const QString &column, int row) {
        return tableViewObjectValueForTableColumnRow(column, row);
    };
    m_model = new ClipInspectorTableModel({kLabelColumn, kValueColumn}, {QString(), QString()}, source, m_tableView);
    m_tableView->setModel(m_model);
    m_tableView->setSelectionMode(QAbstractItemView::NoSelection);
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Keys go on to the panel, whose Timeline pane handles them.
    m_tableView->setFocusPolicy(Qt::NoFocus);
    m_tableView->horizontalHeader()->hide();
    m_tableView->verticalHeader()->hide();
    m_tableView->setShowGrid(false);
    m_tableView->setWordWrap(false);
    // The nine rows fit the pane without scrolling.
    m_tableView->verticalHeader()->setDefaultSectionSize(m_tableView->fontMetrics().height() + 6);
    // Section 0 exists only once the model is set, so this has to stay after setModel. The label
    // column takes the width of its contents, the value column the rest.
    m_tableView->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    m_tableView->horizontalHeader()->setStretchLastSection(true);
    m_tableView->hide();
    layout->addWidget(m_tableView, 0, 0);

    setView(root);
}

void InfoClipInspectorViewController::updateContents()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Without a delegate the list is empty, which counts as no selection.
    const QList<std::shared_ptr<PlaylistItem>> clips =
        delegate() ? delegate()->clipsArray() : QList<std::shared_ptr<PlaylistItem>>();
    // Neither early return touches m_infos, so infoValue goes on answering for the last single
    // clip.
    if (clips.isEmpty()) {
        m_selectionValidationLabel->setText(QStringLiteral("No Selection"));
        m_tableView->hide();
        return;
    }
    if (clips.size() > 1) {
        m_selectionValidationLabel->setText(QStringLiteral("Multiple Selection"));
        m_tableView->hide();
        m_model->reload();
        return;
    }

    const PlaylistItem &clip = *clips.constFirst();
    m_selectionValidationLabel->clear();
    m_tableView->show();
    // Frame rate and drop-frame flag are the clip's own, and the one formatter writes the duration
    // and both points, so the three rows can be compared.
    const TimecodeFormatter formatter(clip.framesPerSecond(), clip.dropFrame());
    const QSizeF size = clip.mediaFileDisplaySize();
    // A clip without caption types shows an empty cell, not a dash; a rate of 23.976 reads "23.98"
    // and a size of 1920 by 1080 reads "1920 x 1080".
    m_infos = {
        {QStringLiteral("Clip Name:"), orDash(clip.displayName())},
        {QStringLiteral("Closed Caption:"), clip.availableClosedCaptionTypes().join(QStringLiteral(", "))},
        {QStringLiteral("Source:"), orDash(clip.mediaFilePath())},
        {QStringLiteral("Format:"), orDash(clip.videoCodecDescription())},
        {QStringLiteral("FPS:"), clip.isStillImage() ? QStringLiteral("Still Image")
                                                     : QString::asprintf("%0.2f", clip.framesPerSecond())},
        {QStringLiteral("Duration:"), formatter.stringForObjectValue(clip.mediaFileDurationInSeconds())},
        {QStringLiteral("In Point:"), clip.hasInPoint() ? formatter.stringForObjectValue(clip.inPointInSeconds())
                                                        : QStringLiteral("none")},
        {QStringLiteral("Out Point:"), clip.hasOutPoint() ? formatter.stringForObjectValue(clip.outPointInSeconds())
                                                          : QStringLiteral("none")},
        {QStringLiteral("Size:"), QString::asprintf("%0.0f x %0.0f", size.width(), size.height())},
    };
    m_model->reload();
}

int InfoClipInspectorViewController::numberOfRowsInTableView() const
{
    return static_cast<int>(infoLabels().size());
}

QVariant InfoClipInspectorViewController::tableViewObjectValueForTableColumnRow(const QString &columnIdentifier,
                                                                               int row) const
{
    // Row 3 gives "FPS:". A row outside the list gives an empty label instead of failing, and
    // since no entry has an empty key, its value is empty too.
    const QString label = infoLabels().value(row);
    if (columnIdentifier == kLabelColumn)
        return label;
    return m_infos.value(label);
}

bool InfoClipInspectorViewController::tableViewShouldSelectRow(int) const
{
    return false;
}
