/*
 * Presents a DataSource's callbacks as a table: counts and cell values are asked for when the view
 * wants them, and an unset callback means no rows, empty cells or no sorting.
 */
#include "ui/ClipInspectorTableModel.h"

ClipInspectorTableModel::ClipInspectorTableModel(const QStringList &columnIdentifiers,
                                                 const QStringList &columnTitles, DataSource dataSource,
                                                 QObject *parent)
    : QAbstractTableModel(parent),
      m_columnIdentifiers(columnIdentifiers),
      m_columnTitles(columnTitles),
      m_dataSource(std::move(dataSource))
{
}

void ClipInspectorTableModel::reload()
{
    beginResetModel();
    endResetModel();
}

int ClipInspectorTableModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a cell, and the cells of a flat table have no child rows.
    if (parent.isValid() || !m_dataSource.numberOfRows)
        return 0;
    return m_dataSource.numberOfRows();
}

int ClipInspectorTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_columnIdentifiers.size());
}

QVariant ClipInspectorTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole) || !m_dataSource.objectValue)
        return {};
    // The tool tip repeats the cell's value, so text cut short by a narrow column can still be
    // read.
    return m_dataSource.objectValue(m_columnIdentifiers.value(index.column()), index.row());
}

QVariant ClipInspectorTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return m_columnTitles.value(section);
}

Qt::ItemFlags ClipInspectorTableModel::flags(const QModelIndex &index) const
{
    return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}

void ClipInspectorTableModel::sort(int column, Qt::SortOrder order)
{
    // A column outside the list, such as the -1 that turns sorting off, gives an empty identifier.
    if (m_dataSource.sortDescriptorsDidChange)
        m_dataSource.sortDescriptorsDidChange(m_columnIdentifiers.value(column), order);
}
