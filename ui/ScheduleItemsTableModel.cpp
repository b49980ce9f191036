/*
 * Presents a list of shared schedule items as a flat, read-only table. A reload either refreshes
 * the cells or resets the model, depending on whether the list holds the same items; views then
 * fetch text, colours and images from the items through data(). Tool tips come from a callback
 * given the row.
 */
#include "ui/ScheduleItemsTableModel.h"

#include "playlist/ScheduleItem.h"

#include <QBrush>

#include <cmath>

ScheduleItemsTableModel::ScheduleItemsTableModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

void ScheduleItemsTableModel::reloadItems(const QList<std::shared_ptr<ScheduleItem>> &items)
{
    // Shared pointers compare by identity, so equal lists hold the same objects in the same order.
    // Their contents may still have changed, hence the dataChanged. An empty list has no valid
    // corner indexes to report.
    if (items == m_items) {
        if (!m_items.isEmpty())
            emit dataChanged(index(0, 0), index(int(m_items.size()) - 1, ColumnCount - 1));
        return;
    }
    beginResetModel();
    m_items = items;
    endResetModel();
}

QString ScheduleItemsTableModel::durationText(double seconds)
{
    // Negative, infinite and NaN durations become 0 before the integer conversion, and fractions
    // are dropped: 3661.9 gives 01:01:01, 90000 gives 25:00:00.
    const qint64 whole = seconds > 0 && std::isfinite(seconds) ? qint64(std::floor(seconds)) : 0;
    return QStringLiteral("%1:%2:%3")
        .arg(whole / 3600, 2, 10, QLatin1Char('0'))
        .arg((whole / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(whole % 60, 2, 10, QLatin1Char('0'));
}

int ScheduleItemsTableModel::rowCount(const QModelIndex &parent) const
{
    // Cells have no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : int(m_items.size());
}

int ScheduleItemsTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ScheduleItemsTableModel::data(const QModelIndex &index, int role) const
{
    // value() yields a null pointer for a row outside the list, so a stale index gets an empty
    // answer.
    const std::shared_ptr<ScheduleItem> item = index.isValid() ? m_items.value(index.row()) : nullptr;
    if (!item)
        return {};
    // Handled before the column switch, so the whole row shares one tool tip.
    if (role == Qt::ToolTipRole) {
        const QString toolTip = m_toolTipSource ? m_toolTipSource(index.row()) : QString();
        return toolTip.isEmpty() ? QVariant() : QVariant(toolTip);
    }
    switch (index.column()) {
    case ColumnLabel:
        if (role == Qt::DecorationRole) {
            const QImage label = item->finderLabelImage();
            return label.isNull() ? QVariant() : QVariant(label);
        }
        break;
    case ColumnDescription:
        if (role == Qt::DisplayRole)
            return item->description();
        if (role == Qt::ForegroundRole)
            return QBrush(item->textColor());
        break;
    case ColumnStart:
        if (role == Qt::DisplayRole)
            return item->isTimed() ? item->startDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString();
        break;
    case ColumnDuration:
        if (role == Qt::DisplayRole)
            return durationText(item->durationInSeconds());
        if (role == Qt::TextAlignmentRole)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        break;
    case ColumnStatus:
        if (role == Qt::DecorationRole) {
            const QImage status = item->statusImage();
            return status.isNull() ? QVariant() : QVariant(status);
        }
        break;
    default:
        break;
    }
    return {};
}

QVariant ScheduleItemsTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case ColumnDescription:
        return QStringLiteral("Playlist");
    case ColumnStart:
        return QStringLiteral("Start");
    case ColumnDuration:
        return QStringLiteral("Duration");
    case ColumnStatus:
        return QStringLiteral("Status");
    // The label column lands here and gets a blank header.
    default:
        return QString();
    }
}
