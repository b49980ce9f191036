#include "ui/SchedulePathTextField.h"

#include "ui/FileManagerReveal.h"

#include <QMouseEvent>

SchedulePathTextField::SchedulePathTextField(QWidget *parent)
    : QLineEdit(parent)
{
    setReadOnly(true);
    setFrame(false);
    // A click must not take the focus from the table (and with it the
    // window's key view); the path is read, never edited.
    setFocusPolicy(Qt::NoFocus);
    // Qt hands the first click into an inactive window to the widget under
    // it (nothing swallows it to raise the window), so that click counts.
}

void SchedulePathTextField::mousePressEvent(QMouseEvent *event)
{
    // A single click neither moves a cursor nor selects: it does nothing.
    event->accept();
}

void SchedulePathTextField::mouseDoubleClickEvent(QMouseEvent *event)
{
    event->accept();
    if (event->button() == Qt::LeftButton)
        FileManagerReveal::revealFile(text());
}
