#pragma once

#include "platform/IndexSet.h"
#include "ui/ContextMenuSource.h"

#include <QPointer>
#include <QTableView>

class ContextMenuDelegate;
class QMenu;

// A row table whose context menu depends on the rows clicked: a right click
// on a row asks the context-menu delegate for the menu of the selection when
// the selection holds that row, else for that row alone. The selection never
// changes on a right click. A click below the rows, or a table without a
// delegate, shows the table's own menu (setMenu), or none.
//
// Main thread only.
class KVRTableViewWithMenu : public QTableView, public ContextMenuSource
{
    Q_OBJECT

public:
    explicit KVRTableViewWithMenu(QWidget *parent = nullptr);

    // Not owned; nullptr until set. The owner clears it before it goes.
    ContextMenuDelegate *contextMenuDelegate() const { return m_contextMenuDelegate; }
    void setContextMenuDelegate(ContextMenuDelegate *delegate) { m_contextMenuDelegate = delegate; }

    // The table's own menu; not owned (a menu deleted elsewhere reads as none).
    QMenu *menu() const;
    void setMenu(QMenu *menu);

    // The rows that hold at least one selected cell, ascending.
    platform::IndexSet selectedRowIndexes() const;

    QMenu *menuForEvent(const QContextMenuEvent &event) override;

protected:
    // Positions are those of the viewport, as the table receives them.
    void contextMenuEvent(QContextMenuEvent *event) override;
    // A right button press or release leaves the selection and the current
    // row alone (the base would select the row pressed).
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    ContextMenuDelegate *m_contextMenuDelegate = nullptr;
    QPointer<QMenu> m_menu;
};
