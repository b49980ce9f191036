#pragma once

#include <QStyledItemDelegate>

// Draws one row of the ticket list: the record's "subject" in bold 12 pt at
// (+5, +2) from the cell's top left, and "#<ticketID> - <zendeskApplicationTag>"
// in 12 pt at (+5, +18); black, white when the row is selected. The model's
// display value for the cell is the whole ticket record (a QVariantMap).
//
// Thread contract: main thread (painting).
class TicketCell : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The two lines of a record, as drawn.
    static QString firstLine(const QVariantMap &record);
    static QString secondLine(const QVariantMap &record);
};
