#include "tools/MyTableView.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>

#include <algorithm>

namespace tools {

MyTableView::MyTableView(QWidget *parent) : QTableView(parent)
{
    // Movement without a button pressed must reach the table too.
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
}

void MyTableView::paintEvent(QPaintEvent *event)
{
    QTableView::paintEvent(event);
    if (mDontDraw)
        return;
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing, false);
    // Half a point, and never less than one device pixel: a thinner line
    // without antialiasing would be blended into a paler gray.
    QPen pen(Qt::gray);
    pen.setCosmetic(true);
    pen.setWidthF(std::max(0.5 * devicePixelRatioF(), 1.0));
    painter.setPen(pen);
    const QRectF bounds = viewport()->rect();
    painter.drawLine(QPointF(bounds.left(), mMousePosition.y()), QPointF(bounds.right(), mMousePosition.y()));
    painter.drawLine(QPointF(mMousePosition.x(), bounds.top()), QPointF(mMousePosition.x(), bounds.bottom()));
}

void MyTableView::trackMouse(const QPointF &position)
{
    mMousePosition = position;
    mDontDraw = false;
    viewport()->update();
}

void MyTableView::mouseMoveEvent(QMouseEvent *event)
{
    // Also the movement of a drag (a button held).
    trackMouse(event->position());
    QTableView::mouseMoveEvent(event);
}

void MyTableView::mousePressEvent(QMouseEvent *event)
{
    trackMouse(event->position());
    QTableView::mousePressEvent(event);
}

void MyTableView::mouseReleaseEvent(QMouseEvent *event)
{
    trackMouse(event->position());
    QTableView::mouseReleaseEvent(event);
}

bool MyTableView::viewportEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::Enter:
        trackMouse(static_cast<QEnterEvent *>(event)->position());
        break;
    case QEvent::Leave:
        mDontDraw = true;
        viewport()->update();
        break;
    default:
        break;
    }
    return QTableView::viewportEvent(event);
}

} // namespace tools
