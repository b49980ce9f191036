/*
 * Offers a menu for a set of rows without letting the right button touch the selection. The mouse
 * handlers swallow that button, contextMenuEvent hands its event to popUpContextMenu, and
 * menuForEvent picks the menu from the row under the pointer and the current selection.
 */
#include "ui/KVRTableViewWithMenu.h"

#include "ui/ContextMenuDelegate.h"

#include <QContextMenuEvent>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMouseEvent>

KVRTableViewWithMenu::KVRTableViewWithMenu(QWidget *parent) : QTableView(parent)
{
    setSelectionBehavior(QAbstractItemView::SelectRows);
}

QMenu *KVRTableViewWithMenu::menu() const
{
    return m_menu;
}

void KVRTableViewWithMenu::setMenu(QMenu *menu)
{
    m_menu = menu;
}

platform::IndexSet KVRTableViewWithMenu::selectedRowIndexes() const
{
    platform::IndexSet rows;
    if (!selectionModel())
        return rows;
    const QModelIndex root = rootIndex();
    for (const QItemSelectionRange &range : selectionModel()->selection()) {
        // Row numbers count within one parent, so ranges under another are left out. bottom is
        // inclusive: rows 2 to 4 are added as start 2, count 3.
        if (range.parent() == root)
            rows.addRange(range.top(), range.bottom() - range.top() + 1);
    }
    return rows;
}

QMenu *KVRTableViewWithMenu::menuForEvent(const QContextMenuEvent &event)
{
    // rowAt expects a viewport coordinate, and gives -1 where there is no row.
    const int row = rowAt(viewport()->mapFromGlobal(event.globalPos()).y());
    if (row < 0 || !m_contextMenuDelegate)
        return m_menu;
    platform::IndexSet rows = selectedRowIndexes();
    if (!rows.contains(row))
        rows = platform::IndexSet(row);
    return m_contextMenuDelegate->tableView(this, rows);
}

void KVRTableViewWithMenu::contextMenuEvent(QContextMenuEvent *event)
{
    popUpContextMenu(event);
}

void KVRTableViewWithMenu::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    QTableView::mousePressEvent(event);
}

void KVRTableViewWithMenu::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    QTableView::mouseReleaseEvent(event);
}

void KVRTableViewWithMenu::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    QTableView::mouseDoubleClickEvent(event);
}
