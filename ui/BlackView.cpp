/*
 * Fills just the exposed rectangle on each paint and keeps no state that would call for a repaint.
 */
#include "ui/BlackView.h"

#include "KVRIOLib/Utilities/Color.h"
#include "ui/KVRBlackColors.h"

#include <QPaintEvent>
#include <QPainter>

BlackView::BlackView(QWidget *parent) : QWidget(parent)
{
}

void BlackView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), Color::calibratedWhite(KVRBlackColors::component255(32)).toQColor());
}
