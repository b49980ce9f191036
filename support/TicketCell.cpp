/*
 * Paints a ticket row in two steps: the style draws the background and selection, then the two
 * lines of text go on top. The lines come from firstLine() and secondLine(), which read the record
 * map.
 */
#include "support/TicketCell.h"

#include <QApplication>
#include <QPainter>

QString TicketCell::firstLine(const QVariantMap &record)
{
    return record.value(QStringLiteral("subject")).toString();
}

// Ticket 42 with the tag "studio" reads "#42 - studio"; a missing value leaves its place empty.
QString TicketCell::secondLine(const QVariantMap &record)
{
    return QStringLiteral("#%1 - %2")
        .arg(record.value(QStringLiteral("ticketID")).toString(),
             record.value(QStringLiteral("zendeskApplicationTag")).toString());
}

void TicketCell::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The platform's drawing first (background, selection), without the text.
    QStyleOptionViewItem base = option;
    initStyleOption(&base, index);
    // Must follow initStyleOption(), which fills in the text again from the index.
    base.text.clear();
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &base, painter, widget);

    const QVariantMap record = index.data(Qt::DisplayRole).toMap();
    const bool highlighted = option.state & QStyle::State_Selected;
    // The painter is shared with the rows drawn next, so pen and font are restored below.
    painter->save();
    painter->setPen(highlighted ? Qt::white : Qt::black);
    QFont bold = QApplication::font();
    bold.setPointSize(12);
    bold.setBold(true);
    QFont plain = QApplication::font();
    plain.setPointSize(12);
    const QRect frame = option.rect;
    painter->setFont(bold);
    painter->drawText(frame.translated(5, 2), Qt::AlignLeft | Qt::AlignTop, firstLine(record));
    painter->setFont(plain);
    painter->drawText(frame.translated(5, 18), Qt::AlignLeft | Qt::AlignTop, secondLine(record));
    painter->restore();
}

QSize TicketCell::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // The second line starts 18 below the top; a height of at least 38 leaves it 20.
    size.setHeight(qMax(size.height(), 38));
    return size;
}
