#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <QVariant>

#include <functional>

// The table model of an inspector pane that answers its table as a data
// source does: the pane gives the number of rows and the value of a row in
// the column of an identifier, and hears of sort requests. The model keeps
// nothing; reload() tells the view to ask again.
//
// Main thread only.
class ClipInspectorTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    struct DataSource
    {
        std::function<int()> numberOfRows;
        std::function<QVariant(const QString &columnIdentifier, int row)> objectValue;
        // A click on a column's header (empty identifier: sorting off);
        // unset: the table does not sort.
        std::function<void(const QString &columnIdentifier, Qt::SortOrder order)> sortDescriptorsDidChange;
    };

    // The columns by identifier, with their header titles.
    ClipInspectorTableModel(const QStringList &columnIdentifiers, const QStringList &columnTitles,
                            DataSource dataSource, QObject *parent = nullptr);

    void reload();
    QString columnIdentifier(int column) const { return m_columnIdentifiers.value(column); }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // Rows are shown, never selected or edited.
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    void sort(int column, Qt::SortOrder order) override;

private:
    QStringList m_columnIdentifiers;
    QStringList m_columnTitles;
    DataSource m_dataSource;
};
