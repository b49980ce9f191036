#pragma once

#include "ui/ContextMenuSource.h"

#include <QLabel>

// An image inside a table row (a clip's thumbnail or badge) whose right click
// brings up the menu of the view three levels up its parent chain, the
// table, for the row under the pointer. With fewer than three ancestors, or
// when that ancestor decides no menu, it has none, and the click goes on to
// its parent as any unanswered right click does.
//
// Main thread only.
class ClickableImageView : public QLabel, public ContextMenuSource
{
    Q_OBJECT

public:
    explicit ClickableImageView(QWidget *parent = nullptr);

    QMenu *menuForEvent(const QContextMenuEvent &event) override;

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
};
