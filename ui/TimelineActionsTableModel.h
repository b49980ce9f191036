#pragma once

#include <QAbstractTableModel>
#include <QStyledItemDelegate>

class TimelineClipInspectorViewController;

// The Timeline pane's actions table as Qt's views read it: rows and values
// come from the pane (its table data source), edits go back to it. The name
// column shows the chosen action's name and edits through a pop-up of the
// loaded actions' names (its edit value is the index in that list).
//
// Main thread only. The pane owns both and outlives them.
class TimelineActionsTableModel : public QAbstractTableModel
{
public:
    explicit TimelineActionsTableModel(TimelineClipInspectorViewController *pane, QObject *parent = nullptr);

    // The rows and values changed (the pane's reloadActionTableView).
    void reload();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    TimelineClipInspectorViewController *m_pane;
};

// The name column's editor: a pop-up in the system font at 10 points.
class TimelineActionNameDelegate : public QStyledItemDelegate
{
public:
    explicit TimelineActionNameDelegate(TimelineClipInspectorViewController *pane, QObject *parent = nullptr);

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;

private:
    TimelineClipInspectorViewController *m_pane;
};
