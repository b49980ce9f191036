#pragma once

#include "ui/ClipInspectorViewController.h"

#include <QHash>
#include <QStringList>

class ClipInspectorTableModel;
class QLabel;
class QTableView;

// The inspector's Info pane: the technical facts of one selected clip as a
// two-column table of labels ("label" column) and their values, in the
// order of infoLabels(). With no clip or several clips the table is hidden
// and the selection label tells which.
//
// Main thread only.
class InfoClipInspectorViewController : public ClipInspectorViewController
{
    Q_OBJECT

public:
    InfoClipInspectorViewController();

    // The nine labels, in the order of the rows.
    static const QStringList &infoLabels();

    void updateContents() override;

    // The value shown for a label; empty before the first single clip.
    QString infoValue(const QString &label) const { return m_infos.value(label); }

    // As the table's data source and delegate.
    int numberOfRowsInTableView() const;
    QVariant tableViewObjectValueForTableColumnRow(const QString &columnIdentifier, int row) const;
    bool tableViewShouldSelectRow(int row) const;

    QLabel *selectionValidationLabel() const { return m_selectionValidationLabel; }
    QTableView *tableView() const { return m_tableView; }

private:
    QHash<QString, QString> m_infos;
    QLabel *m_selectionValidationLabel = nullptr;
    QTableView *m_tableView = nullptr;
    ClipInspectorTableModel *m_model = nullptr;
};
